#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine. Safe to run again; quick when
# all is there.
#   scripts/setup.sh play   what building and playing needs: scripts/deps/*.list, and SDL3
#                           and MbedTLS built from source
#   scripts/setup.sh test   that, and what the tests add: scripts/deps/test/*.list (the default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=${1:-test}

case "$profile" in
play) lists=("$here"/deps/*.list) ;;
test) lists=("$here"/deps/*.list "$here"/deps/test/*.list) ;;
*)
    echo "usage: scripts/setup.sh [play|test]" >&2
    exit 2
    ;;
esac

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

wanted_packages() {
    cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing_packages() {
    local pkg
    for pkg in $(wanted_packages); do
        installed "$pkg" || echo "$pkg"
    done
}

# Packages with a service (coturn) must not start it while they install: a policy that
# refuses every start, unless the system already has a policy of its own.
install_without_starting_services() {
    local policy=/usr/sbin/policy-rc.d
    local own_policy=""
    if [ ! -e "$policy" ]; then
        as_root sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
        own_policy=$policy
    fi
    local status=0
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "$@" || status=$?
    if [ -n "$own_policy" ]; then
        as_root rm -f "$own_policy"
    fi
    return "$status"
}

# The tests start a TURN server of their own on loopback; the system's must stay off.
disable_turn_service() {
    installed coturn || return 0
    if command -v systemctl >/dev/null && systemctl is-enabled --quiet coturn 2>/dev/null; then
        as_root systemctl disable --quiet coturn
    elif [ -x /usr/sbin/update-rc.d ] && ls /etc/rc[2-5].d/S*coturn >/dev/null 2>&1; then
        as_root update-rc.d coturn disable >/dev/null
    fi
}

missing=$(missing_packages)
if [ -n "$missing" ]; then
    echo "setup: installing $(echo $missing | wc -w) packages: $(echo $missing)"
    as_root apt-get -o DPkg::Lock::Timeout=600 update -q
    # shellcheck disable=SC2086
    install_without_starting_services $missing
fi
disable_turn_service

"$here/build-sdl3.sh"
"$here/build-mbedtls.sh"
