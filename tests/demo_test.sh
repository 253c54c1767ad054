#!/usr/bin/env bash
# Runs scripts/demo on a build tree, without set-up and build:
#   demo_test.sh BUILD_DIR [ROAD=PEER]...
# With no pair every road must arrive and the status be 0. Each ROAD=PEER
# leaves PEER out: exactly those roads must be reported as not arrived, with
# what was expected, and the status be 1. Either way nothing the demo started
# may still run, and a passing run leaves no demo folder.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?BUILD_DIR}; shift
args=(); failing=()
for pair in "$@"; do
  failing+=("${pair%%=*}"); args+=(--without "${pair#*=}")
done
out=$("$top/scripts/demo" --no-build --build-dir "$build" "${args[@]}" 2>&1)
status=$?
printf '%s\n' "$out"
bad=0
fail() { echo "demo test: $*"; bad=1; }

expected=0; [ ${#failing[@]} -gt 0 ] && expected=1
[ $status -eq $expected ] || fail "status $status, expected $expected"
for road in KDRadiation Telvar "KD112 *" "KDOmrekService*" PelmarkService TavrelVostan surgard112 eventpoll112; do
  line=$(grep -F -- "$road" <<<"$out" | grep -E ' (OK|NOT ARRIVED)$' | head -1)
  want=OK
  for f in "${failing[@]}"; do [ "$f" = "$road" ] && want="NOT ARRIVED"; done
  [ -n "$line" ] || { fail "no report line of $road"; continue; }
  [[ "$line" == *" $want" ]] || fail "$road: expected $want in: $line"
  if [ "$want" != OK ]; then
    grep -qF -- "$road: expected " <<<"$out" || fail "$road: the report does not say what was expected"
  fi
done
grep -q '^Korda integration layer, demo on 127.0.0.1' <<<"$out" || fail "no report head"
# A road that cannot arrive (a peer it needs left out) is not waited for:
# the run ends once the others arrived, well inside the roads' limit.
took=$(sed -n 's/^took \([0-9]*\) s$/\1/p' <<<"$out")
if [ $expected -eq 1 ]; then
  if [ -z "$took" ]; then
    fail "no \"took N s\" line in the report"
  elif [ "$took" -ge "${KORDA_DEMO_ROAD_LIMIT:-240}" ]; then
    fail "the demo waited out the roads' limit ($took s) for roads that cannot arrive"
  fi
fi

folder=$(sed -n 's/^demo folder: //p' <<<"$out" | head -1)
[ -n "$folder" ] || fail "the demo did not name its folder"
if [ $expected -eq 0 ] && [ -e "$folder" ]; then fail "a passing run left its folder $folder"; fi
# Nothing the demo started still runs in its folder.
if [ -n "$folder" ]; then
  for p in /proc/[0-9]*; do
    cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
    [[ "$cwd" == "$folder"* ]] && fail "process ${p#/proc/} still runs in $cwd"
  done
  rm -rf "$folder"
fi
exit $bad
