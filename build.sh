#!/usr/bin/env bash
# Dustrel set-up, build and run. On a fresh Debian machine each command installs what is
# missing first (as root, or through sudo).
#   ./build.sh test    sanitizer build (ASan + UBSan) and every test
#   ./build.sh bench   release build of the benchmarks (run them from build/release/bin)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

configure() { # dir, extra cmake args...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

jobs=$(nproc 2>/dev/null || echo 4)

case "${1:-}" in
    test)
        install_missing
        configure build/asan -DCMAKE_BUILD_TYPE=Debug -DDUSTREL_SANITIZE=ON
        cmake --build build/asan -j "$jobs"
        ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300
        ;;
    bench)
        install_missing
        configure build/release -DCMAKE_BUILD_TYPE=Release
        cmake --build build/release -j "$jobs"
        ls build/release/bin/*bench* 2>/dev/null || true
        ;;
    *)
        echo "usage: $0 test|bench" >&2
        exit 2
        ;;
esac
