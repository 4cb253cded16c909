#!/usr/bin/env bash
# Stops the cluster scripts/start-postgres.sh started (its data is thrown away on the next
# start anyway). Always succeeds.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
dir=${OB_PG_DIR:-/tmp/orderbridge-pg}
if [ -n "$pg_bin" ] && [ -d "$dir/data" ]; then
  if [ "$(id -u)" = 0 ]; then
    su postgres -s /bin/sh -c "'$pg_bin/pg_ctl' -D '$dir/data' -m fast -w stop" >/dev/null 2>&1
  else
    "$pg_bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1
  fi
fi
exit 0
