#!/usr/bin/env bash
# Builds the Debian packages from a Release tree of their own:
#   build/orderbridge_VERSION_amd64.deb      the programs, the systemd unit, documents
#   build/orderbridge-sim_VERSION_amd64.deb  the loopback simulator (testing tool)
# Install on Debian 12 with: apt install ./build/orderbridge_VERSION_amd64.deb
#
#   bash scripts/package.sh [extra cmake options]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
tree=build/package
bash scripts/build.sh "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DOB_BUILD_TESTS=OFF -DOB_BUILD_BENCH=OFF "$@"
# Release binaries carry no debugging sections into the package.
(cd "$tree" && cpack -G DEB -B "$here/build/package/cpack" -D CPACK_STRIP_FILES=ON)
cp "$tree"/cpack/orderbridge*_amd64.deb build/
ls -l build/orderbridge*_amd64.deb
