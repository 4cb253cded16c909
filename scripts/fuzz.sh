#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*_fuzz.cpp) with clang and runs each one for a short,
# bounded time from its seed corpus in tests/data/fuzz/<target>/. Fails on the first crash
# or sanitizer report. Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-${OB_FUZZ_SECONDS:-15}}
dir=${OB_FUZZ_BUILD_DIR:-build/fuzz}
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/orderbridge-ccache}
export CC=clang CXX=clang++

targets=()
for src in fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

# -O1 with line tables only: half the compile time of -O2 -g, still fast to fuzz.
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DOB_FUZZ=ON -DOB_BUILD_TESTS=OFF -DOB_BUILD_BENCH=OFF -DOB_BUILD_GUI=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/artifacts"
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the repository are only read.
  mkdir -p "$work/$t"
  seeds=()
  [ -d "tests/data/fuzz/$t" ] && seeds+=("tests/data/fuzz/$t")
  echo "fuzz: $t for ${seconds}s"
  if ! "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/artifacts/$t-" -print_final_stats=0 \
      "$work/$t" "${seeds[@]}" >"$work/$t.log" 2>&1; then
    tail -n 60 "$work/$t.log"
    echo "fuzz: $t FAILED (reproducer under $dir/artifacts/)"
    exit 1
  fi
  grep -E "^#[0-9]+.*DONE" "$work/$t.log" | tail -n 1 || true
done
echo "fuzz: all ${#targets[@]} targets ran clean"
