#!/usr/bin/env bash
# Builds MbedTLS from bookworm's source package, configured as Debian's own package but with
# the formally verified x25519 from its 3rdparty/everest turned on (five to eight times faster
# than the generic bignum code Debian's build uses; the DTLS handshake does four of them), and
# installs static, position-independent libraries into /opt/zarvolt-mbedtls.
# Skipped when the prefix's stamp names this upstream version and these options. The download
# and the build run as an ordinary user (when started as root, as $MBEDTLS_BUILD_USER, `nobody`
# unless set); root only moves the finished files into place.
set -euo pipefail

version=2.28.3
suite=bookworm
prefix=${MBEDTLS_PREFIX:-/opt/zarvolt-mbedtls}
stamp="$prefix/.zarvolt-stamp"
# On top of Debian's configuration. Everest works only with the new ECDH context.
config_changes=("set MBEDTLS_ECDH_VARIANT_EVEREST_ENABLED" "unset MBEDTLS_ECDH_LEGACY_CONTEXT")
cmake_options=(-DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF)
options="Debian's configuration, ${config_changes[*]}, ${cmake_options[*]}"

# The lines of debian/rules that change the configuration: `scripts/config.py set NAME`.
debian_config_changes() {
    awk '$1 == "scripts/config.py" && NF == 3 && ($2 == "set" || $2 == "unset") && $3 ~ /^MBEDTLS_[A-Z0-9_]+$/ {
        print $2, $3 }' "$1/debian/rules"
}

# The #define lines of a config.h, sorted, to compare two of them.
config_defines() {
    grep -E '^[[:space:]]*#define[[:space:]]+MBEDTLS_' "$1" | sed -E 's/[[:space:]]+/ /g' | sort
}

# Fetches, builds and installs into $work/stage, as whoever runs it (never root). The
# archive's address comes from the system's own apt sources, never from this script.
stage() {
    local work=$1 src=$1/src/mbedtls change exact
    # shellcheck source=lib/debian-source.sh
    . "$work/debian-source.sh"
    debian_fetch_source "$work" "$suite" mbedtls "$version" "$src"
    exact=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)

    local debian_changes
    debian_changes=$(debian_config_changes "$src")
    [ -n "$debian_changes" ] || { echo "build-mbedtls: no configuration found in debian/rules" >&2; exit 1; }
    while read -r change; do
        # shellcheck disable=SC2086
        python3 "$src/scripts/config.py" -f "$src/include/mbedtls/config.h" $change
    done <<< "$debian_changes"
    # The system's headers of the same Debian version are the result of Debian's build: ours
    # must differ from them in our own changes only.
    local system_config=/usr/include/mbedtls/config.h
    if [ "$(dpkg-query -W -f='${Version}' libmbedtls-dev 2>/dev/null)" = "$exact" ] && [ -f "$system_config" ]; then
        if ! diff <(config_defines "$system_config") <(config_defines "$src/include/mbedtls/config.h"); then
            echo "build-mbedtls: the configuration differs from Debian's $exact" >&2
            exit 1
        fi
    fi
    for change in "${config_changes[@]}"; do
        # shellcheck disable=SC2086
        python3 "$src/scripts/config.py" -f "$src/include/mbedtls/config.h" $change
    done

    # Debian's compiler flags, as debhelper hands them to CMake (the preprocessor's with the C ones).
    local maint_options
    maint_options=$(sed -n -E 's/^export DEB_BUILD_MAINT_OPTIONS *= *//p' "$src/debian/rules")
    local cflags
    cflags="$(DEB_BUILD_MAINT_OPTIONS="$maint_options" dpkg-buildflags --get CFLAGS) $(DEB_BUILD_MAINT_OPTIONS="$maint_options" dpkg-buildflags --get CPPFLAGS)"
    cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$cflags" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DLIB_INSTALL_DIR=lib "${cmake_options[@]}" >/dev/null
    cmake --build "$work/build" -j "${BUILD_JOBS:-$(nproc)}" >/dev/null
    DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null

    # A header set without Everest's, or libraries without it, would build the slow x25519.
    local installed="$work/stage$prefix"
    grep -q '#include "everest/everest.h"' "$installed/include/mbedtls/ecdh.h"
    printf '#include <mbedtls/ecdh.h>\n#ifndef MBEDTLS_ECDH_VARIANT_EVEREST_ENABLED\n#error no Everest\n#endif\nint main(void) { mbedtls_ecdh_context c; mbedtls_ecdh_init(&c); int r = mbedtls_ecdh_setup(&c, MBEDTLS_ECP_DP_CURVE25519); r |= c.var != MBEDTLS_ECDH_VARIANT_EVEREST; mbedtls_ecdh_free(&c); return r; }\n' > "$work/check.c"
    cc -I"$installed/include" "$work/check.c" -o "$work/check" "$installed/lib/libmbedcrypto.a" -lpthread
    "$work/check" || { echo "build-mbedtls: x25519 does not use Everest" >&2; exit 1; }

    echo "mbedtls $exact $suite; $options" > "$installed/.zarvolt-stamp"
}

if [ "${1:-}" = "--stage" ]; then
    stage "$2"
    exit 0
fi
# shellcheck source=lib/staged-install.sh
. "$(dirname "$0")/lib/staged-install.sh"

# Any Debian revision of the version will do: the stamp names the one that was built.
if [ -f "$stamp" ]; then
    read -r name built rest < "$stamp" || true
    if [ "$name" = mbedtls ] && [[ $built == "$version"[-+]* ]] && [ "$rest" = "$suite; $options" ]; then
        exit 0
    fi
fi

echo "build-mbedtls: building MbedTLS $version from $suite's source package, with Everest's x25519"
work=$(mktemp -d "${TMPDIR:-/tmp}/zarvolt-mbedtls.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Copies of this script and its helpers the build user can read wherever the checkout lives.
cp "$0" "$work/build-mbedtls.sh"
cp "$(dirname "$0")/lib/debian-source.sh" "$work/debian-source.sh"
build_unprivileged "${MBEDTLS_BUILD_USER:-nobody}" "$work" env BUILD_JOBS="${BUILD_JOBS:-}" MBEDTLS_PREFIX="$prefix" \
    bash "$work/build-mbedtls.sh" --stage "$work"
install_staged "$work" "$prefix"
echo "build-mbedtls: installed $(cut -d';' -f1 "$prefix/.zarvolt-stamp") into $prefix"
