#!/usr/bin/env bash
# Cross-builds the Windows x86-64 dependencies with mingw-w64 into /opt/zarvolt-win64:
# SDL3 from Debian trixie's source package (the same release as scripts/build-sdl3.sh),
# MbedTLS, usrsctp, zlib and libpng (which the drawing tests read their reference frames
# with) from bookworm's, and GoogleTest from the system's own sources.
# Skipped when the prefix's stamp names these versions. The download and the build run as
# an ordinary user (when started as root, as $WIN64_BUILD_USER, `nobody` unless set); root
# only moves the finished files into place.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/debian-source.sh
. "$here/lib/debian-source.sh"
# shellcheck source=lib/staged-install.sh
. "$here/lib/staged-install.sh"

sdl3_version=3.2.10
mbedtls_version=2.28.3
usrsctp_version=0.9.5.0
zlib_version=1:1.2.13.dfsg
libpng_version=1.6.39
gtest_source=/usr/src/googletest
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
prefix=${WIN64_PREFIX:-/opt/zarvolt-win64}
stamp="$prefix/.zarvolt-stamp"
want="sdl3 $sdl3_version mbedtls $mbedtls_version usrsctp $usrsctp_version zlib $zlib_version libpng $libpng_version googletest $gtest_version"

# Fetches, builds and installs into $work/stage, as whoever runs it (never root).
stage() {
    local work=$1 toolchain=$2
    debian_fetch_source "$work" trixie libsdl3 "$sdl3_version" "$work/sdl3"
    debian_fetch_source "$work" bookworm mbedtls "$mbedtls_version" "$work/mbedtls"
    debian_fetch_source "$work" bookworm libusrsctp "$usrsctp_version" "$work/usrsctp"
    debian_fetch_source "$work" bookworm zlib "$zlib_version" "$work/zlib"
    debian_fetch_source "$work" bookworm libpng1.6 "$libpng_version" "$work/libpng"

    local stage="$work/stage$prefix"
    cross() {
        local name=$1 source=$2
        shift 2
        cmake -S "$source" -B "$work/build-$name" -G Ninja --toolchain "$toolchain" \
            -DZARVOLT_WIN64_PREFIX="$stage" -DCMAKE_PREFIX_PATH="$stage" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" >/dev/null
        cmake --build "$work/build-$name" -j "${BUILD_JOBS:-$(nproc)}" >/dev/null
        DESTDIR="$work/stage" cmake --install "$work/build-$name" >/dev/null
        echo "build-windows-deps: $name done"
    }

    # Debian's repacked SDL3 source has none of the prebuilt shader headers that the
    # Direct3D and Vulkan renderers and the GPU API need; OpenGL and software remain.
    cross sdl3 "$work/sdl3" \
        -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_TESTS=OFF \
        -DSDL_GPU=OFF -DSDL_RENDER_GPU=OFF -DSDL_RENDER_D3D=OFF -DSDL_RENDER_D3D11=OFF -DSDL_RENDER_D3D12=OFF \
        -DSDL_VULKAN=OFF -DSDL_RENDER_VULKAN=OFF -DSDL_OPENGL=ON -DSDL_OPENGLES=ON
    cross mbedtls "$work/mbedtls" \
        -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
        -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
    # mingw's headers have no BSD u_int types; usrsctp.h then takes them from <stdint.h>.
    # Every file that includes usrsctp.h needs the same definition.
    cross usrsctp "$work/usrsctp" \
        -Dsctp_werror=OFF -Dsctp_build_programs=OFF -Dsctp_build_shared_lib=OFF -Dsctp_debug=OFF \
        -DCMAKE_C_FLAGS='-DSCTP_STDINT_INCLUDE="<stdint.h>"'
    # Static only, so the test programs that read PNG files need no DLLs of their own. zlib's
    # DLL wants a resource file that Debian's source lacks: only its static library is built.
    cmake -S "$work/zlib" -B "$work/build-zlib" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/build-zlib" --target zlibstatic >/dev/null
    mkdir -p "$stage/include" "$stage/lib"
    cp "$work/zlib/zlib.h" "$work/build-zlib/zconf.h" "$stage/include/"
    cp "$work/build-zlib/libzlibstatic.a" "$stage/lib/libz.a"
    echo "build-windows-deps: zlib done"
    cross libpng "$work/libpng" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    cross googletest "$gtest_source" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    echo "$want" > "$stage/.zarvolt-stamp"
}

if [ "${1:-}" = "--stage" ]; then
    stage "$2" "$3"
    exit 0
fi

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    { echo "build-windows-deps: the mingw-w64 cross compilers are missing (scripts/deps/test/windows.list)" >&2; exit 1; }

echo "build-windows-deps: cross-building $want"
work=$(mktemp -d "${TMPDIR:-/tmp}/zarvolt-win64.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Copies of this script, its helpers and the toolchain file that the build user can read
# wherever the checkout lives.
mkdir -p "$work/tools/lib"
cp "$0" "$work/tools/build-windows-deps.sh"
cp "$here/lib/debian-source.sh" "$work/tools/lib/"
cp "$here/../cmake/mingw-w64-x86_64.cmake" "$work/tools/"
build_unprivileged "${WIN64_BUILD_USER:-nobody}" "$work" env BUILD_JOBS="${BUILD_JOBS:-}" \
    bash "$work/tools/build-windows-deps.sh" --stage "$work" "$work/tools/mingw-w64-x86_64.cmake"
install_staged "$work" "$prefix"
echo "build-windows-deps: installed into $prefix"
