#!/usr/bin/env bash
# The test command: installs what is needed, builds with ASan+UBSan, starts PostgreSQL for
# the ODBC tests, runs every test (and a short run of every fuzz target).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# psqlODBC fails wide-character reads under the C locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=offscreen
bash scripts/install-deps.sh

start=$(date +%s)
# -O1 with line tables only: sanitizer reports keep file and line, and the build takes half
# the time of -O2 -g, which matters on a two-core machine.
bash scripts/build.sh build/test -DOB_SANITIZE=ON -DOB_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"

# shellcheck source=/dev/null
source scripts/start-postgres.sh
trap 'bash scripts/stop-postgres.sh || true' EXIT

# LeakSanitizer is on: a leak fails its test. Only system libraries' caches are suppressed.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$(nproc)" --timeout 300

if [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
echo "test command finished in $(( $(date +%s) - start )) s (after installing)"
