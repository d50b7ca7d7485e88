#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine: the packages listed in
# scripts/deps/*.list and SDL3, built from source. Safe to run again; quick when all is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

wanted_packages() {
    cat "$here"/deps/*.list | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u
}

missing_packages() {
    local pkg
    for pkg in $(wanted_packages); do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$pkg"
        fi
    done
}

missing=$(missing_packages)
if [ -n "$missing" ]; then
    echo "setup: installing $(echo $missing | wc -w) packages: $(echo $missing)"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get -o DPkg::Lock::Timeout=600 update -q
    # shellcheck disable=SC2086
    as_root apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $missing
fi

as_root "$here/build-sdl3.sh"
