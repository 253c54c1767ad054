# eventpoll112: the Vardun server's event becomes a card at the
# Linux-edition test 112 node.
peer vardun-server
needs node112

eventpoll_start() {
  VARDUN_PORT=$(free_port)
  if ! without vardun-server; then
    start server "$WORK/vardun" "$B/testpeers/testvardunserver/testvardunserver" "$VARDUN_PORT" 127.0.0.1
    poll 20 has "$WORK/vardun/server.log" "Waiting for incoming connections" || true
  fi
  mkdir -p "$WORK/eventpoll112"
  # The program folder's example: the settings, the event servers, the code tables.
  local example=$TOP/services/eventpoll112/example
  fill "$example/Setup.ini" "$WORK/eventpoll112/Setup.ini"
  fill "$example/Clients.ini" "$WORK/eventpoll112/Clients.ini"
  cp "$example/alarms.txc" "$example/events.txc" "$example/errors.txc" "$WORK/eventpoll112/"
  start out "$WORK/eventpoll112" "$B/services/eventpoll112/eventpoll112"
}

road_eventpoll() { has "$WORK/node112/cards.txt" "Vardun demo"; }

eventpoll_report() {
  if arrived eventpoll; then
    report eventpoll112 OK "testvardunserver event -> 112 card"
  else
    report eventpoll112 FAIL "testvardunserver event -> 112 card" \
      "a card of creator \"Vardun demo\" at the test 112 node" "$WORK/eventpoll112/out.log"
  fi
}
