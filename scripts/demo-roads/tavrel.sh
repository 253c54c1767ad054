# TavrelVostan: the geo-layer test client, standing in for the outside
# geo-information system, asks for what the writers' roads wrote into the
# product database. getLayers and getGeoObjects list their objects, per
# layer, with their attributes; performAction 2 on a school gives the people
# table that PelmarkService's document holds, performAction 1 the day's
# passes that TavrelVostan asks the school server for; the spool thread
# stamps the operations' heartbeat rows.
#
# The client asks only once the writers' roads have arrived and the
# program's cache has read the database again since; each request is made
# once, after the one before has ended (the listener pauses 5 s after every
# connection), and its answer is kept in client/<request>.log.
needs postgres

# The writers' roads whose objects TavrelVostan serves, as road:layer:peer
# (the peer without which the road cannot arrive, if any). KDRadiation and
# KDOmrekService stamp their objects with the source's own times (the
# measurements' and the passport's dates lie years back), so their layers
# are shown whatever their age (EVERVIEWLAYERSID); the school layer, stamped
# when written, and the 112 layer, stamped with the alarm object's
# registration of just now, are shown through the TTL.
TAVREL_WRITERS="radiation:5:ftp kd112:7:kd112-node omrek:8: pelmark:3:school-server"
TAVREL_EVERVIEW=5,8
TAVREL_SCHOOL_LAYER=3
# The demo's clock is Moscow's: times are shown, and the school server's
# days asked for, at UTC+3.
TAVREL_ADDMINUTES=180

tavrel_start() {
  load TavrelVostan.sql
  TAVREL_PORT=$(free_port)
  TAVREL_DIR=$WORK/TavrelVostan
  mkdir -p "$TAVREL_DIR/client"
  fill "$TOP/services/TavrelVostan/example/Setup.ini" "$TAVREL_DIR/Setup.ini"
  start console "$TAVREL_DIR" "${windows_env[@]}" "$B/services/TavrelVostan/TavrelVostan" /app
}

# The writers that take part in this run, as road:layer: a writer whose road
# is not in the demo or whose peer is left out writes nothing to show.
tavrel_writers() {
  local writer road layer peer
  for writer in $TAVREL_WRITERS; do
    IFS=: read -r road layer peer <<<"$writer"
    [[ " $ROAD_ORDER " == *" $road "* ]] || continue
    [ -n "$peer" ] && without "$peer" && continue
    echo "$road:$layer"
  done
}
tavrel_schools() { [[ " $(tavrel_writers) " == *":$TAVREL_SCHOOL_LAYER "* ]]; }

# True once every writer's road has arrived.
tavrel_writers_arrived() {
  local writer
  for writer in $(tavrel_writers); do
    arrived "${writer%%:*}" || "road_${writer%%:*}" || return 1
  done
}

# The poller's finished passes so far (one line each in its console).
tavrel_cache_passes() { grep -c "Disconnection from database" "$TAVREL_DIR/console.log" 2>/dev/null || true; }

# tavrel_ask NAME OPERATION [KEY=VALUE]...: the request, started once in the
# background; true once it has ended. A request refused while the listener
# was still binding is made again.
tavrel_ask() {
  local name=$1 dir=$TAVREL_DIR/client
  shift
  if [ ! -f "$dir/$name.pid" ]; then
    start "$name" "$dir" "$B/tests/korda_geolayer_client" "http://127.0.0.1:$TAVREL_PORT/" "$@" timeout=60
    echo "${PIDS[${#PIDS[@]}-1]}" >"$dir/$name.pid"
    return 1
  fi
  kill -0 "$(<"$dir/$name.pid")" 2>/dev/null && return 1
  if has "$dir/$name.log" "onnection refused"; then
    rm -f "$dir/$name.pid"
    return 1
  fi
  return 0
}

# The school whose tables are asked for: the GeoObjects id of the first
# school (by OriginId) that holds PelmarkService's document.
tavrel_school() {
  q "SELECT \"Id\", \"OriginId\" FROM korda.\"GeoObjects\" WHERE \"LayerId\" = $TAVREL_SCHOOL_LAYER
     AND \"OriginData\" LIKE '%code=\"People_count\">%' ORDER BY \"OriginId\" LIMIT 1"
}

