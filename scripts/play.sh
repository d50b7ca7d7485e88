#!/usr/bin/env bash
# Installs what is missing, builds the game and plays a local match: a host on this
# machine on free ports, and the game client connected to it once the client is built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

host=build/default/host/zarvolt-host
client=build/default/client/zarvolt
if [ ! -x "$host" ]; then
    echo "play: the host program is not built; the libraries and tests are."
    exit 1
fi

# The host picks free ports and names its signaling port in its first output line.
out=$(mktemp)
"$host" --port 0 --ice-port 0 >"$out" &
host_pid=$!
cleanup() {
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
    rm -f "$out"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

url=""
for _ in $(seq 100); do
    url=$(sed -n 's/^listening on \(wss\?:\/\/[^ ]*\)$/\1/p' "$out" | head -n 1)
    [ -n "$url" ] && break
    if ! kill -0 "$host_pid" 2>/dev/null; then
        echo "play: the host stopped before it listened" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "play: the host did not say where it listens within 10 s" >&2
    exit 1
fi
echo "play: host $host_pid listening on $url"

if [ -x "$client" ]; then
    "$client" --server "$url" "$@"
else
    echo "play: the game client is not built yet; the host runs alone."
    echo "play: clients join at $url; press Ctrl+C here (or run: kill $host_pid) to stop it."
    wait "$host_pid"
fi
