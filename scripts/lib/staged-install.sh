# Building as an ordinary user into a staging folder, then moving the finished tree into
# its prefix as root. Sourced by the build scripts; defines functions only.

# build_unprivileged BUILDER WORK COMMAND...
# Runs COMMAND in WORK as an ordinary user: as BUILDER, who is given WORK, when this runs
# as root; as the caller otherwise.
build_unprivileged() {
    local builder=$1 work=$2
    shift 2
    if [ "$(id -u)" -eq 0 ]; then
        chown -R "$builder:" "$work"
        (cd "$work" && setpriv --reuid="$builder" --regid="$(id -g "$builder")" --clear-groups \
            env HOME="$work" "$@")
    else
        (cd "$work" && "$@")
    fi
}

# install_staged WORK PREFIX
# Swaps WORK/stage/PREFIX in for PREFIX whole, owned by root, so a failed build never
# leaves half a prefix.
install_staged() {
    local work=$1 prefix=$2 as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" chown -R root:root "$work/stage$prefix"
    "${as_root[@]}" rm -rf "$prefix.old"
    if [ -e "$prefix" ]; then "${as_root[@]}" mv "$prefix" "$prefix.old"; fi
    "${as_root[@]}" mkdir -p "$(dirname "$prefix")"
    "${as_root[@]}" mv "$work/stage$prefix" "$prefix"
    "${as_root[@]}" rm -rf "$prefix.old"
}
