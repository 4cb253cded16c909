#!/usr/bin/env bash
# Sourced by the test command (or by hand: `source scripts/start-postgres.sh`): starts a
# throw-away PostgreSQL cluster on a loopback port, or reuses the one already running, and
# exports OB_TEST_PG (an ODBC connection string through psqlODBC) for the ODBC tests.
# Never exits the calling shell: when the server cannot be started it says why and leaves
# OB_TEST_PG unset (the PostgreSQL tests then fail under CI=true and are skipped otherwise).

# psqlODBC fails wide-character reads under the C locale.
export LANG=C.UTF-8
export OB_PG_DIR=${OB_PG_DIR:-/tmp/orderbridge-pg}
export OB_PG_PORT=${OB_PG_PORT:-54329}
unset OB_TEST_PG

ob_pg_start() {
  local pg_bin driver lib lock_fd
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
    echo "start-postgres: PostgreSQL is not installed (scripts/install-deps.sh installs it)" >&2
    return 1
  fi

  # The server runs as postgres when we are root (it refuses to run as root), else as us.
  as_pg() {
    if [ "$(id -u)" = 0 ]; then
      su postgres -s /bin/sh -c "$1"
    else
      sh -c "$1"
    fi
  }
  psql_admin() {
    as_pg "'$pg_bin/psql' -h '$OB_PG_DIR' -p $OB_PG_PORT -U postgres -d postgres -Atqc \"$1\""
  }

  # The ODBC tests name the driver "PostgreSQL Unicode"; register it when the package did not.
  driver="PostgreSQL Unicode"
  if ! odbcinst -q -d 2>/dev/null | grep -qxF "[$driver]"; then
    lib=$(find /usr/lib -name psqlodbcw.so 2>/dev/null | head -1)
    if [ -n "$lib" ] && [ "$(id -u)" = 0 ]; then
      printf '[%s]\nDescription=PostgreSQL ODBC driver (Unicode)\nDriver=%s\n' "$driver" "$lib" \
        > /tmp/ob-psqlodbc.ini
      odbcinst -i -d -f /tmp/ob-psqlodbc.ini >/dev/null
    else
      echo "start-postgres: the ODBC driver [$driver] is not registered (odbc-postgresql)" >&2
      return 1
    fi
  fi

  # Several shells may start the tests at once: one of them sets the cluster up.
  exec {lock_fd}>"${OB_PG_DIR}.lock"
  flock "$lock_fd"

  if ! as_pg "'$pg_bin/pg_ctl' -D '$OB_PG_DIR/data' status" >/dev/null 2>&1; then
    rm -rf "$OB_PG_DIR"
    mkdir -p "$OB_PG_DIR"
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$OB_PG_DIR"
    if ! as_pg "'$pg_bin/initdb' -D '$OB_PG_DIR/data' -E UTF8 --locale=C.UTF-8 --auth-local=trust --auth-host=scram-sha-256 -U postgres" \
        >"$OB_PG_DIR/initdb.log" 2>&1; then
      echo "start-postgres: initdb failed, see $OB_PG_DIR/initdb.log" >&2
      flock -u "$lock_fd"; exec {lock_fd}>&-
      return 1
    fi
    if ! as_pg "'$pg_bin/pg_ctl' -D '$OB_PG_DIR/data' -l '$OB_PG_DIR/log' -w -t 60 \
        -o '-p $OB_PG_PORT -k $OB_PG_DIR -c listen_addresses=127.0.0.1' start" >/dev/null 2>&1; then
      echo "start-postgres: the server did not start (port $OB_PG_PORT taken?), see $OB_PG_DIR/log" >&2
      flock -u "$lock_fd"; exec {lock_fd}>&-
      return 1
    fi
  fi

  # Administration goes through the socket (trusted); TCP logins, which the ODBC tests use,
  # need the password, so a wrong one is refused as on a real server.
  # Idempotent, so a cluster left half set up by an interrupted run is completed.
  if [ "$(psql_admin "SELECT 1 FROM pg_roles WHERE rolname = 'ob'")" != 1 ]; then
    psql_admin "CREATE ROLE ob LOGIN SUPERUSER PASSWORD 'ob'" >/dev/null
  fi
  if [ "$(psql_admin "SELECT 1 FROM pg_database WHERE datname = 'obtest'")" != 1 ]; then
    psql_admin "CREATE DATABASE obtest OWNER ob ENCODING 'UTF8'" >/dev/null
  fi
  flock -u "$lock_fd"; exec {lock_fd}>&-

  export OB_TEST_PG="Driver={$driver};Server=127.0.0.1;Port=$OB_PG_PORT;Database=obtest;Uid=ob;Pwd=ob;"
}

ob_pg_start || echo "start-postgres: OB_TEST_PG is not set; the PostgreSQL tests will not run" >&2
unset -f ob_pg_start as_pg psql_admin
