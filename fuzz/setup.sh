#!/usr/bin/env bash
# Installs what `make fuzz` needs beyond the project's own setup: clang with libFuzzer and the
# sanitizer runtimes, and the CGNS library's command-line tools (for seed files). Idempotent: when
# everything is in place it only checks.
set -euo pipefail

APT_PACKAGES=(clang libclang-rt-14-dev libfuzzer-14-dev cgns-convert)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
    echo "fuzz setup: installing Debian packages: ${missing[*]}"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
