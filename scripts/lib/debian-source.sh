# Fetching Debian source packages through a private apt configuration that leaves the
# system's own alone. Sourced by the build scripts; defines functions only.

# The archive's address comes from the system's own apt sources, never from a script.
debian_archive_uri() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '
            /^URIs:/ { u = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") { print u; exit } }
        ' /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
    fi
    [ -n "$uri" ] || { echo "debian-source: no bookworm archive found in the apt sources" >&2; return 1; }
    echo "$uri"
}

# debian_fetch_source WORK SUITE PACKAGE VERSION DEST
# Downloads the source package PACKAGE whose version starts with VERSION from SUITE and
# unpacks it, with Debian's patches applied, into DEST. WORK holds the private apt state
# and the downloads.
debian_fetch_source() {
    local top=$1 suite=$2 package=$3 version=$4 dest=$5
    local work="$top/apt-$suite" uri
    uri=$(debian_archive_uri)
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
        "$uri" "$suite" > "$work/apt/sources.list"
    # apt drops privileges to _apt for downloads; it must be able to read and write these folders.
    chmod -R a+rX "$work"
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown -R _apt "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
    fi
    local apt_private=(
        -o "Dir::Etc::sourcelist=$work/apt/sources.list"
        -o "Dir::Etc::sourceparts=-"
        -o "Dir::State::Lists=$work/apt/lists"
        -o "Dir::Cache=$work/apt/cache"
        -o "APT::Get::List-Cleanup=0"
    )
    if [ ! -f "$work/apt/updated" ]; then
        apt-get "${apt_private[@]}" -q update
        touch "$work/apt/updated"
    fi
    local exact
    exact=$(apt-cache "${apt_private[@]}" showsrc "$package" |
        awk -v v="$version" '$1 == "Version:" && (index($2, v "+") == 1 || index($2, v "-") == 1 || $2 == v) { print $2; exit }')
    [ -n "$exact" ] || { echo "debian-source: $suite has no $package $version" >&2; return 1; }
    (cd "$work/src" && apt-get "${apt_private[@]}" -q source --download-only "$package=$exact")
    local upstream=${exact#*:}
    upstream=${upstream%-*}
    local dsc
    dsc=$(ls "$work/src/${package}_${upstream}"*.dsc | head -n 1)
    # apt checked the downloads against the signed archive index; dpkg-source checks them
    # against the .dsc and applies Debian's patches.
    mkdir -p "$(dirname "$dest")" # dpkg-source copies the tarballs beside the tree it unpacks
    dpkg-source -x "$dsc" "$dest"
}
