#!/usr/bin/env bash
# Dustrel set-up, build and run. On a fresh Debian machine each command installs what is
# missing first (as root, or through sudo). `./build.sh` alone prints the usage below.
usage() {
    cat <<'USAGE'
usage: ./build.sh [-j N] test|format|bench|fuzz [reader...]|run
  test    sanitizer build (ASan + UBSan) and every test, then the release build
          and every test again there, then the network driver's and the router's
          tests in a ThreadSanitizer build (what CI runs)
  format  formats the tree with the pinned clang-format (14)
  bench   release build of the benchmarks (run them from build/release/bin)
  fuzz [reader...]
          clang build of the fuzz targets (libFuzzer, ASan + UBSan), each run on its
          seed corpus for a while (FUZZ_TIME seconds, default 60, and/or FUZZ_RUNS
          executions; FUZZ_JOBS targets at once, default 4, at most 6); a table of
          executions and findings per target, crash inputs in build/fuzz/crashes
  run     release build of what it runs (the game, its drivers, the configuration
          program and the demo data), and the game on it from its main menu: in a
          window when a display exists, else headless: a script (tools/run/game.txt)
          plays a whole game on the frame-stepped clock, from the main menu through the
          demo level, a save and its load, the walk into the exit, its movie, the summary
          and the end credits, taking a screenshot at each step (checked with ImageMagick's identify); the sound goes to
          SDL's disk audio file, whose length and peak it prints
  -j N    build and test jobs at once (also DUSTREL_JOBS=N); default: one per core
USAGE
}
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev
    clang-format-14 python3 libgl-dev libgl1-mesa-dri libegl-mesa0)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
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

jobs=${DUSTREL_JOBS:-$(nproc 2>/dev/null || echo 4)}
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        -j | --jobs)
            [ $# -ge 2 ] || { usage >&2; exit 2; }
            jobs=$2
            shift 2
            ;;
        -j*)
            jobs=${1#-j}
            shift
            ;;
        *)
            args+=("$1")
            shift
            ;;
    esac
done
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "build.sh: the job count must be a positive number, not '$jobs'" >&2
    exit 2
fi
set -- "${args[@]+"${args[@]}"}"

case "${1:-}" in
    test)
        install_missing
        configure build/asan -DCMAKE_BUILD_TYPE=Debug -DDUSTREL_SANITIZE=ON
        cmake --build build/asan -j "$jobs"
        ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300
        # The optimiser finds what the sanitizers do not (and the other way round).
        configure build/release -DCMAKE_BUILD_TYPE=Release
        cmake --build build/release -j "$jobs"
        ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 300
        # The network driver's thread and the router under ThreadSanitizer: only those tests'
        # programs are built.
        configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DDUSTREL_TSAN=ON
        cmake --build build/tsan -j "$jobs" --target test_drivers test_multiplayer
        ctest --test-dir build/tsan -j "$jobs" --output-on-failure --timeout 300 \
            -R '^(PacketFifo|WsProto|ZavWsock|ZavWsockTest|Router[A-Za-z]*)\.'
        ;;
    format)
        install_missing
        folders=()
        for d in contracts host platform util win cmm db eng drivers config tests tools cmake data; do
            [ -d "$d" ] && folders+=("$d")
        done
        find "${folders[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 |
            xargs -0 clang-format-14 --style=file -i
        ;;
    bench)
        install_missing
        configure build/release -DCMAKE_BUILD_TYPE=Release
        cmake --build build/release -j "$jobs"
        ls build/release/bin/*bench* 2>/dev/null || true
        ;;
    fuzz)
        # Only this command needs clang and its fuzzing runtime.
        install_missing clang-14 libclang-rt-14-dev
        shift
        CC=clang-14 CXX=clang++-14 configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DDUSTREL_SANITIZE=ON -DDUSTREL_FUZZ=ON -DDUSTREL_WERROR=OFF
        cmake --build build/fuzz --target fuzz_targets -j "$(( jobs < 8 ? jobs : 8 ))"
        tests/fuzz/run_fuzz.sh build/fuzz "$@"
        ;;
    run)
        install_missing
        configure build/release -DCMAKE_BUILD_TYPE=Release
        # Only what the run folder holds: the game, its drivers, ducfg and the demo data.
        cmake --build build/release --target run_files -j "$jobs"
        run=build/release/run
        rm -rf "$run"
        mkdir -p "$run"
        cp build/release/bin/duwin "$run/"
        # The drivers-configuration program stands next to the game and its drivers.
        cp build/release/bin/ducfg "$run/"
        cp build/release/bin/*.dll "$run/" 2>/dev/null || true
        # The libraries the program and its drivers find next to themselves.
        cp build/release/bin/*.so "$run/" 2>/dev/null || true
        cp build/release/demo/dustrel.vlt "$run/"
        # The key-name table is read from the program's own folder, not from the archives.
        cp build/release/demo/files/keytable.lst "$run/"
        # The music driver plays its pieces from the music folder beside the game.
        cp -r build/release/demo/files/music "$run/"
        # The movie driver plays its movies (and their subtitles) as loose files.
        cp build/release/demo/files/*.knx build/release/demo/files/*.sub "$run/"
        cp build/release/demo/files/*.NUT "$run/"
        export DUSTREL_REGISTRY="$PWD/$run/registry.txt"
        if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
            (cd "$run" && ./duwin -df) || status=$?
        else
            # Headless: the script plays a whole game from the main menu (tools/run/game.txt,
            # the end-to-end game test's), on the clock that steps with the game's frames, and
            # takes a screenshot at each step with the debug key (Ctrl+F10, "-dev").
            cp tools/run/game.txt "$run/game.txt"
            # SDL's disk audio driver stands in for a sound card: the mix goes to audio.raw.
            (cd "$run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$PWD/audio.raw" \
                DUSTREL_HEADLESS=1 DUSTREL_FRAME_CLOCK=25 DUSTREL_INPUT_SCRIPT="$PWD/game.txt" \
                ./duwin -df -dev game) || status=$?
            if [ -f "$run/audio.raw" ]; then
                od -An -v -t d2 -w2 "$run/audio.raw" | awk '{ v = $1 < 0 ? -$1 : $1; if (v > p) p = v
                    if (v > 500) l++ } END { printf "Audio: %.1f s written, peak %d of 32767%s\n",
                    NR / 88200, p, (l > 2000 ? "" : " (silence)") }'
            fi
            # The menus' pictures are numbered alone (0.pcx, 1.pcx), the level's after it.
            shots=$(ls "$run"/*.pcx 2>/dev/null | grep -E '/(demo)?[0-9]+\.pcx$' || true)
            if [ -z "$shots" ]; then
                echo "The headless game left no screenshot" >&2
                status=${status:-1}
            else
                install_missing imagemagick
                for shot in $shots; do
                    identify "$shot" >/dev/null || status=${status:-1}
                done
                echo "Screenshots: $(echo "$shots" | wc -l) in $run (0.pcx, 1.pcx, demo2.pcx ...)"
            fi
        fi
        echo "Log: $run/du.out"
        echo "Drivers configuration: (cd $run && DUSTREL_REGISTRY=\"\$PWD/registry.txt\" ./ducfg)"
        exit "${status:-0}"
        ;;
    -h | --help | help)
        usage
        ;;
    *)
        [ -n "${1:-}" ] && echo "build.sh: unknown command '$1'" >&2
        usage >&2
        exit 2
        ;;
esac
