"""An independent WebRTC peer (Debian's python3-aiortc) that speaks the game's
signaling protocol over a WebSocket (python3-websockets).

  host   --port P            signaling server; answers offers and echoes every
                             data-channel message on the channel it came on.
                             Prints "listening PORT" once the server runs.
  client --url URL [...]     opens "reliable" and "fast", offers, sends numbered
                             messages on both and checks the echoes. Prints one
                             JSON line and exits 0 only when every reliable
                             message came back intact and in order. With
                             --late-fast the first reliable message goes out
                             before "fast" exists.

Messages are channel byte, 32-bit little-endian sequence number, then filler
bytes derived from the number, the same layout as the net probe client's.
"""
import argparse
import asyncio
import json
import signal
import sys
import time

import aioice.ice
import websockets
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

HEADER_BYTES = 5
FAST_GRACE_S = 1.0  # for late "fast" echoes once every reliable one is back
LATE_FAST_DELAY_S = 0.3  # --late-fast: between the first reliable message and opening "fast"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def use_loopback_only():
    # aioice leaves loopback out of its host candidates; these runs have nothing else.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def payload(channel, seq, size):
    body = bytes([channel]) + seq.to_bytes(4, "little")
    return body + bytes((seq * 31 + i) & 0xFF for i in range(HEADER_BYTES, max(size, HEADER_BYTES)))


async def add_candidate(pc, head, body):
    """Handles "candidate MID\\nLINE"; the end-of-gathering form has no space."""
    mid = head[len("candidate "):].strip() or "0"
    line = body.strip()
    if line.startswith("a="):
        line = line[2:]
    if not line.startswith("candidate:"):
        return
    candidate = candidate_from_sdp(line[len("candidate:"):])
    candidate.sdpMid = mid
    await pc.addIceCandidate(candidate)


# ---- host -------------------------------------------------------------------

async def host_connection(ws, *_):
    pc = None
    try:
        async for text in ws:
            if not isinstance(text, str):
                continue
            if text == "ping":
                await ws.send("pong")
                continue
            head, lf, body = text.partition("\n")
            if not lf:
                continue
            if text.startswith("offer\n") and pc is None:
                pc = RTCPeerConnection()

                @pc.on("datachannel")
                def on_datachannel(channel):
                    @channel.on("message")
                    def on_message(message):
                        channel.send(message)

                await pc.setRemoteDescription(RTCSessionDescription(sdp=body, type="offer"))
                await pc.setLocalDescription(await pc.createAnswer())
                # aiortc gathers before it answers: the candidates are in the answer.
                await ws.send("answer\n" + pc.localDescription.sdp)
            elif text.startswith("candidate ") and pc is not None:
                await add_candidate(pc, head, body)
    except websockets.ConnectionClosed:
        pass
    finally:
        if pc is not None:
            await pc.close()


async def run_host(args):
    stop = asyncio.get_running_loop().create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    async with websockets.serve(host_connection, "127.0.0.1", args.port, max_size=None) as server:
        say("listening %d" % server.sockets[0].getsockname()[1])
        await stop
    return 0


# ---- client -----------------------------------------------------------------

class ChannelStats:
    def __init__(self, count):
        self.sent = 0
        self.received = 0
        self.corrupt = 0
        self.out_of_order = 0
        self.highest = -1
        self.sent_at = [0.0] * count
        self.seen = [False] * count
        self.rtt_ms = []

    def figures(self):
        rtt = sorted(self.rtt_ms)
        at = (lambda q: rtt[int(q * (len(rtt) - 1))]) if rtt else (lambda q: 0.0)
        missing = [i for i in range(self.sent) if not self.seen[i]]
        return {
            "sent": self.sent, "received": self.received, "corrupt": self.corrupt,
            "out_of_order": self.out_of_order, "missing": len(missing),
            # A lost message below the highest delivered one shows nothing waited for it.
            "delivered_past_a_gap": bool(missing) and missing[0] < self.highest,
            "rtt_ms": {"min": at(0), "median": at(0.5), "p95": at(0.95), "max": at(1)},
        }


class Client:
    def __init__(self, args):
        self.args = args
        self.stats = [ChannelStats(args.count), ChannelStats(args.count)]
        self.text_sent = 0
        self.text_echoes = 0
        self.text_corrupt = 0
        self.progress = asyncio.Event()

    def take(self, channel, message):
        if isinstance(message, str):
            expected = "text %d" % self.text_echoes
            self.text_echoes += 1
            if message != expected:
                self.text_corrupt += 1
            self.progress.set()
            return
        s = self.stats[channel]
        seq = int.from_bytes(message[1:5], "little") if len(message) >= HEADER_BYTES else -1
        if (seq < 0 or seq >= s.sent or s.seen[seq] or message[0] != channel
                or message != payload(channel, seq, self.args.size)):
            s.corrupt += 1
        else:
            if seq < s.highest:
                s.out_of_order += 1
            s.highest = max(s.highest, seq)
            s.seen[seq] = True
            s.received += 1
            s.rtt_ms.append((time.monotonic() - s.sent_at[seq]) * 1000.0)
        self.progress.set()

    async def wait_for(self, done, deadline):
        while not done() and time.monotonic() < deadline:
            self.progress.clear()
            try:
                await asyncio.wait_for(self.progress.wait(), timeout=max(0.0, deadline - time.monotonic()))
            except asyncio.TimeoutError:
                break

    def send(self, channels, seq):
        if self.args.text:
            # Text goes ahead of the round's binary message on the ordered channel, so
            # every text echo there is has arrived once the last binary echo is back.
            channels[0].send("text %d" % self.text_sent)
            self.text_sent += 1
        for index, channel in enumerate(channels):
            s = self.stats[index]
            s.sent_at[seq] = time.monotonic()
            channel.send(payload(index, seq, self.args.size))
            s.sent = seq + 1

    def report(self, result, setup_ms):
        say(json.dumps({
            "result": result, "count": self.args.count, "size": self.args.size, "setup_ms": setup_ms,
            "reliable": self.stats[0].figures(), "fast": self.stats[1].figures(),
            "text": {"sent": self.text_sent, "echoed": self.text_echoes, "corrupt": self.text_corrupt},
        }))


