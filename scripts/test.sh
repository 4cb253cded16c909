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
# The end-to-end suites (against orderbridge-sim, the chaos and crash suites among them) run
# with the statement trace on; every statement shape they sent is then parsed as T-SQL and
# checked against the schema.
e2e='EndToEnd|DownloadCommandTest|HistoryCliTest|AreasStockCliTest|ReconcileCliTest|ServiceE2eTest|SmsWindowOnTheSimulator|AuthorizationSim|ChaosRun|ChaosSuite|CrashSuite'
trace_dir=$here/build/test/sql-trace
rm -rf "$trace_dir"
ctest --test-dir build/test --output-on-failure -j "$(nproc)" --timeout 300 -E "$e2e"
suites_start=$(date +%s)
OB_SQL_TRACE_DIR=$trace_dir ctest --test-dir build/test --output-on-failure -j "$(nproc)" \
  --timeout 300 -R "$e2e"
# The figures of the chaos and crash suites (faults, rounds, kills) from their output.
grep -h -E "^(chaos|crash): " build/test/Testing/Temporary/LastTest.log || true
echo "end-to-end suites finished in $(( $(date +%s) - suites_start )) s"
/usr/bin/python3 scripts/check-sql-trace.py "$trace_dir"

if [ -f scripts/fuzz.sh ]; then
  # A short run of each target: the long runs are scripts/fuzz-long.sh.
  OB_FUZZ_SECONDS=${OB_FUZZ_SECONDS:-6} bash scripts/fuzz.sh
fi
echo "test command finished in $(( $(date +%s) - start )) s (after installing)"
