#!/usr/bin/env bash
# Runs every fuzz target for a long time (default 30 minutes each; the test command gives each
# a few seconds). Findings go to build/fuzz/artifacts/, as with scripts/fuzz.sh.
# Usage: scripts/fuzz-long.sh [SECONDS_PER_TARGET]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec env OB_FUZZ_SECONDS="${1:-1800}" bash "$here/scripts/fuzz.sh"
