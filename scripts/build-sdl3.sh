#!/usr/bin/env bash
# Builds SDL3 from Debian's source package of the next release and installs it into
# /opt/sdl3. bookworm has no SDL3; trixie's binary packages need a newer libc, so only
# the source is taken, through a private apt configuration that leaves the system's alone.
set -euo pipefail

version=3.2.10
suite=trixie
prefix=${SDL3_PREFIX:-/opt/sdl3}
stamp="$prefix/.zarvolt-stamp"
want="libsdl3 $version $suite"
work=${SDL3_WORK:-/var/cache/zarvolt-sdl3}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

# The archive's address comes from the system's own apt sources, never from this script.
# shellcheck source=lib/debian-source.sh
. "$(dirname "$0")/lib/debian-source.sh"

echo "build-sdl3: building SDL3 $version from $suite's source package"
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
    "$(debian_archive_uri)" "$suite" > "$work/apt/sources.list"
# apt drops privileges to _apt for downloads; it must be able to read and write these folders.
chmod -R a+rX "$work"
if id _apt >/dev/null 2>&1; then
    chown -R _apt "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
fi

apt_private=(
    -o "Dir::Etc::sourcelist=$work/apt/sources.list"
    -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache=$work/apt/cache"
    -o "APT::Get::List-Cleanup=0"
)
apt-get "${apt_private[@]}" -q update
exact=$(apt-cache "${apt_private[@]}" showsrc libsdl3 | awk -v v="$version" '$1 == "Version:" && index($2, v "+") == 1 { print $2; exit }')
[ -n "$exact" ] || { echo "build-sdl3: $suite has no libsdl3 $version" >&2; exit 1; }
(cd "$work/src" && apt-get "${apt_private[@]}" -q source --download-only "libsdl3=$exact")

dsc=$(ls "$work"/src/libsdl3_"$version"*.dsc | head -n 1)
# apt checked the downloads against the signed archive index; dpkg-source checks them
# against the .dsc and applies Debian's patches.
dpkg-source -x "$dsc" "$work/src/sdl3"

cmake -S "$work/src/sdl3" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_TESTS=OFF \
    -DSDL_WAYLAND=OFF -DSDL_KMSDRM=OFF -DSDL_VULKAN=OFF \
    -DSDL_X11=ON -DSDL_X11_XINPUT=ON -DSDL_X11_XRANDR=ON -DSDL_OFFSCREEN=ON -DSDL_DUMMYVIDEO=ON \
    -DSDL_OPENGL=ON -DSDL_OPENGLES=ON \
    -DSDL_ALSA=ON -DSDL_PIPEWIRE=ON -DSDL_PULSEAUDIO=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=ON \
    -DSDL_HIDAPI=ON -DSDL_HIDAPI_JOYSTICK=ON -DSDL_LIBUDEV=ON
cmake --build "$work/build" -j "$(nproc)"

# Stage the install and swap it in whole, so a failed build never leaves half a prefix.
rm -rf "$work/stage"
DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
echo "$want" > "$work/stage$prefix/.zarvolt-stamp"
rm -rf "$prefix.old"
if [ -e "$prefix" ]; then mv "$prefix" "$prefix.old"; fi
mkdir -p "$(dirname "$prefix")"
mv "$work/stage$prefix" "$prefix"
rm -rf "$prefix.old" "$work"
echo "build-sdl3: installed SDL3 $version into $prefix"
