#!/usr/bin/env bash
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
dir=${OB_PG_DIR:-/tmp/orderbridge-pg}
[ -d "$dir/data" ] && su postgres -s /bin/sh -c "$pg_bin/pg_ctl -D $dir/data -m fast stop" >/dev/null 2>&1
exit 0
