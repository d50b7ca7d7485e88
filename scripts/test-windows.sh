#!/usr/bin/env bash
# The Windows stage: cross-builds the Windows client and its tests with mingw-w64, packs
# the players' zip, runs the tests under Wine, then plays a match of the Windows client
# (the zip's zarvolt.exe and the scripted client, under Wine on a headless X server)
# against the Linux host beside a Linux client. Wine runs in a fresh prefix and home
# folder that are thrown away afterwards. Needs scripts/deps/test/windows.list installed.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${BUILD_JOBS:-$(nproc)}
test_jobs=$(( jobs < 4 ? jobs : 4 ))
# Starting the prefix, then every test program, on a busy machine.
wine_limit=${WINE_TEST_SECONDS:-900}
started=$(date +%s)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

as_root env BUILD_JOBS="$jobs" scripts/build-windows-deps.sh
echo "== Windows cross build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# The program needs the transport, which a Windows build may not have yet (see the
# top-level CMakeLists.txt); then only the libraries' tests run.
client=build/windows/client/zarvolt.exe
if [ -f "$client" ]; then
    echo "== the players' zip"
    BUILD_JOBS="$jobs" scripts/package-windows.sh build/zarvolt-windows-x64.zip
    echo "== the Linux side of the Windows match"
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs" --target play_windows_match_test zarvolt-host play_scripted_client
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarvolt-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEDEBUG=-all
# No Mono or Gecko install dialogs, no window system but the match test's own.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
# Debian keeps Wine's programs outside PATH.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
    # Only this prefix's server and the programs it runs, and the folder of its socket,
    # which the prefix names and which outlives the server.
    "$wineserver" -k >/dev/null 2>&1 || true
    local socket_dir
    socket_dir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
    if [[ "$socket_dir" =~ ^wine-[A-Za-z0-9]+$ ]]; then
        rm -rf "/tmp/$socket_dir"
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

timed() {
    local status=0
    timeout -k 10 "$wine_limit" "$@" || status=$?
    if [ "$status" -eq 124 ]; then
        echo "test-windows: '$*' took longer than ${wine_limit}s" >&2
    fi
    return "$status"
}

echo "== Windows tests under Wine"
# The prefix is made once, up front, rather than by whichever test program comes first.
# Then one server stays up for the whole run: one that quits when no program is left
# could be quitting just as the next test program starts, and that program would fail.
# Wine's own background programs start here too, away from the pipes CTest reads a test
# program's output through, which they would otherwise hold open.
timed "$wine" wineboot --init
timeout 60 "$wineserver" -w
"$wineserver" -p
timed "$wine" wineboot </dev/null >/dev/null 2>&1
# Wine's own error lines are kept for these runs: CTest shows them only for a failed test,
# where they tell a program that never started from one that ran and failed.
if ! WINEDEBUG=fixme-all timed ctest --preset windows -j "$test_jobs" --no-tests=error; then
    # What a failed program ran beside: is the prefix's server still up, is memory short.
    echo "test-windows: after the failure: load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    pgrep -a wineserver >&2 || echo "test-windows: no Wine server is running" >&2
    free -m >&2
    exit 1
fi

if [ ! -f "$client" ]; then
    echo "== no zip and no match: the Windows build has no transport (net) yet, so no $client"
    exit 0
fi

echo "== the Windows client in a match on the Linux host"
mkdir -p "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$OLDPWD/build/zarvolt-windows-x64.zip")
export ZARVOLT_WINDOWS_CLIENT="$scratch/unpacked/zarvolt/zarvolt.exe"
export ZARVOLT_WINDOWS_SCRIPTED="$PWD/build/windows/tests/play/play_scripted_client.exe"
timed ctest --preset default -L '^windows$' --no-tests=error

echo "== Windows stage passed in $(( $(date +%s) - started ))s"
