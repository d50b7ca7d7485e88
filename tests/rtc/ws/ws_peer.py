#!/usr/bin/python3
"""An independent WebSocket peer (python3-websockets) for the interop tests.

server [--cert FILE --key FILE]: listens on 127.0.0.1 (a free port), prints
    "PORT <n>", then echoes every message, with a few commands:
    "fragments" -> a text message sent in three fragments ("ab", "cd", "ef")
    "ping"      -> pings the client and sends "pong-received" once the pong is back
    "close"     -> closes with code 4000
    "huge <n>"  -> sends a binary message of n bytes
    When a connection ends it prints "CLOSED <code>" (the code the client sent).
client URL: talks to an echo server at URL and prints "PASS" or "FAIL <why>".
    Checks text, binary, large and fragmented echoes, ping/pong, that a message
    above 100000 bytes is refused with 1009, and a normal close.
"""
import asyncio
import ssl
import sys

import websockets


def say(line):
    print(line, flush=True)


async def serve_connection(ws, *_):
    try:
        async for message in ws:
            if message == "fragments":
                await ws.send(iter(["ab", "cd", "ef"]))
            elif message == "ping":
                waiter = await ws.ping(b"probe")
                await waiter
                await ws.send("pong-received")
            elif message == "close":
                await ws.close(code=4000, reason="asked to")
            elif isinstance(message, str) and message.startswith("huge "):
                await ws.send(b"\x5a" * int(message[5:]))
            else:
                await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    say("CLOSED %s" % ws.close_code)


async def run_server(cert, key):
    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    async with websockets.serve(serve_connection, "127.0.0.1", 0, ssl=context, max_size=4 << 20) as server:
        say("PORT %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


async def expect_echo(ws, message):
    await ws.send(message)
    reply = await asyncio.wait_for(ws.recv(), 10)
    if reply != message:
        raise AssertionError("echo of %r came back as %r" % (message[:40], reply[:40]))


async def run_client(url):
    async with websockets.connect(url, max_size=4 << 20, open_timeout=10) as ws:
        await expect_echo(ws, "hello")
        await expect_echo(ws, "grüße ✓")
        await expect_echo(ws, b"\x00\x01\x02\xff")
        await expect_echo(ws, b"")
        await expect_echo(ws, bytes(range(256)) * 300)
        await ws.send(iter([b"frag", b"mented", b"!"]))
        reply = await asyncio.wait_for(ws.recv(), 10)
        if reply != b"fragmented!":
            raise AssertionError("fragmented echo came back as %r" % reply)
        await asyncio.wait_for(await ws.ping(b"are you there"), 10)
        await ws.send(b"\x00" * 100001)
        try:
            await asyncio.wait_for(ws.recv(), 10)
            raise AssertionError("oversized message was accepted")
        except websockets.ConnectionClosed:
            pass
        if ws.close_code != 1009:
            raise AssertionError("oversized message closed with %s" % ws.close_code)
    async with websockets.connect(url, open_timeout=10) as ws:
        await expect_echo(ws, "again")
    # Leaving the block closed normally; a clean close raises nothing.


def main():
    mode = sys.argv[1]
    if mode == "server":
        cert = key = None
        if "--cert" in sys.argv:
            cert = sys.argv[sys.argv.index("--cert") + 1]
            key = sys.argv[sys.argv.index("--key") + 1]
        asyncio.run(run_server(cert, key))
    elif mode == "client":
        try:
            asyncio.run(run_client(sys.argv[2]))
            say("PASS")
        except Exception as error:  # any failure is reported to the test, which prints it
            say("FAIL %s: %s" % (type(error).__name__, error))
            sys.exit(1)


if __name__ == "__main__":
    main()
