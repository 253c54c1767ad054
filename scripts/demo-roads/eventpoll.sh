# eventpoll112: the Vardun server's event becomes a card at the
# Linux-edition test 112 node.
peer vardun-server

eventpoll_start() {
  VARDUN_PORT=$(free_port)
  if ! without vardun-server; then
    start server "$WORK/vardun" "$B/testpeers/testvardunserver/testvardunserver" "$VARDUN_PORT" 127.0.0.1
    poll 20 has "$WORK/vardun/server.log" "Waiting for incoming connections" || true
  fi
  mkdir -p "$WORK/eventpoll112"
  fill "$DATA/eventpoll112.ini" "$WORK/eventpoll112/Setup.ini"
  fill "$DATA/eventpoll112-clients.ini" "$WORK/eventpoll112/Clients.ini"
  local f
  for f in alarms events errors; do cp "$DATA/eventpoll112-$f.txc" "$WORK/eventpoll112/$f.txc"; done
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
