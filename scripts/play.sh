#!/usr/bin/env bash
# Installs what is missing, builds the game and plays a local match: a host on this
# machine and a client window connected to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

host=build/default/host/zarvolt-host
client=build/default/client/zarvolt
if [ ! -x "$host" ] || [ ! -x "$client" ]; then
    echo "play: the game client and host program are not built yet; the libraries and tests are."
    exit 0
fi
port=${ZARVOLT_PORT:-8443}
"$host" --port "$port" &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true' EXIT
"$client" --server "ws://127.0.0.1:$port/ws" "$@"
