#!/usr/bin/env python3
# The real program's live stream: a client gets at least 0.9 x [web] fps JPEG parts a second; 8
# clients watch at once and a ninth is refused with 503; a client that stops reading is dropped, and
# meanwhile the program shows at least 0.99 of the frames it shows with no client, in the same run.
#   web_stream_test.py PLINDOCAM MAKEASSETS
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_common import Program, count_parts, fail  # noqa: E402

FPS = 10
program = Program(sys.argv[1], sys.argv[2],
                  "[settings]\ncollision=1\ndrempel3=0\nstart=1\n[web]\nfps=%d\nmaxclients=8" % FPS)
try:
    alone = program.frame_rate(1, 2.0)

    # One client's rate.
    client = program.stream()
    count_parts(client, 1.0)  # the first parts may come before the rate settles
    seconds = 2.0
    parts = count_parts(client, seconds)
    client.close()
    time.sleep(1.0)  # the server notices a client gone at its next parts
    rate = parts / seconds
    if rate < 0.9 * FPS:
        fail("one client got %.1f parts a second, under 0.9 x %d" % (rate, FPS), program)

    # Eight at once, each reading; the ninth is refused.
    clients = [program.stream() for _ in range(8)]
    counts = [0] * 8
    threads = [threading.Thread(target=lambda i=i: counts.__setitem__(i, count_parts(clients[i], 3.0)))
               for i in range(8)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    ninth = program.stream()
    answer = ninth.recv(100)
    ninth.close()
    with_eight = program.frame_rate(1, 2.0)
    for t in threads:
        t.join()
    for c in clients:
        c.close()
    time.sleep(1.0)
    if not answer.startswith(b"HTTP/1.1 503"):
        fail("the ninth client was not refused with 503: %r" % answer[:40], program)
    if min(counts) < 0.9 * FPS * 2.5:
        fail("of 8 clients, one got only %d parts in 3 s" % min(counts), program)

    # A client that reads its answer's start and then nothing more.
    stalled = program.stream(rcvbuf=4096)
    if not stalled.recv(100).startswith(b"HTTP/1.1 200"):
        fail("the client to stall was not let in", program)
    with_stalled = program.frame_rate(1, 5.0)
    ratio = with_stalled / alone
    # Dropped: what was on its way drains, then the server has closed it.
    stalled.settimeout(1.0)
    dropped = False
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            if not stalled.recv(1 << 20):
                dropped = True
                break
        except socket.timeout:
            continue
        except ConnectionResetError:
            dropped = True
            break
    stalled.close()
    if not dropped:
        fail("the client that stopped reading was never dropped", program)
    if ratio < 0.99:
        fail("with a stalled client the program showed %.1f frames a second, %.3f of the %.1f alone"
             % (with_stalled, ratio, alone), program)
    if not program.alive() or program.status_code("/api/status") != 200:
        fail("the web view does not answer after the stalled client", program)
    print("web stream: one client %.1f parts a second at fps=%d; 8 clients %d..%d parts in 3 s, the ninth "
          "refused; frames a second alone %.2f, with 8 clients %.2f (%.3f), with a stalled client %.2f (%.3f)"
          % (rate, FPS, min(counts), max(counts), alone, with_eight, with_eight / alone, with_stalled, ratio))
finally:
    program.end()
