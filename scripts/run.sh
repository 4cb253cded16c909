#!/usr/bin/env bash
# The run command: installs what is needed, builds, and starts orderbridge on the embedded
# database. Extra arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
bash scripts/install-deps.sh
bash scripts/build.sh build/run -DOB_BUILD_TESTS=OFF -DOB_BUILD_BENCH=OFF
exec build/run/app/orderbridge --headless "$@"