async def signaling_reader(ws, pc, answered):
    async for text in ws:
        if not isinstance(text, str):
            continue
        if text == "ping":
            await ws.send("pong")
            continue
        head, lf, body = text.partition("\n")
        if text.startswith("answer\n"):
            await pc.setRemoteDescription(RTCSessionDescription(sdp=body, type="answer"))
            answered.set()
        elif text.startswith("candidate ") and lf:
            await answered.wait()
            await add_candidate(pc, head, body)


async def run_client(args):
    client = Client(args)
    start = time.monotonic()
    deadline = start + args.timeout
    pc = RTCPeerConnection()
    opened = [asyncio.Event(), asyncio.Event()]
    channels = [None, None]

    def open_channel(index):
        if index == 0:
            channel = pc.createDataChannel("reliable")
        else:
            channel = pc.createDataChannel("fast", ordered=False, maxRetransmits=0)
        channel.on("open", opened[index].set)
        channel.on("message", lambda message: client.take(index, message))
        channels[index] = channel

    open_channel(0)
    if not args.late_fast:
        open_channel(1)
    reader = None
    try:
        async with websockets.connect(args.url, max_size=None, open_timeout=args.timeout) as ws:
            answered = asyncio.Event()
            reader = asyncio.ensure_future(signaling_reader(ws, pc, answered))
            await pc.setLocalDescription(await pc.createOffer())
            await ws.send("offer\n" + pc.localDescription.sdp)
            reliable, fast = client.stats
            try:
                if args.late_fast:
                    # The first reliable message goes out the moment its channel opens,
                    # and "fast" only opens once the host has had time to take it.
                    await asyncio.wait_for(opened[0].wait(), timeout=max(0.1, deadline - time.monotonic()))
                    reliable.sent_at[0] = time.monotonic()
                    channels[0].send(payload(0, 0, args.size))
                    reliable.sent = 1
                    await asyncio.sleep(LATE_FAST_DELAY_S)
                    open_channel(1)
                await asyncio.wait_for(asyncio.gather(opened[0].wait(), opened[1].wait()),
                                       timeout=max(0.1, deadline - time.monotonic()))
            except asyncio.TimeoutError:
                client.report("timeout", (time.monotonic() - start) * 1000.0)
                return 1
            setup_ms = (time.monotonic() - start) * 1000.0
            for seq in range(args.count):
                if args.late_fast and seq == 0:
                    fast.sent_at[0] = time.monotonic()
                    channels[1].send(payload(1, 0, args.size))
                    fast.sent = 1
                else:
                    client.send(channels, seq)
                if not args.burst:
                    await client.wait_for(lambda: reliable.received + reliable.corrupt >= reliable.sent, deadline)
            await client.wait_for(lambda: reliable.received + reliable.corrupt >= reliable.sent, deadline)
            await client.wait_for(lambda: fast.received >= fast.sent, min(deadline, time.monotonic() + FAST_GRACE_S))
            ok = (reliable.received == args.count and reliable.corrupt == 0 and reliable.out_of_order == 0
                  and fast.corrupt == 0 and client.text_corrupt == 0)
            client.report("ok" if ok else "incomplete", setup_ms)
            return 0 if ok else 1
    except (OSError, websockets.WebSocketException, asyncio.TimeoutError) as error:
        say(json.dumps({"result": "signaling", "error": str(error)}))
        return 1
    finally:
        if reader is not None:
            reader.cancel()
        await pc.close()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    host = sub.add_parser("host")
    host.add_argument("--port", type=int, default=0)
    client = sub.add_parser("client")
    client.add_argument("--url", required=True)
    client.add_argument("--count", type=int, default=100)
    client.add_argument("--size", type=int, default=64)
    client.add_argument("--timeout", type=float, default=20.0)
    client.add_argument("--burst", action="store_true", help="send everything at once instead of round by round")
    client.add_argument("--text", action="store_true", help="also send text messages on the reliable channel")
    client.add_argument("--late-fast", action="store_true",
                        help="send the first reliable message as soon as that channel opens; open fast later")
    args = parser.parse_args()
    use_loopback_only()
    return asyncio.run(run_host(args) if args.mode == "host" else run_client(args))


if __name__ == "__main__":
    sys.exit(main())
