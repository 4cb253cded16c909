#!/usr/bin/env bash
# What the programs cost while they wait: CPU share and memory of orderbridge-nox (the
# headless service) and of orderbridge (the tray) over a quiet stretch, each in a fresh
# configuration with the embedded database and one shop (so nothing at start-up waits for an
# answer), no peer reachable and no pass due.
#
#   scripts/idle-bench.sh BUILD_DIR [SECONDS]     (default 60 s, after 15 s to settle)
#
# The tray runs twice: with its window put away (offscreen platform: no notification area,
# so minimised, which is how it waits on such a desktop) and with the window on screen
# (under Xvfb, whose bare X server has no window manager to minimise it). Prints one line per
# run: CPU % of one core, resident memory and its anonymous part, and whether GUI libraries
# or font files are mapped.
set -euo pipefail
build=$(cd "$1" && pwd)
secs=${2:-60}
settle=15
tray=$build/app/orderbridge
nox=$build/app/orderbridge-nox
[[ -x $tray && -x $nox ]] || { echo "no orderbridge / orderbridge-nox in $build/app" >&2; exit 2; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
hz=$(getconf CLK_TCK)

setup() {
  local dir=$1
  mkdir -p "$dir"
  printf '[TCPServer]\nListenPort=0\n[Brindle]\nADOConnection=sqlite:%s/orderbridge.db\n' "$dir" \
    >"$dir/orderbridge.ini"
  printf '[Deployment]\nStorageKey=abcdefghijklmn\nRelayKey=abcdefghijklmnop\n' >"$dir/deploy.ini"
  chmod 600 "$dir/deploy.ini"
  "$nox" db init --config "$dir" >/dev/null
  OB_APP_SECRET=app-secret "$nox" shop add --no 1 --name s --source tmall --app-key 12345678 \
    --session-url http://127.0.0.1:1/router --config "$dir" >/dev/null
}

# utime + stime of every thread of the process, in clock ticks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

measure() {
  local name=$1 pid=$2
  sleep "$settle"
  kill -0 "$pid" 2>/dev/null || { echo "$name: exited early" >&2; return 1; }
  local t0 t1
  t0=$(ticks "$pid")
  sleep "$secs"
  t1=$(ticks "$pid")
  local gui fonts
  gui=$(grep -cE 'libQt6(Gui|Widgets)|libxcb|libX11|libGL' "/proc/$pid/maps" || true)
  fonts=$(grep -oE '[^/ ]+\.(ttf|ttc|otf)$' "/proc/$pid/maps" | sort -u | paste -sd, || true)
  awk -v n="$name" -v d=$((t1 - t0)) -v hz="$hz" -v s="$secs" -v rss="$(status_kb "$pid" VmRSS)" \
    -v anon="$(status_kb "$pid" RssAnon)" -v file="$(status_kb "$pid" RssFile)" -v g="$gui" \
    -v f="${fonts:-none}" 'BEGIN {
      printf "%-22s cpu %.3f %%  rss %.1f MB (anon %.1f MB, file %.1f MB)  gui maps %d  fonts %s\n",
             n, 100 * d / hz / s, rss / 1024, anon / 1024, file / 1024, g, f }'
}

run() {
  local name=$1
  shift
  local dir=$work/$name
  setup "$dir"
  env "$@" --config "$dir" >"$dir/out" 2>"$dir/err" &
  local pid=$!
  pids+=("$pid")
  measure "$name" "$pid"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

run orderbridge-nox -u DISPLAY -u WAYLAND_DISPLAY "$nox"
run "tray, put away" -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$tray"
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
sleep 2
run "tray, window shown" -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb "$tray"
