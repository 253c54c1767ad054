# surgard112: one frame of account 0001 from testsurgardclient is
# acknowledged (06) and becomes a card at the Linux-edition test 112 node.
peer surgard-client
needs node112

surgard_start() {
  SURGARD_PORT=$(free_port)
  mkdir -p "$WORK/surgard112"
  # The program folder's example: the settings, the code table, the objects.
  local example=$TOP/services/surgard112/example
  fill "$example/Setup.ini" "$WORK/surgard112/Setup.ini"
  cp "$example/ademco_cid_codes.txc" "$example/objects.dat" "$WORK/surgard112/"
  start out "$WORK/surgard112" "$B/services/surgard112/surgard112"
  if poll 20 has "$WORK/surgard112/out.log" "Waiting for incoming connections" && ! without surgard-client; then
    "$B/testpeers/testsurgardclient/testsurgardclient" "$SURGARD_PORT" 127.0.0.1 >"$WORK/surgard-client.log" 2>&1 || true
  fi
}

road_surgard() {
  grep -A1 '^HEX$' "$WORK/surgard-client.log" | grep -qx '06' && has "$WORK/node112/cards.txt" "Korda demo"
}

surgard_report() {
  if arrived surgard; then
    report surgard112 OK "testsurgardclient frame 0001 -> ACK 06 -> 112 card for 0001"
  else
    report surgard112 FAIL "testsurgardclient frame 0001 -> 112 card" \
      "the ACK 06 at testsurgardclient and a card of creator \"Korda demo\" at the test 112 node" \
      "$WORK/surgard112/out.log"
  fi
}
