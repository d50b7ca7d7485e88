#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the default build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the networking tests under
# ThreadSanitizer, and each fuzz target for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
test_jobs=$(( jobs < 4 ? jobs : 4 ))
fuzz_seconds=${FUZZ_SECONDS:-20}

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

echo "== default build"
build default
ctest --preset default -j "$test_jobs" --no-tests=error

echo "== sanitizer build (address, undefined)"
build asan
ctest --preset asan -j "$test_jobs" --no-tests=error

echo "== networking under ThreadSanitizer"
build tsan
ctest --preset tsan -j "$test_jobs" -L net --no-tests=ignore

echo "== fuzz targets, ${fuzz_seconds}s each"
cmake --preset fuzz >/dev/null
fuzzers=$(ninja -C build/fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [ -n "$fuzzers" ]; then
    # shellcheck disable=SC2086
    cmake --build build/fuzz -j "$jobs" --target $fuzzers
    for fuzzer in $fuzzers; do
        exe=$(find build/fuzz -type f -name "$fuzzer" -perm -u+x | head -n 1)
        echo "-- $fuzzer"
        "$exe" -max_total_time="$fuzz_seconds" -print_final_stats=0 2>&1 | tail -n 2
    done
fi
echo "== all tests passed"
