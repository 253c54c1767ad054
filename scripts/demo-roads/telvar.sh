# Telvar: one PutCoord request posted with Digest credentials is answered
# 200, queued and delivered: the test EGTS server logs the terminal's
# authorisation and the teledata record and confirms both, and the
# "Protocol_EGTS" row is stamped with the exchange and the delivery time.
peer egts-server
needs postgres

TELVAR_OBJECT=1234567890
TELVAR_TERMINAL=P34567890  # the connection's prefix and the object's last 8 digits

telvar_start() {
  load Telvar.sql
  EGTS_PORT=""
  if ! without egts-server; then
    start server "$WORK/egts-server" "$B/tests/test_egts_server" --port 0
    EGTS_PORT=$(ready_port "$WORK/egts-server/server.log")
  fi
  [ -n "$EGTS_PORT" ] || EGTS_PORT=$(free_port)  # nobody answers there
  TELVAR_PORT=$(free_port)
  TELVAR_PASSWORD="demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  COORD_TIME=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  mkdir -p "$WORK/Telvar"
  fill "$TOP/services/Telvar/example/Global.ini" "$WORK/Telvar/Global.ini"
  fill "$TOP/services/Telvar/example/Connections.ini" "$WORK/Telvar/Connections.ini"
  fill "$DATA/Telvar-putcoord.xml" "$WORK/Telvar/putcoord.xml"
  # Its HTTP Server API listener on 127.0.0.1 only.
  start console "$WORK/Telvar" "${windows_env[@]}" KORDA_WINPORT_HTTP_LOOPBACK=1 "$B/services/Telvar/Telvar" /app
  # The request, once the listener has registered its URL; the password
  # reaches curl through a private file, not its command line.
  if poll 30 has "$WORK/Telvar/console.log" "listening for requests on the following url"; then
    printf 'user = "demo:%s"\n' "$TELVAR_PASSWORD" >"$WORK/Telvar/curl.conf"
    chmod 600 "$WORK/Telvar/curl.conf"
    (cd "$WORK/Telvar" &&
      curl -s -K curl.conf --digest --max-time 30 -H 'Content-Type: text/xml' --data-binary @putcoord.xml \
        -o reply.xml -w '%{http_code}' "http://127.0.0.1:$TELVAR_PORT/telvar/" >post.code 2>post.err) || true
  fi
}

# The terminal id of the authorisation record, the record number of the
# teledata record, in the EGTS server's log.
telvar_terminal() {
  sed -n 's/.*"event":"record",.*"sst":1,.*"imei":"\([^"]*\)".*/\1/p' "$WORK/egts-server/server.log" | head -1
}
telvar_record() {
  sed -n 's/.*"event":"record",.*"rn":\([0-9]*\),.*"sst":2,.*"srt":16,.*/\1/p' "$WORK/egts-server/server.log" |
    head -1
}

road_telvar() {
  local log=$WORK/egts-server/server.log record
  record=$(telvar_record)
  [ -n "$record" ] && [ "$(cat "$WORK/Telvar/post.code")" = 200 ] &&
    [ "$(telvar_terminal)" = "$TELVAR_TERMINAL" ] &&
    has "$log" '"event":"confirm",.*"service":1,.*"result":0,' &&
    has "$log" "\"event\":\"confirm\",.*\"service\":2,\"crn\":$record,\"result\":0," &&
    nonempty q "SELECT 1 FROM korda.\"CurrentOperations\" WHERE \"Operation\" = 'Protocol_EGTS'
                AND \"ReceiveTimeUTC\" IS NOT NULL AND \"SavedTimeUTC\" IS NOT NULL"
}

telvar_report() {
  if arrived telvar; then
    report Telvar OK "PutCoord $TELVAR_OBJECT (Digest) -> 200 -> EGTS terminal $(telvar_terminal) authorised, record $(telvar_record) confirmed"
  else
    report Telvar FAIL "PutCoord $TELVAR_OBJECT (Digest) -> EGTS" \
      "the answer 200 to the PutCoord request, the authorisation of terminal $TELVAR_TERMINAL and the confirmation of its teledata record in the test EGTS server's log, and the \"Protocol_EGTS\" row stamped" \
      "$WORK/Telvar/console.log"
  fi
}
