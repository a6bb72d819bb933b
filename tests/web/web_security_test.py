#!/usr/bin/env python3
# The web view of the real program refuses what it must: requests without the token or with a wrong
# one, paths out of the working folder (plain, percent-encoded, absolute, through a link), names the
# program did not write, a header of 1 MB, and 1,000 connections left idle. Nothing from outside the
# working folder is served, and the watch goes on throughout.
#   web_security_test.py PLINDOCAM MAKEASSETS
import json
import os
import socket
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_common import Program, fail  # noqa: E402

program = Program(sys.argv[1], sys.argv[2], "[settings]\ncollision=1\ndrempel3=0\nstart=1\n")
try:
    secret = b"[web]"  # what plindocam.ini, one folder up, holds
    outside = os.path.join(program.tmp, "outside.csv")
    with open(outside, "w") as f:
        f.write("[web] outside the working folder\n")
    os.symlink(outside, os.path.join(program.work, "run-77.csv"))
    os.symlink(program.ini, os.path.join(program.work, "runs.csv"))

    def request(path, auth=True, extra=""):
        token = ("Authorization: Bearer %s\r\n" % program.token) if auth else ""
        return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s%sConnection: close\r\n\r\n"
                % (path, token, extra)).encode()

    t = program.token
    cases = [
        # what, the request, the answers that refuse it (0: closed without one)
        ("no token", request("/api/status", auth=False), {401}),
        ("no token for a file", request("/files/events.csv", auth=False), {401}),
        ("a wrong token", request("/api/status", auth=False, extra="Authorization: Bearer %s%s\r\n" % ("y" if t[0] == "x" else "x", t[1:])),
         {401}),
        ("a wrong token in the query", request("/?token=" + t[:-1], auth=False), {401}),
        ("a wrong token in the cookie", request("/", auth=False, extra="Cookie: plindocam_token=%sx\r\n" % t),
         {401}),
        ("a token one character short", request("/api/status", auth=False, extra="Authorization: Bearer %s\r\n"
                                                 % t[:-1]), {401}),
        ("../ out of the folder", request("/files/../plindocam.ini"), {400, 404}),
        ("%2e%2e%2f out of the folder", request("/files/%2e%2e%2fplindocam.ini"), {400, 404}),
        ("..%2f out of the folder", request("/files/..%2f..%2fbin%2fplindocam.ini"), {400, 404}),
        ("an absolute path", request("/files//etc/passwd"), {400, 404}),
        ("an absolute path encoded", request("/files/%2fetc%2fpasswd"), {400, 404}),
        ("a link in the folder pointing out", request("/files/run-77.csv"), {404}),
        ("a link with a name of the program's", request("/files/runs.csv"), {404}),
        ("a name the program did not write", request("/files/maze24.bmp"), {404}),
        ("the settings by name", request("/files/plindocam.ini"), {404}),
        ("the token by name", request("/files/plindocam.token"), {404}),
        ("a header of 1 MB", request("/api/status", extra="X-Big: %s\r\n" % ("a" * (1 << 20))), {0, 400, 413, 431}),
        ("a request line of 1 MB", request("/files/" + "a" * (1 << 20)), {0, 400, 404, 414}),
    ]
    for what, raw, refused in cases:
        code, data = program.raw(raw)
        if code not in refused:
            fail("%s: answered %d, not one of %s" % (what, code, sorted(refused)), program)
        if secret in data.split(b"\r\n\r\n", 1)[-1] or b"root:" in data:
            fail("%s: served something from outside the working folder" % what, program)
        if not program.alive():
            fail("%s: the program ended" % what, program)

    # What it should serve, it serves; the cookie a page load with ?token= sets opens the rest.
    for _ in range(100):
        if os.path.exists(os.path.join(program.work, "events.csv")):
            break
        time.sleep(0.1)
    if not program.body("/files/events.csv").startswith(b"time,event,"):
        fail("events.csv is not served", program)
    # The events as JSON, after a time as events.csv writes it (its + sent as the query's %2B or as is).
    for _ in range(100):
        events = json.loads(program.body("/api/events"))
        if {"run start", "alarm"} <= {e["event"] for e in events}:
            break
        time.sleep(0.1)
    else:
        fail("/api/events has not the run's start and an alarm: %r" % events[:2], program)
    first = events[0]["time"]
    for since in (urllib.parse.quote(first, safe=""), first):
        later = json.loads(program.body("/api/events?since=" + since))
        after = {e["seq"] for e in events if e["time"] > first}
        if any(e["time"] <= first for e in later) or not after <= {e["seq"] for e in later}:
            fail("/api/events?since=%s gives %r" % (since, later[:2]), program)
    if program.get("/api/events?since=yesterday")[0] != 400:
        fail("a since that is no time is not refused", program)
    # Without [web] control the control is refused.
    for path in ("/api/grab", "/api/run"):
        code = program.raw(("POST %s HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nContent-Length: 5\r\n"
                            "Connection: close\r\n\r\nstart" % (path, t)).encode())[0]
        if code != 403:
            fail("POST %s without control answered %d" % (path, code), program)

    code, data = program.raw(request("/?token=" + t, auth=False))
    cookie = [line for line in data.split(b"\r\n") if line.lower().startswith(b"set-cookie:")]
    if code != 200 or not cookie or b"HttpOnly" not in cookie[0]:
        fail("the page with ?token= sets no cookie (%d)" % code, program)
    value = cookie[0].split(b":", 1)[1].split(b";")[0].strip().decode()
    if program.raw(request("/api/status", auth=False, extra="Cookie: other=1; %s\r\n" % value))[0] != 200:
        fail("the cookie does not open the status", program)

    # 1,000 connections opened and left idle: the watch goes on, and once they are gone the view
    # answers again.
    before = program.frame_rate(1, 1.0)
    idle = []
    for _ in range(1000):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", program.port))
        except BlockingIOError:
            pass
        idle.append(s)
    during = program.frame_rate(1, 2.0)
    if not program.alive():
        fail("the program ended under 1,000 idle connections", program)
    if during < 0.8 * before:
        fail("the watch slowed under 1,000 idle connections: %.1f frames a second, %.1f before"
             % (during, before), program)
    for s in idle:
        s.close()
    start = time.monotonic()
    while program.status_code("/api/status") != 200:
        if time.monotonic() - start > 15:
            fail("the web view does not answer after the idle connections closed", program)
        time.sleep(0.2)
    print("web security: %d cases refused; 1,000 idle connections: %.1f frames a second (%.1f before), "
          "answering again %.1f s after they closed" % (len(cases), during, before, time.monotonic() - start))
finally:
    program.end()
