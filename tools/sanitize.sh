#!/usr/bin/env bash
# make sanitize: builds the core, the `core` binding module and `tests` with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder, then runs the whole pytest suite in a CPython
# with the sanitizer runtime preloaded. Any report (a memory error, undefined behaviour, or a leak
# from the check tools/sanitize.py runs once the suite is done) fails the run.
#
#   tools/sanitize.sh [BUILD_FOLDER] [pytest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-sanitize}
shift || true
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

tools/setup.sh
started=$(date +%s)
if [ ! -f "$build/build.ninja" ]; then
    PATH="$root/.venv/bin:$PATH" cmake -S . -B "$build" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" \
        -DPROJECT_SANITIZE_FLAGS="$flags" >/dev/null
fi
PATH="$root/.venv/bin:$PATH" cmake --build "$build"
built=$(date +%s)

# The runtime of the compiler that built the modules; it must come first in the process.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
asan=$("${compiler:-c++}" -print-file-name=libasan.so)
ubsan=$("${compiler:-c++}" -print-file-name=libubsan.so)
[ -f "$asan" ] || { echo "sanitize: no AddressSanitizer runtime ($asan)" >&2; exit 2; }

reports="$root/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export LD_PRELOAD="$asan $ubsan"
# Leaks are checked once by tools/sanitize.py while the interpreter is intact, not at exit (see there).
# Reports go to files as well as failing the process, so a report from a subprocess whose output a
# test swallows still fails the run. allocator_may_return_null: a huge request fails as malloc does
# (numpy raises MemoryError) instead of aborting.
export ASAN_OPTIONS="detect_leaks=1:leak_check_at_exit=0:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/tools/sanitize.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
# Every Python object through malloc, so that AddressSanitizer sees each one.
export PYTHONMALLOC=malloc

status=0
(cd pytests && PYTHONPATH="../$build/python:../tools" ../.venv/bin/python -m pytest -p sanitize -q "$@") || status=$?
finished=$(date +%s)

# A report says "ERROR:" (AddressSanitizer, LeakSanitizer) or "runtime error:" (UBSan). Warnings such
# as a refused huge allocation, which the code under test is meant to survive, fail nothing.
found=$(grep -l -E "ERROR: |runtime error:" "$reports"/* 2>/dev/null || true)
if [ -n "$found" ]; then
    echo
    echo "sanitize: sanitizer reports in $reports:"
    for report in $found; do
        echo "---- $report"
        head -n 60 "$report"
    done
    [ "$status" -ne 0 ] || status=1
fi
echo "sanitize: build $((built - started)) s, suite $((finished - built)) s, total $((finished - started)) s"
exit "$status"
