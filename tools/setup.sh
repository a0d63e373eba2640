#!/usr/bin/env bash
# Brings a bare Debian machine to the point where the project builds: Debian packages, then a
# .venv made with CPython 3.12 holding the pinned Python packages. Idempotent; when everything is
# already in place it only checks and returns within seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(libcgns-dev cgns-convert libhdf5-dev hdf5-tools libpcre2-dev ninja-build ccache g++ make
              libopenmpi-dev openmpi-bin libhdf5-openmpi-dev pkgconf)

tools/apt_install.sh setup "${APT_PACKAGES[@]}"

find_python312() {
    local candidate
    for candidate in "${PYTHON312:-}" "$(command -v python3.12 2>/dev/null || true)" \
        "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3.12; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null \
            && { echo "$candidate"; return; }
    done
    echo "setup: no CPython 3.12 found (looked on PATH and under the pyenv root)" >&2
    return 1
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
    rm -rf .venv
    python312=$(find_python312)
    echo "setup: creating .venv with $python312"
    # A pyenv shim would pick the interpreter by the current folder's settings: resolve the real one.
    "$("$python312" -c 'import sys; print(sys.executable)')" -m venv .venv
fi

# Reinstall only when the pins changed since the last successful install.
stamp=.venv/.requirements.sha256
want=$(sha256sum requirements.txt | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    echo "setup: installing pinned Python packages"
    .venv/bin/python -m pip install -q --disable-pip-version-check -r requirements.txt
    echo "$want" > "$stamp"
fi
