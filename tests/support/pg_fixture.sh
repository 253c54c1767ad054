#!/usr/bin/env bash
# Throwaway PostgreSQL 15 cluster for tests: pg_fixture.sh start|stop FIXTURE_DIR
# start: initdb as the postgres user in a temp folder, listen on a free port of
#        127.0.0.1, create the product database and its owner, write
#        FIXTURE_DIR/pg.env and the private ODBC driver list FIXTURE_DIR/odbc.
# stop:  stop the cluster and remove its folder (safe to call twice).
set -euo pipefail
trap 'echo "postgres fixture: line $LINENO failed (status $?) after ${SECONDS} s" >&2' ERR
cmd=${1:?start|stop}; fixdir=${2:?fixture dir}
PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$fixdir"
state="$fixdir/pg.state"

as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

stop() {
  [ -f "$state" ] || return 0
  # shellcheck disable=SC1090
  . "$state"
  as_pg "$PGBIN/pg_ctl" -D "$PGDIR/data" -m immediate -w stop >/dev/null 2>&1 </dev/null || true
  rm -rf "$PGDIR" "$state" "$fixdir/pg.env"
}

case "$cmd" in
  stop) stop; exit 0 ;;
  start) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

# Owner only: the server's socket is in it, and local logins there are trusted.
dir=$(mktemp -d /tmp/korda-pg.XXXXXX)
chmod 700 "$dir"
[ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
echo "PGDIR=$dir" > "$state"
password="korda-test-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" > "$dir/pw"
[ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pw"
chmod 600 "$dir/pw"

# Every failure says what failed on stderr: a caller shows it as the cause.
as_pg "$PGBIN/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
  --pwfile="$dir/pw" -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 </dev/null ||
  { echo "postgres fixture: initdb failed after ${SECONDS} s" >&2; tail -n 20 "$dir/initdb.log" >&2; exit 1; }
# The free port is only free when asked: another test run may take it before
# the server binds it, so a start that fails is tried again on a new port.
# The tries end after 5 or once 300 s went by, so that a caller's own time
# limit (tests allow 600 s) sees this script's message, not a kill.
started=0
tries_end=$((SECONDS + 300))
for try in 1 2 3 4 5; do
  port=$(/usr/bin/python3 "$here/free_port.py")
  if as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 120 -o \
    "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c full_page_writes=off -c max_connections=300" start >/dev/null </dev/null; then
    started=1
    break
  fi
  echo "postgres fixture: start $try on port $port failed at ${SECONDS} s" >&2
  as_pg "$PGBIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 </dev/null || true
  [ $SECONDS -lt $tries_end ] || break
done
[ $started -eq 1 ] || { echo "postgres fixture did not start" >&2; tail -n 40 "$dir/log" >&2; exit 1; }

# A server that takes no logins ends the wait with a message, not a hang.
export PGCONNECT_TIMEOUT=120
psql() { as_pg /usr/lib/postgresql/15/bin/psql -h "$dir" -p "$port" -U postgres -v ON_ERROR_STOP=1 -q "$@" </dev/null; }
psql -d postgres -c "CREATE ROLE korda LOGIN PASSWORD '$password'"
# The product database keeps windows-1251 texts; the UTF8 one checks conversion.
psql -d postgres -c "CREATE DATABASE korda OWNER korda ENCODING 'UTF8'"
psql -d postgres -c "CREATE DATABASE korda1251 OWNER korda ENCODING 'WIN1251' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0"

# Private driver list: CommLog off, no /etc files touched.
mkdir -p "$fixdir/odbc"
cat > "$fixdir/odbc/odbcinst.ini" <<INI
[PostgreSQL ANSI]
Description=PostgreSQL ODBC driver (ANSI)
Driver=psqlodbca.so
Setup=libodbcpsqlS.so
Debug=0
CommLog=0

[SQL Server]
Description=FreeTDS (failure paths only)
Driver=libtdsodbc.so
Setup=libtdsS.so
INI
: > "$fixdir/odbc/odbc.ini"

cat > "$fixdir/pg.env" <<ENV
KORDA_PG_HOST=127.0.0.1
KORDA_PG_PORT=$port
KORDA_PG_USER=korda
KORDA_PG_PASSWORD=$password
KORDA_PG_DATABASE=korda
KORDA_PG_DATABASE_1251=korda1251
KORDA_PG_SOCKET_DIR=$dir
ENV
echo "postgres fixture on 127.0.0.1:$port"
