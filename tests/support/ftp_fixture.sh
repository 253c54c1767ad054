#!/usr/bin/env bash
# Throwaway FTP server for tests: ftp_fixture.sh start|stop FIXTURE_DIR
# start: pyftpdlib on a free port of 127.0.0.1 with one user and a temp root;
#        writes FIXTURE_DIR/ftp.env. stop: ends it and removes the root.
set -euo pipefail
cmd=${1:?start|stop}; fixdir=${2:?fixture dir}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$fixdir"
state="$fixdir/ftp.state"

stop() {
  [ -f "$state" ] || return 0
  # shellcheck disable=SC1090
  . "$state"
  kill "$FTPPID" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$FTPPID" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$FTPPID" 2>/dev/null || true
  rm -rf "$FTPDIR" "$state" "$fixdir/ftp.env"
}

case "$cmd" in
  stop) stop; exit 0 ;;
  start) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

dir=$(mktemp -d /tmp/korda-ftp.XXXXXX)
mkdir -p "$dir/root"
port=$(/usr/bin/python3 "$here/free_port.py")
password="ftp-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
setsid /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$dir/root" -u korda -P "$password" \
  >"$dir/log" 2>&1 </dev/null &
pid=$!
printf 'FTPPID=%s\nFTPDIR=%s\n' "$pid" "$dir" > "$state"
for _ in $(seq 100); do
  grep -q 'starting FTP server' "$dir/log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$dir/log" >&2; exit 1; }
  sleep 0.1
done
grep -q 'starting FTP server' "$dir/log" || { echo "ftp fixture did not start" >&2; cat "$dir/log" >&2; exit 1; }
cat > "$fixdir/ftp.env" <<ENV
KORDA_FTP_HOST=127.0.0.1
KORDA_FTP_PORT=$port
KORDA_FTP_USER=korda
KORDA_FTP_PASSWORD=$password
KORDA_FTP_ROOT=$dir/root
ENV
echo "ftp fixture on 127.0.0.1:$port"
