#!/usr/bin/env bash
# Builds and runs the whole test suite headless: offscreen Qt, a private XDG runtime folder, real
# Chromium.
#
#   scripts/test.sh [build folder] [extra ctest arguments...]
#
# With build-tsan (scripts/setup.sh --tsan) it builds and runs the concurrent parts of the suite
# under ThreadSanitizer instead: hand-offs through Qt, the DevTools connection and pipe transport,
# the aggregator's concurrent ingestion, crawls with several pages at once and stops at every step,
# the robots.txt fetch on its pool thread, token refreshes asked for by several threads, telemetry
# and the analytics sender.
set -euo pipefail

cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true

if [ ! -f "$build_dir/build.ninja" ]; then
    case "$build_dir" in
        build-asan) scripts/setup.sh --build-only --sanitize ;;
        build-tsan) scripts/setup.sh --build-only --tsan ;;
        *) scripts/setup.sh --build-only ;;
    esac
fi
# npm_install_pinned FOLDER PACKAGE VERSION: the package at that version in the build folder's FOLDER,
# fetched only when it is not there already.
npm_install_pinned() {
    local dir="$build_dir/$1" package=$2 version=$3
    if ! grep -qs "\"version\": \"$version\"" "$dir/node_modules/$package/package.json"; then
        mkdir -p "$dir"
        npm install --prefix "$dir" --no-audit --no-fund --loglevel=error "$package@$version"
    fi
}
# The Firebase Authentication emulator for the cloud tests: firebase-tools, pinned to a release whose
# engines accept Debian 12's Node.js. Only the tests need it, so it is fetched here rather than before
# the demo.
npm_install_pinned firebase-tools firebase-tools 13.35.1
# The consent shop of the crawl tests runs a real open-source consent manager, served from the
# shop's own host out of this installation; its tests report themselves skipped without it.
npm_install_pinned consent-managers vanilla-cookieconsent 3.1.0

# scripts/setup.sh builds the programs only: the tests and benchmarks are built here.
if [ "$build_dir" != build-tsan ]; then
    cmake --build "$build_dir"
fi

runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir"
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$build_dir" = build-tsan ]; then
    # mode:binary:gtest filter. "each" runs every test case in a process of its own, as ctest does;
    # "one" runs them in one process (binaries that share an expensive fixture, such as emulators).
    tsan_runs=(
        "each:test_foundation:ThreadHandOff.*"
        "each:browser_unit_tests:ConnectionTest.*:PipeTransportTest.*"
        "each:aggregator_unit_tests:Concurrency.*"
        "each:crawl_integration_tests:CrawlCaptureTest.FullCrawl*:CrawlScopeTest.FullCrawlStopsAtFifty*:CrawlScopeTest.StopKeeps*:CrawlLifecycleTest.*:CrawlRefusalTest.RobotsStatuses*"
        "one:cloud_auth_integration_tests:AuthTest.ConcurrentTokenRequestsShareOneRefresh:AuthTest.Refresh*"
        "each:diagnostics_integration_tests:TelemetryTest.*:PostHogClientTest.*"
    )
    binaries=()
    for run in "${tsan_runs[@]}"; do
        rest=${run#*:}
        binaries+=("${rest%%:*}")
    done
    cmake --build "$build_dir" --target "${binaries[@]}" orvane-audit
    source scripts/tsan-env.sh
    echo "TSAN_OPTIONS=$TSAN_OPTIONS"
    failed=()
    for run in "${tsan_runs[@]}"; do
        mode=${run%%:*}
        rest=${run#*:}
        binary=${rest%%:*}
        filter=${rest#*:}
        path=$(find "$PWD/$build_dir" -name "$binary" -type f -perm -u+x | head -n 1)
        if [ "$mode" = one ]; then
            echo "== $binary --gtest_filter=$filter"
            (cd "$(dirname "$path")" && "$path" --gtest_filter="$filter") || failed+=("$binary")
            continue
        fi
        cases=$("$path" --gtest_list_tests --gtest_filter="$filter" |
            awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
        for case in $cases; do
            echo "== $binary --gtest_filter=$case"
            (cd "$(dirname "$path")" && "$path" --gtest_filter="$case") || failed+=("$binary $case")
        done
    done
    if ((${#failed[@]})); then
        printf 'ThreadSanitizer run failed:\n' >&2
        printf '  %s\n' "${failed[@]}" >&2
        exit 1
    fi
    echo "ThreadSanitizer run passed"
    exit 0
fi

ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
