#!/usr/bin/env bash
# The run command: installs what is needed, builds, and starts orderbridge on the embedded
# database. When no shop is set up yet it first starts orderbridge-sim on loopback and
# registers one demo shop per platform whose routines are built (orderbridge demo setup
# --platforms all: the simulator's relay key and a generated storage key go into a deploy.ini
# of mode 0600), so the first order pass, 30 s after start, shows orders arriving. With a display it runs orderbridge (the tray
# window); without one, or with --headless, orderbridge-nox (the same service, no widgets).
#
#   bash scripts/run.sh [--no-demo] [orderbridge options, e.g. --config DIR --headless]
#
# --no-demo, or a shop of one's own in the database: just the product.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

demo=1
headless=0
args=()
config=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-demo) demo=0 ;;
    --config) config=(--config "$2"); args+=("$1" "$2"); shift ;;
    --config=*) config=("$1"); args+=("$1") ;;
    --headless) headless=1; args+=("$1") ;;
    *) args+=("$1") ;;
  esac
  shift
done

bash scripts/install-deps.sh
bash scripts/build.sh build/run -DOB_BUILD_TESTS=OFF -DOB_BUILD_BENCH=OFF
ob=build/run/app/orderbridge-nox
if [ "$headless" = 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  ob=build/run/app/orderbridge
fi
sim=build/run/tools/sim/orderbridge-sim

if [ "$demo" = 0 ] || ! "$ob" demo check "${config[@]}" >/dev/null 2>&1; then
  exec "$ob" "${args[@]}"
fi

# The demo: the simulator lives as long as the product.
sim_out=$(mktemp)
"$sim" --port 0 --platforms tmall --shops 1 --days 1 --trades-per-day 40 >"$sim_out" 2>&1 &
sim_pid=$!
ob_pid=
stop() {
  [ -n "$ob_pid" ] && kill -TERM "$ob_pid" 2>/dev/null && wait "$ob_pid" 2>/dev/null
  kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$sim_out"
}
trap stop EXIT
trap 'exit 130' INT TERM

url=
for _ in $(seq 100); do
  url=$(sed -n 's/^orderbridge-sim listening on //p' "$sim_out")
  [ -n "$url" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$url" ]; then
  echo "run.sh: orderbridge-sim did not start:" >&2
  cat "$sim_out" >&2
  exit 1
fi
"$ob" demo setup --sim-url "$url" --platforms all "${config[@]}"
echo "run.sh: demo simulator at $url; the first order pass runs 30 s after start (Ctrl-C stops)"

"$ob" "${args[@]}" &
ob_pid=$!
wait "$ob_pid" || rc=$?
ob_pid=
exit "${rc:-0}"
