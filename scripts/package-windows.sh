#!/usr/bin/env bash
# Builds the Windows game client with mingw-w64 and packs it for players:
#   build/zarvolt-windows-x64.zip   zarvolt.exe, SDL3.dll and README.txt
# The C++ runtime is linked into the program, so the zip runs on a bare Windows 10 or 11
# machine; the check below refuses a program or DLL that imports anything else than
# SDL3.dll and DLLs that every Windows has. Needs scripts/deps/test/windows.list.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${BUILD_JOBS:-$(nproc)}
zip_path=${1:-build/zarvolt-windows-x64.zip}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

as_root env BUILD_JOBS="$jobs" scripts/build-windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target zarvolt

staging=$(mktemp -d "${TMPDIR:-/tmp}/zarvolt-package.XXXXXX")
trap 'rm -rf "$staging"' EXIT
dir="$staging/zarvolt"
mkdir -p "$dir"
x86_64-w64-mingw32-strip -o "$dir/zarvolt.exe" build/windows/client/zarvolt.exe
x86_64-w64-mingw32-strip -o "$dir/SDL3.dll" build/windows/client/SDL3.dll

# What a bare Windows 10 or 11 has in System32 (names as the import tables write them).
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|imm32|winmm|version|setupapi|cfgmgr32|hid|'
system_dlls+='ws2_32|iphlpapi|bcrypt|crypt32|msvcrt|shlwapi|dwmapi|uxtheme|dinput8|dxgi|xinput1_4|'
system_dlls+='api-ms-win-[a-z0-9-]+)\.dll$'
for binary in "$dir/zarvolt.exe" "$dir/SDL3.dll"; do
    imports=$(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ { print $3 }')
    for dll in $imports; do
        lower=$(echo "$dll" | tr '[:upper:]' '[:lower:]')
        if [ "$lower" = sdl3.dll ] && [ "$(basename "$binary")" = zarvolt.exe ]; then continue; fi
        if ! [[ "$lower" =~ $system_dlls ]]; then
            echo "package-windows: $(basename "$binary") imports $dll, which a bare Windows lacks" >&2
            exit 1
        fi
    done
    echo "package-windows: $(basename "$binary") imports $(echo $imports)"
done

cat > "$dir/README.txt" <<'EOF'
Zarvolt for Windows (x86-64)

Start zarvolt.exe; keep SDL3.dll in the same folder. Nothing needs installing.

To join a game hosted by a friend, start it from a command prompt with the address
they give you:
    zarvolt.exe --server ws://HOST:PORT/ws --name YourName
or set the environment variable GAME_SERVER to that address. Without --name you get a
random name.

Controls: move with W A S D, the arrow keys or a gamepad's left stick; hold Space, J,
Shift, a mouse button or the gamepad's A button to magnetize and let go to blast.
F11 or Alt+Enter toggles fullscreen.
EOF
sed -i 's/$/\r/' "$dir/README.txt"

mkdir -p "$(dirname "$zip_path")"
rm -f "$zip_path"
zip_path=$(cd "$(dirname "$zip_path")" && pwd)/$(basename "$zip_path")
(cd "$staging" && cmake -E tar cf "$zip_path" --format=zip zarvolt)
echo "package-windows: $zip_path, $(stat -c %s "$zip_path") bytes:"
(cd "$staging" && find zarvolt -type f -printf '  %10s  %p\n' | sort -k2)
