#!/usr/bin/env bash
# make fuzz: builds the io::read fuzz target (fuzz/CMakeLists.txt, clang + libFuzzer + ASan/UBSan) in
# its own build folder, writes seed files (fuzz/make_seeds.py, with the extensions of EXTENSIONS_BUILD)
# and fuzzes for FUZZ_SECONDS (default 600), or until FUZZ_RUNS inputs were run when that is set, in
# FUZZ_JOBS processes (default 1) sharing the corpus.
# The corpus grows in FUZZ_BUILD/corpus from run to run; inputs that crash, hang or trip a sanitizer
# land in FUZZ_BUILD/findings. Exit status 1 when there is a finding.
#
#   fuzz/run.sh [EXTENSIONS_BUILD]         FUZZ_SECONDS=60 fuzz/run.sh build
#                                          FUZZ_RUNS=1000000 nice -n 10 fuzz/run.sh build
#                                          FUZZ_RUNS=1000000 FUZZ_JOBS=2 fuzz/run.sh build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
extensions=${1:-build}
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
runs=${FUZZ_RUNS:-}

fuzz/setup.sh
if [ ! -f "$build/build.ninja" ]; then
    PATH="$root/.venv/bin:$PATH" CXX=clang++ cmake -S fuzz -B "$build" -G Ninja \
        -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
fi
PATH="$root/.venv/bin:$PATH" cmake --build "$build"

rm -rf "$build/seeds"
PYTHONPATH="$extensions/python" .venv/bin/python fuzz/make_seeds.py "$build/seeds"
mkdir -p "$build/corpus" "$build/findings"
findings() { find "$build/findings" -type f ! -name 'slow-unit-*' | wc -l; }
before=$(findings)

# Leaks are not checked here: the embedded interpreter's lazily made objects would be reported, and
# the stacks stop at the interpreter's frames. make sanitize and the leak test check leaks.
# allocator_may_return_null: a size from a damaged file that is too large to allocate must fail as
# malloc fails (an exception), which the reader then reports.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
log="$build/fuzz.log"
status=0
# FUZZ_JOBS fuzzers run side by side over the one corpus (each picks up the others' new inputs), the
# time limit applying to each and the runs shared out between them; their logs go to fuzz-K.log
# and are joined into fuzz.log, with the runs added up.
jobs=${FUZZ_JOBS:-1}
statuses=()
pids=()
for ((job = 1; job <= jobs; job++)); do
    limit=(-max_total_time="$seconds")
    [ -z "$runs" ] || limit=(-runs="$(( runs / jobs + (job <= runs % jobs ? 1 : 0) ))")
    (cd "$build" && exec ./read_fuzzer "${limit[@]}" -timeout=30 -rss_limit_mb=4096 -max_len=1048576 \
        -dict="$root/fuzz/cgns.dict" -artifact_prefix=findings/ -print_final_stats=1 -print_pcs=0 \
        corpus seeds) >"$build/fuzz-$job.log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    job_status=0
    wait "$pid" || job_status=$?
    statuses+=("$job_status")
    [ "$job_status" -eq 0 ] || status=$job_status
done
if [ "$jobs" -eq 1 ]; then
    mv "$build/fuzz-1.log" "$log"
else
    for ((job = 1; job <= jobs; job++)); do sed "s/^/[job $job] /" "$build/fuzz-$job.log"; done >"$log"
    rm -f "$build"/fuzz-[0-9]*.log
    total=0
    for count in $(sed -n 's/^\[job [0-9]*\] stat::number_of_executed_units: *//p' "$log"); do
        total=$((total + count))
    done
    echo "fuzz: $jobs jobs, exit statuses ${statuses[*]}, $total inputs run in all"
fi

grep -E '^(\[job [0-9]+\] )?#[0-9]+[[:space:]]+(INITED|DONE)' "$log" | sed 's/^/fuzz: /' || true
# Which functions the corpus and the seeds reach (one run over them, without fuzzing).
if [ "$status" -eq 0 ]; then
    (cd "$build" && ./read_fuzzer -runs=0 -print_coverage=1 corpus seeds) >"$build/coverage.txt" 2>&1 || true
    for source in io/io.cpp io/read.cpp io/format/layout.cpp io/data_on_disk.cpp; do
        total=$(grep -c "COVERED_FUNC: .*core/$source" "$build/coverage.txt" || true)  # UNCOVERED_ too
        uncovered=$(grep -c "UNCOVERED_FUNC: .*core/$source" "$build/coverage.txt" || true)
        echo "fuzz: core/$source: $((total - uncovered)) of $total instrumented functions reached (the rest is mostly the writer)"
    done
fi
grep -E '^(\[job [0-9]+\] )?stat::' "$log" | sed 's/^/fuzz: /' || true
after=$(findings)
echo "fuzz: corpus $(find "$build/corpus" -type f | wc -l) inputs, $((after - before)) new findings in $build/findings"
# Inputs slower than 10 s are kept as slow-unit-* for a look, without failing the run: on a loaded
# machine the load alone can make an input slow (a hang, past 30 s, is a finding).
echo "fuzz: $(find "$build/findings" -type f -name 'slow-unit-*' | wc -l) slow inputs kept in $build/findings"
if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ]; then
    echo "fuzz: the fuzzer stopped on a finding (exit $status); the end of $log:"
    tail -n 60 "$log"
    exit 1
fi
