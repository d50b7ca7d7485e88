#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the default build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the networking tests under
# ThreadSanitizer, each fuzz target for a short bounded time, and the Windows stage
# (scripts/test-windows.sh) where the cross compilers and Wine are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

jobs=$(nproc)
test_jobs=$(( jobs < 4 ? jobs : 4 ))
fuzz_seconds=${FUZZ_SECONDS:-20}

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

echo "== default build"
build default
# The Windows match (label windows) belongs to the Windows stage.
ctest --preset default -j "$test_jobs" --no-tests=error -LE '^windows$'

echo "== sanitizer build (address, undefined)"
build asan
ctest --preset asan -j "$test_jobs" --no-tests=error -LE '^windows$'

echo "== networking and the rtc library under ThreadSanitizer"
build tsan
ctest --preset tsan -j "$test_jobs" -L "^(net|rtc)$" --no-tests=ignore

echo "== fuzz targets, ${fuzz_seconds}s each"
cmake --preset fuzz >/dev/null
fuzzers=$(cut -d' ' -f1 build/fuzz/fuzz_targets.txt)
if [ -n "$fuzzers" ]; then
    # shellcheck disable=SC2086
    cmake --build build/fuzz -j "$jobs" --target $fuzzers
    mkdir -p build/fuzz/logs
    while read -r fuzzer exe; do
        log="build/fuzz/logs/$fuzzer.log"
        # New inputs go to the first folder; the hand-made seeds in tests/corpus stay as they are.
        corpus=("build/fuzz/corpus/$fuzzer")
        mkdir -p "${corpus[0]}"
        if [ -d "tests/corpus/$fuzzer" ]; then corpus+=("tests/corpus/$fuzzer"); fi
        if "$exe" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix=build/fuzz/logs/ \
            "${corpus[@]}" > "$log" 2>&1; then
            echo "-- $fuzzer: $(tail -n 1 "$log")"
        else
            echo "-- $fuzzer FAILED:"
            tail -n 40 "$log"
            exit 1
        fi
    done < build/fuzz/fuzz_targets.txt
fi
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
    echo "== Windows stage"
    BUILD_JOBS="$jobs" scripts/test-windows.sh
else
    echo "== Windows stage skipped: no mingw-w64 or Wine (scripts/deps/test/windows.list)"
fi
echo "== all tests passed"
