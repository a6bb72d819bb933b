#!/usr/bin/env python3
# With [web] control=1, POST /api/grab saves the next frame as a snapshot and POST /api/run starts and
# ends a run, as Grab and Start/end do in the window.
#   web_control_test.py PLINDOCAM MAKEASSETS
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_common import Program, fail  # noqa: E402

program = Program(sys.argv[1], sys.argv[2], "[settings]\ncollision=1\n[web]\ncontrol=1")
try:
    def post(path, body):
        request = ("POST %s HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nContent-Length: %d\r\n"
                   "Connection: close\r\n\r\n%s" % (path, program.token, len(body), body))
        return program.raw(request.encode())[0]

    def wait_for(what, check):
        for _ in range(100):
            if check():
                return
            time.sleep(0.1)
        fail(what, program)

    def exists(name):
        return os.path.exists(os.path.join(program.work, name))

    wait_for("no frame came", lambda: json.loads(program.body("/api/status"))["fps"] > 0)
    if post("/api/grab", "") != 202:
        fail("POST /api/grab was not taken", program)
    wait_for("the grab saved no snapshot", lambda: exists("snap0.bmp"))
    if post("/api/run", "start") != 202:
        fail("POST /api/run start was not taken", program)
    wait_for("the run did not start", lambda: exists("run-1.csv"))
    time.sleep(0.5)
    if post("/api/run", "end") != 202:
        fail("POST /api/run end was not taken", program)
    wait_for("the run did not end", lambda: exists("runs.csv")
             and any(line.startswith("1,") for line in open(os.path.join(program.work, "runs.csv"))))
    if post("/api/run", "sideways") != 400:
        fail("a run word that is neither start nor end was taken", program)
    print("web control: a grab saved snap0.bmp, a run started and ended from the web")
finally:
    program.end()
