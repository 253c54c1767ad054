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
password="ftp-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
# Ready when the log says so (after its bind); a server that ends first lost
# its port to someone else and is started again on a new one.
started=0
for _ in 1 2 3 4 5; do
  port=$(/usr/bin/python3 "$here/free_port.py")
  setsid /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$dir/root" -u korda -P "$password" \
    >"$dir/log" 2>&1 </dev/null &
  pid=$!
  printf 'FTPPID=%s\nFTPDIR=%s\n' "$pid" "$dir" > "$state"
  for _ in $(seq 600); do
    grep -q 'starting FTP server' "$dir/log" 2>/dev/null && { started=1; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ $started -eq 1 ] && break
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
[ $started -eq 1 ] || { echo "ftp fixture did not start" >&2; cat "$dir/log" >&2; exit 1; }
cat > "$fixdir/ftp.env" <<ENV
KORDA_FTP_HOST=127.0.0.1
KORDA_FTP_PORT=$port
KORDA_FTP_USER=korda
KORDA_FTP_PASSWORD=$password
KORDA_FTP_ROOT=$dir/root
ENV
echo "ftp fixture on 127.0.0.1:$port"
