#!/usr/bin/env bash
# Builds and runs the whole test suite headless: offscreen Qt, a private XDG runtime folder, real
# Chromium.
#
#   scripts/test.sh [build folder] [extra ctest arguments...]
set -euo pipefail

cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true

if [ ! -f "$build_dir/build.ninja" ]; then
    if [ "$build_dir" = build-asan ]; then scripts/setup.sh --build-only --sanitize; else scripts/setup.sh --build-only; fi
fi
# scripts/setup.sh builds the programs only: the tests and benchmarks are built here.
cmake --build "$build_dir"

runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir"
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
