#!/usr/bin/env bash
# Installs what is missing, builds the game and plays a local match: a host on this
# machine on free ports and a client window connected to it. The host stops when the
# window closes. Arguments go to the client (for example --name Ann).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh play
cmake --preset default -DZARVOLT_TESTS=OFF >/dev/null
cmake --build --preset default -j "$(nproc)" --target zarvolt zarvolt-host

host=build/default/host/zarvolt-host
client=build/default/client/zarvolt

# The host picks free ports and says "listening on ws://HOST:PORT/ws" once it listens.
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

port=""
for _ in $(seq 100); do
    port=$(sed -n 's|^listening on wss\?://.*:\([0-9][0-9]*\)/ws$|\1|p' "$out" | head -n 1)
    [ -n "$port" ] && break
    if ! kill -0 "$host_pid" 2>/dev/null; then
        echo "play: the host stopped before it listened:" >&2
        cat "$out" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "play: the host did not say where it listens within 10 s" >&2
    exit 1
fi

echo "play: host $host_pid on port $port; it stops when this window closes. A second player joins with"
echo "play:   $client --server ws://127.0.0.1:$port/ws            (another terminal)"
echo "play:   zarvolt --server ws://THIS_MACHINE_LAN_ADDRESS:$port/ws    (another machine on the LAN)"
"$client" --server "ws://127.0.0.1:$port/ws" "$@"
