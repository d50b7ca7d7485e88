"""Runs headless Chromium (Debian's package) as a client of the game's signaling
protocol: serves chromium_page.html on loopback, starts the browser on it, waits
for the page to post its outcome, stops the browser and prints the outcome as one
JSON line. Exits 0 only when the page reports "ok".

  chromium_client.py --url ws://127.0.0.1:PORT/ [--count N] [--size BYTES] [--timeout S] [--burst]
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chromium_page.html")
MAX_RESULT_BYTES = 65536  # the page posts a few hundred bytes
STOP_GRACE_S = 5.0        # for the browser to exit after SIGTERM before SIGKILL
PAGE_MARGIN_S = 15.0      # of the timeout, for the browser to start and the page to post

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu",
    "--disable-features=WebRtcHideLocalIpsWithMdns", "--allow-loopback-in-peer-connection",
    "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
    "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
]


class Outcome:
    def __init__(self):
        self.done = threading.Event()
        self.value = None


def handler_for(outcome):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.split("?")[0] != "/page.html":
                self.send_error(404)
                return
            with open(PAGE, "rb") as page:
                body = page.read()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if self.path != "/result" or not 0 < length <= MAX_RESULT_BYTES:
                self.send_error(400)
                return
            try:
                value = json.loads(self.rfile.read(length))
            except ValueError:
                value = {"result": "unreadable"}
            self.send_response(204)
            self.end_headers()
            if not outcome.done.is_set():
                outcome.value = value
                outcome.done.set()

        def log_message(self, *_):
            pass

    return Handler


def stop_browser(browser):
    # The browser runs its helpers in its own process group: stop that group.
    if browser.poll() is None:
        os.killpg(browser.pid, signal.SIGTERM)
        try:
            browser.wait(timeout=STOP_GRACE_S)
        except subprocess.TimeoutExpired:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--count", type=int, default=50)
    parser.add_argument("--size", type=int, default=64)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--burst", action="store_true", help="send everything at once instead of round by round")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()

    outcome = Outcome()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(outcome))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The page stops waiting before we do, so a stalled run still reports how far it got.
    budget_ms = max(1000, int((args.timeout - PAGE_MARGIN_S) * 1000))
    page_url = "http://127.0.0.1:%d/page.html#ws=%s&count=%d&size=%d&burst=%d&budget=%d" % (
        server.server_address[1], args.url, args.count, args.size, args.burst, budget_ms)

    profile = tempfile.mkdtemp(prefix="interop-chromium-")
    browser = subprocess.Popen([args.chromium, *CHROMIUM_FLAGS, "--user-data-dir=" + profile, page_url],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        if not outcome.done.wait(timeout=args.timeout):
            outcome.value = {"result": "timeout", "browser_exit": browser.poll()}
    finally:
        stop_browser(browser)
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(outcome.value), flush=True)
    return 0 if outcome.value.get("result") == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
