#!/usr/bin/env bash
# Builds SDL3 from Debian's source package of the next release and installs it into
# /opt/sdl3. bookworm has no SDL3; trixie's binary packages need a newer libc, so only
# the source is taken, through a private apt configuration that leaves the system's alone.
# The download and the build run as an ordinary user (when started as root, as
# $SDL3_BUILD_USER, `nobody` unless set); root only moves the finished files into place.
set -euo pipefail

version=3.2.10
suite=trixie
prefix=${SDL3_PREFIX:-/opt/sdl3}
stamp="$prefix/.zarvolt-stamp"
want="libsdl3 $version $suite"

# Fetches, builds and installs into $work/stage, as whoever runs it (never root). The
# archive's address comes from the system's own apt sources, never from this script.
stage() {
    local work=$1
    # shellcheck source=lib/debian-source.sh
    . "$work/debian-source.sh"
    debian_fetch_source "$work" "$suite" libsdl3 "$version" "$work/src/sdl3"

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
    DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
    echo "$want" > "$work/stage$prefix/.zarvolt-stamp"
}

if [ "${1:-}" = "--stage" ]; then
    stage "$2"
    exit 0
fi
# shellcheck source=lib/staged-install.sh
. "$(dirname "$0")/lib/staged-install.sh"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

echo "build-sdl3: building SDL3 $version from $suite's source package"
work=$(mktemp -d "${TMPDIR:-/tmp}/zarvolt-sdl3.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Copies of this script and its helpers the build user can read wherever the checkout lives.
cp "$0" "$work/build-sdl3.sh"
cp "$(dirname "$0")/lib/debian-source.sh" "$work/debian-source.sh"
build_unprivileged "${SDL3_BUILD_USER:-nobody}" "$work" bash "$work/build-sdl3.sh" --stage "$work"
install_staged "$work" "$prefix"
echo "build-sdl3: installed SDL3 $version into $prefix"
