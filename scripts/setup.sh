#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests need. Idempotent.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git lld
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  mariadb-server mariadb-client libmariadb-dev
  libmicrohttpd-dev libcurl4-openssl-dev libtinyxml2-dev libssl-dev libgnutls28-dev
  libxlsxwriter-dev libzip-dev python3-openpyxl
  fonts-wqy-microhei fonts-dejavu-core
  googletest libgtest-dev libgmock-dev
  libx11-dev libxss-dev
  xvfb xauth curl gnutls-bin openssl procps iproute2 poppler-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  say "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# A distribution-started MariaDB is not ours: the system runs its own private server.
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled mariadb >/dev/null 2>&1; then
  say "note: the system MariaDB service is enabled; this installation does not use it"
fi
