#!/usr/bin/env python3
# The page in a real browser: Debian's Chromium, headless, driven through chromedriver's WebDriver
# protocol, loads the real program's page with the token. A screenshot shows the live picture (the
# demo's backdrop where the picture is), an alarm's clip plays in the page's player (its time
# advances) and the alarms' snapshots show beside their lines; on a blinking picture the page's lamp
# follows the watch's within 1 s both ways.
#   web_browser_test.py PLINDOCAM MAKEASSETS
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_common import Program, fail, free_port  # noqa: E402

BACKDROP = (180, 60, 30)  # the demo's, red green blue
BLINK = ("videotestsrc is-live=true pattern=blink ! "
         "video/x-raw,format=BGR,width=640,height=480,framerate=1/1")


def png_pixels(data):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG that is not interlaced."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b = previous[x]
            c = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        previous = line
    return width, height, rows


class Browser:
    """Chromium through chromedriver, over plain HTTP."""

    def __init__(self, tmp):
        for tool in ("chromedriver", "chromium"):
            if not shutil.which(tool):
                fail("%s is not installed (scripts/test-packages.txt: chromium, chromium-driver)" % tool)
        self.port = free_port()
        self.log = open(os.path.join(tmp, "chromedriver.log"), "w")
        # A group of its own: the browser it starts goes with it at the end, whatever state it is in.
        self.driver = subprocess.Popen(["chromedriver", "--port=%d" % self.port], stdout=self.log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self.open(tmp)
        except BaseException:
            self.end()
            raise

    def open(self, tmp):
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        else:
            fail("chromedriver did not start")
        options = {"binary": shutil.which("chromium"),
                   "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000",
                            "--autoplay-policy=no-user-gesture-required", "--force-device-scale-factor=1",
                            "--user-data-dir=" + os.path.join(tmp, "chromium")]}
        answer = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": options}}})
        self.session = answer["sessionId"]

    def call(self, method, path, body=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), method=method,
                                         data=json.dumps(body).encode() if body is not None else None,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            fail("WebDriver %s %s: %s" % (method, path, e.read()[:500]))

    def go(self, url):
        self.call("POST", "/session/%s/url" % self.session, {"url": url})

    def run(self, script, *args):
        return self.call("POST", "/session/%s/execute/sync" % self.session, {"script": script, "args": list(args)})

    def screenshot(self):
        return base64.b64decode(self.call("GET", "/session/%s/screenshot" % self.session))

    def end(self):
        try:
            os.killpg(self.driver.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.driver.wait(10)


def wait_for(what, check, seconds, program):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    fail(what, program)


program = Program(sys.argv[1], sys.argv[2],
                  "[settings]\ncollision=1\ndrempel3=45\n[alarm]\ngap=0\nsnap=1\n[record]\nclips=1\nbefore=1\nafter=1")
browser = None
try:
    browser = Browser(program.tmp)
    browser.go("http://127.0.0.1:%d/?token=%s" % (program.port, program.token))
    wait_for("the page shows no live picture",
             lambda: browser.run("return document.getElementById('live').naturalWidth") == 640, 15, program)
    time.sleep(0.5)

    # The screenshot: where the picture is, mostly the demo's backdrop.
    box = browser.run("const r = document.getElementById('live').getBoundingClientRect();"
                      "return [r.left, r.top, r.width, r.height];")
    width, height, rows = png_pixels(browser.screenshot())
    left, top, w, h = (int(round(v)) for v in box)
    if w != 640 or h != 480:
        fail("the live picture is shown at %d x %d, not 1:1" % (w, h), program)
    samples = [rows[y][x] for y in range(top, top + h, 8) for x in range(left, left + w, 8)]
    near = sum(1 for p in samples if all(abs(p[i] - BACKDROP[i]) <= 40 for i in range(3)))
    if near < 0.5 * len(samples):
        fail("only %d of %d pixels of the live picture are the demo's backdrop" % (near, len(samples)), program)

    # A clip: the alarm's, once saved, played in the page's player.
    wait_for("no clip was saved", lambda: os.path.exists(os.path.join(program.work, "events.csv"))
             and ",clip saved," in open(os.path.join(program.work, "events.csv")).read(), 40, program)
    wait_for("the page lists no clip", lambda: browser.run(
        "const b = [...document.querySelectorAll('button.play')]; if (!b.length) return false;"
        "b[b.length - 1].click(); return true;"), 10, program)
    start = wait_for("the clip does not play", lambda: browser.run(
        "const v = document.getElementById('player'); return v.error ? 'error ' + v.error.code :"
        " (v.currentTime > 0.2 ? v.currentTime : false)"), 20, program)
    if isinstance(start, str):
        fail("the player says %s for %s" % (start, browser.run("return document.getElementById('player').src")),
             program)
    time.sleep(0.5)
    later = browser.run("return document.getElementById('player').currentTime")
    if not later > start:
        fail("the clip's time does not advance (%.2f, then %.2f)" % (start, later), program)
    # The alarms' snapshots beside their lines, from /files/.
    wait_for("the page shows no snapshot", lambda: browser.run(
        "return [...document.querySelectorAll('#events img')].some(i => i.naturalWidth == 640)"), 10, program)
    program.end()

    # The lamp, on a picture that is white (every wall touched) for a second, then black.
    program = Program(sys.argv[1], sys.argv[2], "[settings]\ncollision=1\ndrempel3=0\n[alarm]\ngap=0",
                      source=BLINK)
    browser.go("http://127.0.0.1:%d/?token=%s" % (program.port, program.token))
    # The lamp: each steady change of the watch's lamp (steady for 0.5 s) reaches the page within 1 s.
    def page_lamp():
        return browser.run("return document.getElementById('lamp').dataset.lamp || ''")

    def watch_lamp():
        return json.loads(program.body("/api/status"))["lamp"]

    # Both lamps are looked at every 50 ms; for each change of the watch's lamp, the first look at
    # which the page's shows the same.
    seen = {}
    changes, latencies = [], []  # [time of the change, lamp, time the page first showed it]
    last = watch_lamp()
    end = time.monotonic() + 40
    while time.monotonic() < end and not ("red" in seen and "lime" in seen):
        now, shown, at = watch_lamp(), page_lamp(), time.monotonic()
        if now != last:
            changes.append([at, now, None])
            last = now
        for change in changes:
            if change[2] is None and shown == change[1]:
                change[2] = at
        while changes:
            t0, lamp, followed = changes[0]
            if len(changes) > 1 and changes[1][0] - t0 < 0.5:
                changes.pop(0)  # a flicker, no steady change
                continue
            if at - t0 < 0.5:
                break
            if followed is not None and followed - t0 <= 1.0:
                seen[lamp] = True
                latencies.append(followed - t0)
                changes.pop(0)
            elif at - t0 > 1.0:
                fail("the watch's lamp turned %s and the page's had not after 1 s" % lamp, program)
            else:
                break
        time.sleep(0.05)
    if not ("red" in seen and "lime" in seen):
        fail("the lamp did not turn both red and lime steadily in 40 s (%s)" % sorted(seen), program)

    print("web browser: the live picture is the demo's (%d of %d pixels), the clip plays (%.2f s, then "
          "%.2f s), the page's lamp followed in %.2f..%.2f s"
          % (near, len(samples), start, later, min(latencies), max(latencies)))
finally:
    if browser:
        browser.end()
    program.end()
