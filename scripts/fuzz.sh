#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang-14, libFuzzer and the address and
# undefined-behaviour sanitizers (build folder build-fuzz), runs each for a while and prints a table.
#
#   scripts/fuzz.sh [seconds per target] [target...]      (default: 60 seconds, every target)
#
# New corpus entries stay in build-fuzz/fuzz-corpus/<target>; inputs that crash, leak, hang or
# break a property land in build-fuzz/fuzz-findings/<target> and the run log in
# build-fuzz/fuzz-logs/<target>.log. A finding belongs, once fixed, in tests/fuzz/corpus/<target>,
# whose inputs the normal test suite replays.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build_dir=build-fuzz

targets=("$@")
if ((${#targets[@]} == 0)); then
    for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_BUILD_GUI=OFF
fi
cmake --build "$build_dir" --target fuzz_targets

# Larger inputs where the records are large (page records, DevTools streams).
max_len_of() {
    case "$1" in
        page_result | devtools_connection) echo 65536 ;;
        *) echo 8192 ;;
    esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rows=()
for target in "${targets[@]}"; do
    corpus="$build_dir/fuzz-corpus/$target"
    findings="$build_dir/fuzz-findings/$target"
    log="$build_dir/fuzz-logs/$target.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    dict=()
    if [ -f "tests/fuzz/dict/$target.dict" ]; then dict=(-dict="tests/fuzz/dict/$target.dict"); fi
    echo "Fuzzing $target for ${seconds}s"
    started=$(mktemp)
    status=0
    "$build_dir/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 -rss_limit_mb=4096 \
        -max_len="$(max_len_of "$target")" -artifact_prefix="$findings/" "${dict[@]}" \
        "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 | sed 's/cov: \([0-9]*\) ft: \([0-9]*\)/\1 edges, \2 features/')
    found=$(find "$findings" -type f -newer "$started" | wc -l)
    rm -f "$started"
    if ((status != 0)) && ((found == 0)); then found="exit $status"; fi
    rows+=("$target|${execs:-?}|${coverage:-?}|$found")
done

printf '\n%-24s %12s  %-28s %s\n' "target" "execs/s" "coverage" "findings"
for row in "${rows[@]}"; do
    IFS='|' read -r target execs coverage found <<<"$row"
    printf '%-24s %12s  %-28s %s\n' "$target" "$execs" "$coverage" "$found"
done
