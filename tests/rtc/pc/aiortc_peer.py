"""An independent WebRTC peer (Debian's python3-aiortc) driven by the interop test
over standard input and output, one JSON object a line.

--role answer: waits for our offer, answers, adopts the channels we open and echoes
               every message back on the channel it came on.
--role offer:  opens "reliable" (ordered, reliable) and "fast" (unordered, no
               retransmission), offers, and on each channel's opening sends
               "hello <label>"; echoes what it receives.

In:  {"type": "offer"|"answer", "sdp": ...}, {"candidate": LINE, "mid": MID}, {"close": true}
Out: {"type": "offer"|"answer", "sdp": ...}, {"open": LABEL}, {"message": LABEL, "data": TEXT},
     {"state": STATE}
"""
import argparse
import asyncio
import json
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


def say(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def wire(channel):
    @channel.on("open")
    def on_open():
        say(open=channel.label)

    @channel.on("message")
    def on_message(message):
        text = message.decode() if isinstance(message, bytes) else message
        say(message=channel.label, data=text)
        channel.send(message)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", choices=["offer", "answer"], required=True)
    args = parser.parse_args()

    # aioice leaves loopback out of its host candidates; the test runs on loopback only.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
    pc = RTCPeerConnection()

    @pc.on("connectionstatechange")
    def on_state():
        say(state=pc.connectionState)

    @pc.on("datachannel")
    def on_datachannel(channel):
        wire(channel)
        if channel.readyState == "open":
            say(open=channel.label)

    if args.role == "offer":
        for channel in (pc.createDataChannel("reliable"),
                        pc.createDataChannel("fast", ordered=False, maxRetransmits=0)):
            wire(channel)

            @channel.on("open")
            def hello(channel=channel):
                channel.send("hello " + channel.label)

        await pc.setLocalDescription(await pc.createOffer())
        say(type="offer", sdp=pc.localDescription.sdp)

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        request = json.loads(line)
        if request.get("close"):
            break
        if "sdp" in request:
            await pc.setRemoteDescription(RTCSessionDescription(sdp=request["sdp"], type=request["type"]))
            if request["type"] == "offer":
                await pc.setLocalDescription(await pc.createAnswer())
                say(type="answer", sdp=pc.localDescription.sdp)
        elif request.get("candidate"):
            text = request["candidate"]
            text = text[2:] if text.startswith("a=") else text
            candidate = candidate_from_sdp(text.split(":", 1)[1])
            candidate.sdpMid = request.get("mid") or "0"
            candidate.sdpMLineIndex = 0
            await pc.addIceCandidate(candidate)
    await pc.close()


asyncio.run(main())
