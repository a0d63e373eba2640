#!/usr/bin/env bash
# make valgrind: every registered routine called once (tools/valgrind.py) under memcheck, with the
# interpreter's and numpy's own findings suppressed (tools/valgrind.supp). Fails on any memcheck
# error: an invalid read or write, a use of uninitialised memory, a bad free, or a block definitely
# or indirectly lost. Prints the figures.
#
#   tools/valgrind.sh BUILD_FOLDER [--only SUBSTRING]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true

if ! command -v valgrind >/dev/null; then
    echo "valgrind: installing the Debian package valgrind"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq valgrind >/dev/null
fi

log="$build/valgrind.log"
started=$(date +%s)
status=0
# memcheck cannot follow PCRE2's JIT code (word-wide reads past a subject's end): searches use its interpreter.
CORE_PATTERN_NO_JIT=1 PYTHONMALLOC=malloc PYTHONPATH="$build/python" valgrind --tool=memcheck --error-exitcode=99 \
    --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --num-callers=40 --suppressions=tools/valgrind.supp --log-file="$log" \
    .venv/bin/python tools/valgrind.py "$@" || status=$?
finished=$(date +%s)

figure() { sed -n "s/^==[0-9]*== *$1 *\([0-9,]*\) bytes in \([0-9,]*\) blocks.*/\1 bytes in \2 blocks/p" "$log" | tail -1; }
errors=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
echo "valgrind: ${errors:-?} errors" \
    "($(grep -c 'Invalid read' "$log" || true) invalid reads, $(grep -c 'Invalid write' "$log" || true) invalid writes," \
    "$(grep -c 'uninitialised' "$log" || true) uses of uninitialised values);" \
    "definitely lost: $(figure 'definitely lost:' || true); indirectly lost: $(figure 'indirectly lost:' || true);" \
    "$((finished - started)) s; full log in $log"
if [ "$status" -ne 0 ]; then
    grep -v '^==[0-9]*== *$' "$log" | sed -n '/^==[0-9]*== \(Invalid\|Conditional\|Use of\|Syscall\|Mismatched\|[0-9,]* bytes in\)/,/^==[0-9]*== *$/p' | head -n 200
fi
exit "$status"
