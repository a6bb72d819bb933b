# Shared by the web view's end-to-end tests: the real program on the demo source with its web view
# on a free loopback port, and plain HTTP over sockets, so that a request goes out exactly as written.
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def fail(message, program=None):
    print("FAILED: " + message)
    if program is not None:
        program.dump()
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def complete(data):
    """Whether data holds a whole answer with a length (the server may keep the connection)."""
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return len(body) >= int(value)
    return False


class Program:
    """plindocam with its own settings, working folder and web port, connected to the demo."""

    def __init__(self, binary, makeassets, settings, source="demo"):
        self.tmp = tempfile.mkdtemp()
        self.work = os.path.join(self.tmp, "work")
        os.makedirs(os.path.join(self.tmp, "bin"))
        os.makedirs(self.work)
        subprocess.run([makeassets, self.work], check=True, stdout=subprocess.DEVNULL)
        self.port = free_port()
        self.ini = os.path.join(self.tmp, "bin", "plindocam.ini")
        with open(self.ini, "w") as f:
            f.write("[capture]\nsource=%s\n" % source + settings + "\n[web]\nport=%d\n" % self.port)
        self.binary = os.path.join(self.tmp, "bin", "plindocam")
        shutil.copy(binary, self.binary)
        self.log = open(os.path.join(self.tmp, "out.log"), "w")
        self.process = subprocess.Popen([self.binary, "--connect"], cwd=self.work, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.token = None
        token_file = os.path.join(self.tmp, "bin", "plindocam.token")
        for _ in range(150):
            if self.process.poll() is not None:
                fail("plindocam ended at start with %d" % self.process.returncode, self)
            if os.path.exists(token_file):
                self.token = open(token_file).read().strip()
            if self.status_code("/api/status") == 200:
                break
            time.sleep(0.1)
        else:
            fail("the web view did not answer", self)

    def dump(self):
        self.log.flush()
        print(open(os.path.join(self.tmp, "out.log")).read())

    def alive(self):
        return self.process.poll() is None

    def end(self):
        if self.alive():
            self.process.terminate()
            try:
                code = self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                fail("plindocam did not end within 20 s of a termination signal", self)
            if code != 0:
                fail("plindocam ended with %d" % code, self)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def connect(self, timeout=10):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return s

    def raw(self, request, timeout=10):
        """Sends request (bytes) as it is; the answer's status (0 when the server closed without
        one) and its whole bytes."""
        with self.connect(timeout) as s:
            try:
                s.sendall(request)
            except (BrokenPipeError, ConnectionResetError):
                pass
            data = b""
            try:
                while not complete(data):
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except (ConnectionResetError, socket.timeout):
                pass
        if not data.startswith(b"HTTP/1."):
            return 0, data
        return int(data.split(b" ", 2)[1]), data

    def get(self, path, token="own", headers=""):
        auth = ""
        if token == "own":
            auth = "Authorization: Bearer %s\r\n" % self.token
        elif token:
            auth = "Authorization: Bearer %s\r\n" % token
        request = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s%sConnection: close\r\n\r\n" % (path, auth, headers)
        return self.raw(request.encode())

    def status_code(self, path):
        if self.token is None:
            return 0
        try:
            return self.get(path)[0]
        except OSError:
            return 0

    def body(self, path):
        code, data = self.get(path)
        if code != 200:
            fail("%s answered %d" % (path, code), self)
        return data.split(b"\r\n\r\n", 1)[1]

    def stream(self, rcvbuf=None):
        """A stream client, its answer's header read; the socket."""
        s = socket.socket()
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(10)
        s.connect(("127.0.0.1", self.port))
        s.sendall(("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n"
                   % self.token).encode())
        return s

    def frame_rate(self, run, seconds):
        """Frames a second the program processed and showed over the next seconds, from the times of
        run-N.csv's lines (one a frame)."""
        path = os.path.join(self.work, "run-%d.csv" % run)
        def last_line_time():
            for _ in range(100):
                try:
                    with open(path, "rb") as f:
                        lines = f.read().split(b"\n")[1:-1]  # no header, no line still being written
                except FileNotFoundError:
                    lines = []
                if len(lines) >= 2:
                    return len(lines), float(lines[-1].split(b",")[0])
                time.sleep(0.1)
            fail("no frames in %s" % path, self)
        n0, t0 = last_line_time()
        time.sleep(seconds)
        n1, t1 = last_line_time()
        return (n1 - n0) / (t1 - t0) if t1 > t0 else 0.0


def count_parts(sock, seconds):
    """JPEG parts a stream client reads in the seconds given."""
    data = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = sock.recv(1 << 20)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data.count(b"Content-Type: image/jpeg")
