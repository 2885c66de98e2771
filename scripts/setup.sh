#!/usr/bin/env bash
# Sets up a Debian machine for Orvane Crawler, builds its two programs and runs the headless demo
# audit. The test suite is built by scripts/test.sh, so the demo comes first.
#
#   scripts/setup.sh                 install packages, build the programs, run the headless demo audit
#   scripts/setup.sh --build-only    install packages and build the programs
#   scripts/setup.sh --sanitize      the same with AddressSanitizer and UBSan (build folder build-asan)
#   scripts/setup.sh --tsan          the same with ThreadSanitizer (build folder build-tsan); then
#                                    `scripts/test.sh build-tsan` runs the concurrent tests under it
set -euo pipefail

cd "$(dirname "$0")/.."

build_only=0
build_dir=build
cmake_args=()
for arg in "$@"; do
    case "$arg" in
        --build-only) build_only=1 ;;
        --sanitize) build_dir=build-asan; cmake_args+=(-DORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
        --tsan) build_dir=build-tsan; cmake_args+=(-DORVANE_TSAN=ON -DORVANE_BUILD_BENCH=OFF) ;;
        *) echo "unknown option: $arg" >&2; exit 1 ;;
    esac
done

packages=(
    build-essential cmake ninja-build pkgconf git ca-certificates
    qt6-base-dev qt6-svg-dev qt6-webengine-dev qcoro-qt6-dev libgl-dev
    nlohmann-json3-dev libcpp-httplib-dev libssl-dev openssl libquazip1-qt6-dev
    libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
    chromium xvfb xauth poppler-utils fonts-dejavu-core fonts-noto-color-emoji procps
    python3 python3-cryptography nodejs openjdk-17-jre-headless
    python3-jsonschema
)
# npm comes with some Node.js builds; install Debian's only where none is there.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Cloud Firestore emulator is not in every package source; its tests report themselves skipped
# without it.
firestore_emulator=google-cloud-cli-firestore-emulator
if ! dpkg-query -W -f='${Status}' "$firestore_emulator" 2>/dev/null | grep -q "install ok installed"; then
    if apt-cache policy "$firestore_emulator" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
        sudo_cmd=()
        if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$firestore_emulator"
    else
        echo "Note: $firestore_emulator is not available here; the Firestore tests will be skipped."
    fi
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}"
fi
# The programs only; scripts/test.sh builds everything else (tests, benchmarks) before it runs.
program_targets=(orvane-audit)
if grep -q '^ORVANE_BUILD_GUI:BOOL=ON' "$build_dir/CMakeCache.txt"; then program_targets+=(orvane-crawler); fi
cmake --build "$build_dir" --target "${program_targets[@]}"

if ((build_only)); then
    exit 0
fi

# The main job on its embedded default: a headless audit of the bundled demo shop, served on
# loopback (no internet access needed). Page results go to build/demo-results.jsonl.
export QT_QPA_PLATFORM=offscreen
if [ "$build_dir" = build-tsan ]; then
    # The demo is checked like the tests: the same options and suppressions.
    source scripts/tsan-env.sh
fi
"$build_dir/bin/orvane-audit" --demo > "$build_dir/demo-results.jsonl"
