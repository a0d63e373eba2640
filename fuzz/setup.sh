#!/usr/bin/env bash
# Installs what `make fuzz` needs beyond the project's own setup: clang with libFuzzer and the
# sanitizer runtimes, and the CGNS library's command-line tools (for seed files). Idempotent: when
# everything is in place it only checks.
set -euo pipefail

APT_PACKAGES=(clang libclang-rt-14-dev libfuzzer-14-dev cgns-convert)

"$(dirname "$0")/../tools/apt_install.sh" "fuzz setup" "${APT_PACKAGES[@]}"
