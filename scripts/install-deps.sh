#!/usr/bin/env bash
# Installs every Debian package orderbridge needs to build, run and test.
# Safe to run repeatedly; skips apt entirely when everything is already present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache git
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libsqlite3-dev sqlite3
  qt6-base-dev qt6-base-dev-tools
  unixodbc-dev unixodbc odbcinst tdsodbc odbc-postgresql
  postgresql
  nlohmann-json3-dev libopencc-dev libopencc-data opencc
  libcpp-httplib-dev
  xvfb xauth fonts-noto-cjk
  clang libclang-rt-14-dev
  time procps
  libxlsxwriter-dev unzip
  qt6-translations-l10n
  dpkg-dev file
  python3-sqlglot
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# FreeTDS does not always register itself with unixODBC; the ODBC layer expects [FreeTDS].
if ! odbcinst -q -d 2>/dev/null | grep -qi '^\[FreeTDS\]'; then
  lib=$(find /usr/lib -name libtdsodbc.so 2>/dev/null | head -1 || true)
  if [ -n "$lib" ]; then
    printf '[FreeTDS]\nDescription=FreeTDS ODBC driver\nDriver=%s\n' "$lib" > /tmp/ob-freetds.ini
    odbcinst -i -d -f /tmp/ob-freetds.ini >/dev/null
  fi
fi
