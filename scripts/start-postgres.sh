#!/usr/bin/env bash
# Sourced by the test command: starts a throw-away PostgreSQL cluster on a loopback port
# and exports OB_TEST_PG (an ODBC connection string through psqlODBC) for the ODBC tests.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
export OB_PG_DIR=${OB_PG_DIR:-/tmp/orderbridge-pg}
export OB_PG_PORT=${OB_PG_PORT:-54329}
if ! "$pg_bin/pg_ctl" -D "$OB_PG_DIR/data" status >/dev/null 2>&1 &&
   ! su postgres -s /bin/sh -c "$pg_bin/pg_ctl -D $OB_PG_DIR/data status" >/dev/null 2>&1; then
  rm -rf "$OB_PG_DIR"
  mkdir -p "$OB_PG_DIR"
  chown postgres:postgres "$OB_PG_DIR"
  su postgres -s /bin/sh -c "$pg_bin/initdb -D $OB_PG_DIR/data -E UTF8 --locale=C.UTF-8 -A trust -U postgres" >/dev/null
  su postgres -s /bin/sh -c "$pg_bin/pg_ctl -D $OB_PG_DIR/data -l $OB_PG_DIR/log -w -o '-p $OB_PG_PORT -k $OB_PG_DIR -c listen_addresses=127.0.0.1' start" >/dev/null
  su postgres -s /bin/sh -c "psql -h 127.0.0.1 -p $OB_PG_PORT -U postgres -qc \"CREATE ROLE ob LOGIN SUPERUSER PASSWORD 'ob'\"" >/dev/null
  su postgres -s /bin/sh -c "psql -h 127.0.0.1 -p $OB_PG_PORT -U postgres -qc 'CREATE DATABASE obtest OWNER ob'" >/dev/null
fi
export OB_TEST_PG="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$OB_PG_PORT;Database=obtest;Uid=ob;Pwd=ob;"
