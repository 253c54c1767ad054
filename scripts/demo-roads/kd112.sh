# KD112 (its PostgreSQL test build): the flagged row of the Trevin alarm
# table becomes a card at the cardKDChanged node, the flag is reset, the
# object's document is stamped and so is "cardKDChanged".
peer kd112-node
needs postgres

kd112_start() {
  load trevin.sql
  KD112_NODE_PORT=""
  if ! without kd112-node; then
    start node "$WORK/kd112-node" "$B/services/KD112/tests/kd112_test_node" --record cards.txt --port 0 --card-id 4711
    KD112_NODE_PORT=$(ready_port "$WORK/kd112-node/node.log")
  fi
  [ -n "$KD112_NODE_PORT" ] || KD112_NODE_PORT=$(free_port)  # nobody answers there
  mkdir -p "$WORK/KD112"
  fill "$TOP/services/KD112/example/Setup.ini" "$WORK/KD112/Setup.ini"
  start console "$WORK/KD112" "${windows_env[@]}" "$B/services/KD112/KD112_pgtest" /app
}

road_kd112() {
  has "$WORK/kd112-node/cards.txt" "nObjectId=5" &&
    [ "$(q "SELECT count(*) FROM korda.objects WHERE id = 5 AND alarm = 1")" = 0 ] &&
    nonempty q "SELECT 1 FROM korda.\"GeoObjects\" WHERE \"LayerId\" = 7 AND \"OriginId\" = '500'
                AND \"UTCLastUpdate\" IS NOT NULL AND \"OriginData\" LIKE '%</key>%'" &&
    nonempty q "SELECT 1 FROM korda.\"CurrentOperations\" WHERE \"Operation\" = 'cardKDChanged'
                AND \"ReceiveTimeUTC\" IS NOT NULL AND \"SavedTimeUTC\" IS NOT NULL"
}

kd112_report() {
  if arrived kd112; then
    report "KD112 *" OK "Trevin alarm 5 -> 112 card 4711 -> object 500 stamped"
  else
    report "KD112 *" FAIL "Trevin alarm 5 -> 112 card" \
      "a card of object 5 at the cardKDChanged node, the flag reset, object 500 and \"cardKDChanged\" stamped" \
      "$WORK/KD112/console.log"
  fi
}
