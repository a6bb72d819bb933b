#!/usr/bin/env python3
# The live picture over RTSP: GStreamer's rtspsrc, with the token as the password of user plindocam,
# receives at least 60 frames of the demo's picture; a wrong password is refused.
#   web_rtsp_test.py PLINDOCAM MAKEASSETS
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_common import Program, fail, free_port  # noqa: E402

BACKDROP = (180, 60, 30)  # the demo's, red green blue
FRAMES = 60
rtsp = free_port()
program = Program(sys.argv[1], sys.argv[2], "[settings]\ncollision=1\n[web]\nfps=30\nrtsp=%d" % rtsp)
try:
    url = "rtsp://127.0.0.1:%d/live" % rtsp
    frames = os.path.join(program.tmp, "frames.rgb")

    def receive(password, sink):
        return subprocess.run(
            ["gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "user-id=plindocam", "user-pw=" + password,
             "latency=0", "!", "rtph264depay", "!", "h264parse", "!", "avdec_h264", "!", "videoconvert", "!",
             "video/x-raw,format=RGB,width=640,height=480", "!", "identity",
             "eos-after=%d" % (FRAMES + 1), "!"] + sink,  # EOS in place of the buffer after the last
            capture_output=True, text=True, timeout=60)

    wrong = receive("x" + program.token[1:], ["fakesink"])
    if wrong.returncode == 0 or "Unauthorized" not in wrong.stdout + wrong.stderr:
        fail("a wrong password was not refused: %s" % (wrong.stdout + wrong.stderr)[-300:], program)
    right = receive(program.token, ["filesink", "location=" + frames])
    if right.returncode != 0:
        fail("rtspsrc did not receive %d frames: %s" % (FRAMES, (right.stdout + right.stderr)[-500:]), program)
    size = 640 * 480 * 3
    data = open(frames, "rb").read()
    if len(data) < FRAMES * size:
        fail("only %d whole frames came" % (len(data) // size), program)
    last = data[-size:]
    near = sum(1 for i in range(0, size, 3 * 97)
               if all(abs(last[i + c] - BACKDROP[c]) <= 40 for c in range(3)))
    total = len(range(0, size, 3 * 97))
    if near < 0.5 * total:
        fail("the frames are not the demo's picture: %d of %d pixels its backdrop" % (near, total), program)
    # The program ends at once with a client still watching.
    watcher = subprocess.Popen(["gst-launch-1.0", "-q", "rtspsrc", "location=" + url, "user-id=plindocam",
                                "user-pw=" + program.token, "!", "fakesink"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.5)
        started = time.monotonic()
        program.end()
        ended = time.monotonic() - started
    finally:
        watcher.kill()
        watcher.wait()
    if ended > 5:
        fail("the program took %.1f s to end with a client watching" % ended)
    print("web rtsp: %d frames received, the last the demo's picture (%d of %d pixels its backdrop); "
          "a wrong password refused; the end with a client watching took %.1f s" % (len(data) // size, near, total, ended))
finally:
    program.end()