# The requests, each at most once, one after the other; true once all ended.
# registerForUpdate goes first, while the writers are still at work.
tavrel_requests() {
  local dir=$TAVREL_DIR/client school
  tavrel_ask register registerForUpdate || return 1
  if [ ! -f "$dir/cache-mark" ]; then
    tavrel_writers_arrived || return 1
    tavrel_cache_passes >"$dir/cache-mark"
  fi
  # A pass begun before the writers ended may have missed them: the next one
  # has not.
  [ "$(tavrel_cache_passes)" -ge $(($(<"$dir/cache-mark") + 2)) ] || return 1
  tavrel_ask layers getLayers || return 1
  tavrel_ask objects getGeoObjects layerId=0 || return 1
  tavrel_schools || return 0
  [ -s "$dir/school" ] || tavrel_school >"$dir/school" || return 1
  school=$(cut -d'|' -f1 "$dir/school")
  [ -n "$school" ] || return 0  # no school document: the summary says so
  tavrel_ask people performAction layerId=$TAVREL_SCHOOL_LAYER geoObjectId="$school" actionId=2 || return 1
  # The client enters the day's start in UTC (ISO 8601); TavrelVostan asks
  # the school server for it in the server's local time.
  tavrel_ask day performAction layerId=$TAVREL_SCHOOL_LAYER geoObjectId="$school" actionId=1 \
    data="$(date -u -d "$SCHOOL_DAY UTC $TAVREL_ADDMINUTES minutes ago" +%Y-%m-%dT%H:%M:%S)" || return 1
}

