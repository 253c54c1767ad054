# KDRadiation: the radiation data file on the FTP server becomes the
# documents of its layer's geo-objects (layer 5, stations RU0001 and RU0002):
# one document per station, the last measurement of each in queue order.
peer ftp
needs postgres

RADIATION_FILE=$TOP/services/KDRadiation/tests/data/main_road.txt

radiation_start() {
  load KDRadiation.sql
  FTP_PORT="" FTP_USER="" FTP_PASSWORD=""
  if ! without ftp && fixture ftp "$WORK/ftp"; then
    # shellcheck disable=SC1091
    . "$WORK/ftp/ftp.env"
    FTP_PORT=$KORDA_FTP_PORT FTP_USER=$KORDA_FTP_USER FTP_PASSWORD=$KORDA_FTP_PASSWORD
    # Written aside and renamed, so that the program never lists half a file.
    mkdir -p "$KORDA_FTP_ROOT/radiation"
    cp "$RADIATION_FILE" "$KORDA_FTP_ROOT/radiation/.radiation.txt"
    mv "$KORDA_FTP_ROOT/radiation/.radiation.txt" "$KORDA_FTP_ROOT/radiation/radiation.txt"
  fi
  [ -n "$FTP_PORT" ] || FTP_PORT=$(free_port)  # nobody answers there
  mkdir -p "$WORK/KDRadiation"
  fill "$TOP/services/KDRadiation/example/Global.ini" "$WORK/KDRadiation/Global.ini"
  start console "$WORK/KDRadiation" "${windows_env[@]}" "$B/services/KDRadiation/KDRadiation" /app
}

# The value of station $1's document ("" until it is written).
radiation_value() {
  q "SELECT substring(\"OriginData\" from 'code=\"Value\">([^<]*)<') FROM korda.\"GeoObjects\"
     WHERE \"LayerId\" = 5 AND \"OriginId\" = '$1'"
}

# Both stations carry the value of their last measurement: RU0001 the
# second of its two.
road_radiation() {
  [ "$(radiation_value RU0001)" = 37 ] && [ "$(radiation_value RU0002)" = 75 ]
}

radiation_report() {
  local measurements
  measurements=$(sed -n '/^\\BEGIN_RADIOLOGICAL/,/^\\END_RADIOLOGICAL/p' "$RADIATION_FILE" | grep -c '^[^\\]' || true)
  if arrived radiation; then
    report KDRadiation OK "FTP radiation file -> $measurements measurements -> RU0001 Value $(radiation_value RU0001), RU0002 Value $(radiation_value RU0002)"
  else
    report KDRadiation FAIL "FTP radiation file -> $measurements measurements" \
      "the documents of RU0001 (Value 37) and RU0002 (Value 75) in the OriginData of layer 5" \
      "$WORK/KDRadiation/console.log"
  fi
}
