#!/usr/bin/env bash
# Cross-builds what is ported to Windows (the simulation, sound and the client's libraries)
# with mingw-w64 and runs its tests under Wine, in a fresh Wine prefix and home folder
# that are thrown away afterwards. Needs scripts/deps/test/windows.list installed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${BUILD_JOBS:-$(nproc)}
test_jobs=$(( jobs < 4 ? jobs : 4 ))
# Starting the prefix, then every test program, on a busy machine.
wine_limit=${WINE_TEST_SECONDS:-600}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

as_root env BUILD_JOBS="$jobs" scripts/build-windows-deps.sh

echo "== Windows cross build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo "== Windows tests under Wine"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarvolt-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEDEBUG=-all
# No Mono or Gecko install dialogs, no window system.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
# Debian keeps Wine's programs outside PATH.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

status=0
timeout -k 10 "$wine_limit" ctest --preset windows -j "$test_jobs" --no-tests=error || status=$?
if [ "$status" -eq 124 ]; then
    echo "test-windows: the Wine pass took longer than ${wine_limit}s" >&2
fi
exit "$status"