# What the writers wrote, as the database and the school server hold it, in
# client/expected: "object|layer|name" for each written object, "people|N"
# for the persons in the school's document, "passes|N" for the school's
# events of the day in the school server's scenario.
tavrel_expected() {
  local writer layer dir=$TAVREL_DIR/client
  for writer in $(tavrel_writers); do
    layer=${writer##*:}
    q "SELECT 'object', $layer, \"Name\" FROM korda.\"GeoObjects\" WHERE \"LayerId\" = $layer
       AND \"Enable\" = 1 AND \"OriginData\" IS NOT NULL ORDER BY \"Name\"" || return 1
  done
  if tavrel_schools && [ -s "$dir/school" ]; then
    local id origin
    IFS='|' read -r id origin <"$dir/school"
    echo "school|$origin|${origin##*_}|$SCHOOL_DAY|$WORK/school-server/scenario.json"
    q "SELECT 'people', (length(\"OriginData\") - length(replace(\"OriginData\", 'lastutc=', ''))) / 8
       FROM korda.\"GeoObjects\" WHERE \"Id\" = $id" || return 1
  fi
}

# What the client's answers show against what the writers wrote, as lines
# "key value" in client/summary: layers and objects (as getLayers lists
# them), attribute (the first one of each writer's layer), people and passes
# (the rows of the two school tables), missing (what an answer lacks: a
# written object, its attributes, a table's rows), none when nothing.
tavrel_summarise() {
  local dir=$TAVREL_DIR/client
  tavrel_expected >"$dir/expected" || return 1
  /usr/bin/python3 - "$dir" <<'EOF' >"$dir/summary.tmp" && mv "$dir/summary.tmp" "$dir/summary"
import json, os, sys
folder = sys.argv[1]
UPDATE = "Дата обновления"

def answer(name):
    out = []
    path = os.path.join(folder, name + ".log")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass
    return out

def table_rows(name):
    for line in answer(name):
        if "status" in line and line.get("message"):
            try:
                return json.loads(line["message"]).get("data", [])
            except ValueError:
                return None
    return None

written, school, people = {}, None, None
with open(os.path.join(folder, "expected"), encoding="utf-8") as f:
    for line in f:
        fields = line.rstrip("\n").split("|")
        if fields[0] == "object":
            written.setdefault(int(fields[1]), []).append(fields[2])
        elif fields[0] == "school":
            school = fields[1:]
        elif fields[0] == "people":
            people = int(fields[1])

listed = [line["object"] for line in answer("layers") if "object" in line]
served = [line["object"] for line in answer("objects") if "object" in line]
missing = []
print("layers", sum(1 for line in answer("layers") if line.get("objects")))
print("objects", len(listed))
for layer, names in sorted(written.items()):
    for operation, objects in (("getLayers", listed), ("getGeoObjects", served)):
        for name in names:
            found = [o for o in objects if o["layerId"] == layer and o["name"] == name]
            if not found or not found[0]["attributes"]:
                missing.append("%s:%d:%s" % (operation, layer, name))
    shown = [o for o in listed if o["layerId"] == layer and o["attributes"]]
    if shown:
        # The first one that is not the time of the update, which differs
        # from run to run.
        attributes = shown[0]["attributes"]
        key, value = next((a for a in attributes if a[0] != UPDATE), attributes[0])
        if key == UPDATE:
            # A layer stamped with times of the run itself (the 112 alarm's
            # registration): the date tells it, the seconds would not repeat.
            value = value.split(" ")[0]
        print("attribute %d: %s %s" % (layer, key, value))

if school:
    origin, number, day, scenario = school
    print("school", origin)
    rows = table_rows("people")
    print("people", len(rows or []))
    if not rows or len(rows) != people:
        missing.append("performAction 2: %s of %s rows" % (len(rows or []), people))
    with open(scenario, encoding="utf-8") as f:
        events = json.load(f).get("events", {}).get(number, {}).get(day, [])
    rows = table_rows("day")
    print("passes", len(rows or []))
    if not rows or len(rows) != len(events):
        missing.append("performAction 1: %s of %d passes" % (len(rows or []), len(events)))
print("missing", " ".join(missing) if missing else "none")
EOF
}

# The school server's own log holds TavrelVostan's request for the day,
# answered (as the server checked its authorisation).
tavrel_day_asked() {
  tavrel_schools || return 0
  local origin
  origin=$(cut -d'|' -f2 "$TAVREL_DIR/client/school")
  grep -F "\"target\": \"$SCHOOL_PERIOD1${origin##*_}$SCHOOL_PERIOD2" "$WORK/school-server/requests.log" |
    grep -qE '"auth": "(ok|none)"'
}

# The operations asked for, stamped by the spool thread.
tavrel_stamped() {
  local operations="'registerForUpdate', 'getLayers', 'getGeoObjects'" count=3
  tavrel_schools && operations="$operations, 'performAction'" && count=4
  [ "$(q "SELECT count(*) FROM korda.\"CurrentOperations\" WHERE \"Operation\" IN ($operations)
          AND \"ReceiveTimeUTC\" IS NOT NULL AND \"SavedTimeUTC\" IS NOT NULL")" = "$count" ]
}

road_tavrel() {
  tavrel_requests || return 1
  [ -f "$TAVREL_DIR/client/summary" ] || tavrel_summarise || return 1
  has "$TAVREL_DIR/client/summary" "^missing none$" && tavrel_day_asked && tavrel_stamped
}

tavrel_report() {
  local summary=$TAVREL_DIR/client/summary
  if arrived tavrel; then
    local text line shown=""
    text="$(sed -n 's/^layers //p' "$summary") layers, $(sed -n 's/^objects //p' "$summary") objects"
    while IFS= read -r line; do shown="$shown${shown:+; }$line"; done < <(sed -n 's/^attribute //p' "$summary")
    text="$text${shown:+ ($shown)}"
    if has "$summary" "^school "; then
      text="$text; $(sed -n 's/^school //p' "$summary") action 2: $(sed -n 's/^people //p' "$summary") rows, action 1: $(sed -n 's/^passes //p' "$summary") passes"
    fi
    report TavrelVostan OK "$text"
  else
    local missing=""
    [ -f "$summary" ] && missing=$(sed -n 's/^missing //p' "$summary")
    report TavrelVostan FAIL "getLayers, getGeoObjects, performAction" \
      "the writers' objects with their attributes and the school tables in the client's answers (client/*.log), the operations' rows stamped${missing:+; missing: $missing}" \
      "$TAVREL_DIR/console.log"
  fi
}
