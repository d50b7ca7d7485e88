"""An independent ICE peer (Debian's python3-aioice) driven over standard input and
output by the interop test. It prints its credentials and candidates, reads the
test agent's, connects, echoes every datagram it receives, and stops on "close".

Out: "ufrag U", "pwd P", "candidate LINE" (one per candidate), "gathered",
     "connected" or "failed", "echoed N".
In:  "ufrag U", "pwd P", "candidate LINE" (with or without "a=candidate:"), "end".
"""
import argparse
import asyncio
import sys

import aioice
import aioice.ice
from aioice import Candidate


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--controlling", type=int, required=True)
    args = parser.parse_args()

    # aioice leaves loopback out of its host candidates; the test runs on loopback only.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
    connection = aioice.Connection(ice_controlling=bool(args.controlling), components=1, use_ipv6=False)
    await connection.gather_candidates()
    say("ufrag " + connection.local_username)
    say("pwd " + connection.local_password)
    for candidate in connection.local_candidates:
        say("candidate candidate:" + candidate.to_sdp())
    say("gathered")

    loop = asyncio.get_running_loop()
    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).strip()
        if not line or line == "end":
            break
        key, _, value = line.partition(" ")
        if key == "ufrag":
            connection.remote_username = value
        elif key == "pwd":
            connection.remote_password = value
        elif key == "candidate":
            for prefix in ("a=", "candidate:"):
                if value.startswith(prefix):
                    value = value[len(prefix):]
            await connection.add_remote_candidate(Candidate.from_sdp(value))
    await connection.add_remote_candidate(None)

    try:
        await asyncio.wait_for(connection.connect(), timeout=20)
    except Exception as error:  # noqa: BLE001 - any failure is reported to the test
        say("failed " + str(error))
        return
    say("connected")

    async def echo():
        count = 0
        while True:
            data = await connection.recv()
            await connection.send(data)
            count += 1
            say("echoed %d" % count)

    echo_task = asyncio.ensure_future(echo())
    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).strip()
        if not line or line == "close":
            break
    echo_task.cancel()
    await connection.close()


asyncio.run(main())
