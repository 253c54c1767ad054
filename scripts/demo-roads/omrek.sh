# KDOmrekService (its PostgreSQL test build): the passport row becomes the
# document of its geo-object.
needs postgres

omrek_start() {
  load trevin_omrek.sql
  mkdir -p "$WORK/KDOmrekService"
  fill "$TOP/services/KDOmrekService/example/Setup.ini" "$WORK/KDOmrekService/Setup.ini"
  start console "$WORK/KDOmrekService" "${windows_env[@]}" "$B/services/KDOmrekService/KDOmrekService_pgtest" /app
}

road_omrek() {
  nonempty q "SELECT 1 FROM korda.\"GeoObjects\" WHERE \"LayerId\" = 8 AND \"OriginId\" = '12'
              AND \"OriginData\" LIKE '%</data>%'"
}

omrek_report() {
  if arrived omrek; then
    local document keys caption
    document=$(q "SELECT \"OriginData\" FROM korda.\"GeoObjects\" WHERE \"LayerId\" = 8 AND \"OriginId\" = '12'" || true)
    keys=$(grep -c '<key ' <<<"$document" || true)
    caption=$(sed -n 's/.*code="org_name">\([^<]*\)<.*/\1/p' <<<"$document" | head -1)
    report "KDOmrekService*" OK "passport 12 -> the object of OriginId 12: $keys keys, org_name \"$caption\""
  else
    report "KDOmrekService*" FAIL "passport 12 -> the object of OriginId 12" \
      "the passport document in the OriginData of the object of layer 8 whose OriginId is 12" "$WORK/KDOmrekService/console.log"
  fi
}
