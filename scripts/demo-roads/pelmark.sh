# PelmarkService: the fake school access-control server's stations and
# who-is-inside replies (Digest) become the documents of the school objects
# of layer 3 (school_5, school_7), and "getStations" and "getWhoIsInWP" are
# stamped.
#
# The school server is shared with TavrelVostan, which asks it for a day's
# passes: it is started here, and its settings are left in shell variables
# for the later roads' templates: SCHOOL_PORT, SCHOOL_USER, SCHOOL_PASSWORD
# (new for every run), SCHOOL_PERIOD1 and SCHOOL_PERIOD2 (the day-events
# paths around the school number) and SCHOOL_DAY (the day, as the server
# keys it, that the sample events lie on). TavrelVostan has no credentials
# for the server: the day-events paths take Digest with empty ones.
peer school-server
needs postgres

pelmark_start() {
  SCHOOL_USER=demo
  SCHOOL_PASSWORD=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
  SCHOOL_PERIOD1=/events/
  SCHOOL_PERIOD2=/day/
  SCHOOL_DAY="2026-09-01 00:00:00"
  SCHOOL_PORT=""
  if ! without school-server; then
    mkdir -p "$WORK/school-server"
    fill "$DATA/school_server.json" "$WORK/school-server/scenario.json"
    start server "$WORK/school-server" /usr/bin/python3 "$TOP/tests/support/school_server.py" \
      --scenario scenario.json --log requests.log --list /stations --info /school/ \
      --period1 "$SCHOOL_PERIOD1" --period2 "$SCHOOL_PERIOD2" --port 0
    SCHOOL_PORT=$(ready_port "$WORK/school-server/server.log") || SCHOOL_PORT=""
  fi
  [ -n "$SCHOOL_PORT" ] || SCHOOL_PORT=$(free_port)  # nobody answers there

  load PelmarkService.sql
  mkdir -p "$WORK/PelmarkService"
  fill "$TOP/services/PelmarkService/example/Setup.ini" "$WORK/PelmarkService/Setup.ini"
  cp "$TOP/services/PelmarkService/example/schools.txt" "$WORK/PelmarkService/schools.txt"
  start console "$WORK/PelmarkService" "${windows_env[@]}" "$B/services/PelmarkService/PelmarkService" /app
}

# Both school objects hold a document with the count and the people inside,
# and both operations are stamped.
road_pelmark() {
  [ "$(q "SELECT count(*) FROM korda.\"GeoObjects\" WHERE \"LayerId\" = 3
          AND \"OriginId\" IN ('school_5', 'school_7') AND \"UTCLastUpdate\" IS NOT NULL
          AND \"OriginData\" LIKE '%code=\"People_count\">%' AND \"OriginData\" LIKE '%lastutc=%'")" = 2 ] &&
    [ "$(q "SELECT count(*) FROM korda.\"CurrentOperations\" WHERE \"Operation\" IN ('getStations', 'getWhoIsInWP')
            AND \"ReceiveTimeUTC\" IS NOT NULL AND \"SavedTimeUTC\" IS NOT NULL")" = 2 ]
}

pelmark_report() {
  if arrived pelmark; then
    local rows name count schools="" n=0 LC_ALL=C.UTF-8  # upper case of Cyrillic names
    rows=$(q "SELECT \"Name\", substring(\"OriginData\" from 'code=\"People_count\">([0-9]+)<')
              FROM korda.\"GeoObjects\" WHERE \"LayerId\" = 3 AND \"OriginData\" LIKE '%People_count%'
              ORDER BY \"OriginId\"" || true)
    while IFS='|' read -r name count; do
      [ -n "$name" ] || continue
      n=$((n + 1))
      schools="$schools${schools:+, }${name^^}: $count inside"
    done <<<"$rows"
    report PelmarkService OK "$n stations -> $schools"
  else
    report PelmarkService FAIL "2 stations -> school documents" \
      "the documents of school_5 and school_7 of layer 3 (people inside), \"getStations\" and \"getWhoIsInWP\" stamped" \
      "$WORK/PelmarkService/console.log"
  fi
}
