#!/usr/bin/env bash
# Installs the Debian packages named after LABEL that are not installed yet (apt-get update first,
# as on a bare machine); with all of them in place it only checks. LABEL prefixes what it prints.
#
#   tools/apt_install.sh LABEL PACKAGE...
set -euo pipefail
label=$1
shift

missing=()
for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "$label: installing Debian packages: ${missing[*]}"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
