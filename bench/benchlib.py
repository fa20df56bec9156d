"""Helpers shared by the benchmarks: ports, processes, memory and CPU of a
process, the cores servers and load run on, wrk runs, working directories,
the peers (nginx, h2o), and the one results table."""
import json
import os
import pathlib
import re
import socket
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))  # the simulators' modules
from simlib import end_process  # noqa: E402
SERVICE_PORT, NGINX_PORT, H2O_PORT, FLOOR_PORT = 8095, 8097, 8098, 8099
# The cores the servers (the service and its peers) run on, and those of the
# load (wrk, the bench's own clients and the simulators): set by pin().
CORES = {"server": None, "load": None}
PYTHON = "/usr/bin/python3"


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_port(port, proc=None, timeout=30.0):
    """Seconds until something accepts on port; fails when proc ends first."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if port_open(port):
            return time.monotonic() - start
        if proc is not None and proc.poll() is not None:
            raise SystemExit(f"{proc.args[0]} ended with status {proc.returncode} before port {port} opened")
        time.sleep(0.001)
    raise SystemExit(f"nothing listens on port {port} after {timeout:.0f} s")


def wait_serving(port, proc=None, timeout=30.0):
    """Until the server on port answers a request that changes nothing (the
    service's port listens from the start of its start-up, and it answers
    once start-up is over)."""
    wait_port(port, proc, timeout)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"HEAD /css/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        while s.recv(65536):
            pass


def wait_port_free(port, timeout=30.0):
    deadline = time.monotonic() + timeout
    while port_open(port):
        if time.monotonic() > deadline:
            raise SystemExit(f"port {port} is in use; stop whatever listens there")
        time.sleep(0.1)


class Timeout(Exception):
    pass


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise Timeout("timed out waiting for " + what)
        time.sleep(0.05)


def rss_mib(pid, field="VmRSS"):
    """Resident memory in MiB: all of it (VmRSS), or the anonymous part
    (RssAnon: heap and stacks, no file or library pages)."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    return 0.0


def private_dirty_mib(pid):
    """Private dirty memory in MiB: what the process wrote and shares with no
    one (heap, stacks), whatever other processes run beside it."""
    for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Private_Dirty:"):
            return int(line.split()[1]) / 1024
    return 0.0


def write_back(path):
    """Writes a file's cached pages to disk. A program just built or copied
    is still dirty in the page cache for some 30 s, and each dirty page it maps
    reads as private dirty memory of its process, though it is no state of its
    own: the memory rows would count the binary's text."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def private_mib(pid):
    """Private memory in MiB, clean and dirty: what no other process shares."""
    fields = dict(line.split(":", 1) for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:])
    return sum(int(fields[k].split()[0]) for k in ("Private_Clean", "Private_Dirty")) / 1024


def mapped_libraries(pid):
    """The shared libraries process pid has loaded (those it links and those
    it opened since), the dynamic loader aside."""
    paths = {line.split()[-1] for line in pathlib.Path(f"/proc/{pid}/maps").read_text().splitlines()
             if line.split()[-1].startswith("/") and ".so" in line.split()[-1]}
    return sorted(p for p in paths if "/ld-linux" not in p)


def library_floor_mib(libraries):
    """Private dirty MiB of an idle program (sleep) with libraries (paths)
    loaded into it: what the service holds before any state of its own."""
    proc = subprocess.Popen(["sleep", "30"], env=dict(os.environ, LD_PRELOAD=":".join(libraries)))
    try:
        time.sleep(1)
        return private_dirty_mib(proc.pid)
    finally:
        proc.kill()
        proc.wait()


def cpu_seconds(pid, children=True):
    """CPU time of the process and, unless children is false, of the children
    it has waited for."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return sum(int(f) for f in fields[11:15 if children else 13]) / os.sysconf("SC_CLK_TCK")


def cpu_list(text):
    """The CPUs of a list such as "0-3" or "4,6-7"."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def pin(server_cpus, load_cpus):
    """Servers started from now on run on server_cpus, this process and the
    rest on load_cpus (lists such as "0-3")."""
    CORES["server"], CORES["load"] = server_cpus, load_cpus
    os.sched_setaffinity(0, cpu_list(load_cpus))


def server_cores():
    return len(cpu_list(CORES["server"])) if CORES["server"] else os.cpu_count()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def wrk_argv(url, seconds, connections):
    """wrk with a thread per core of the load."""
    threads = len(cpu_list(CORES["load"])) if CORES["load"] else 2
    return ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", url]


def wrk(url, seconds, connections):
    """One wrk run: (requests, requests per second, p99 latency in ms)."""
    out = subprocess.run(wrk_argv(url, seconds, connections) + ["--latency"],
                         capture_output=True, text=True, check=True).stdout
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out).groups()
    return requests, rps, float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]


class Children:
    """Processes started for a benchmark; all end (SIGTERM, then SIGKILL) when
    the block ends, the last started first."""

    def __init__(self):
        self.procs = []

    def __enter__(self):
        return self

    def start(self, argv, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, **kw)
        self.procs.append(proc)
        return proc

    def serve(self, argv, **kw):
        """Starts a server on the servers' cores."""
        pinned = ["taskset", "-c", CORES["server"]] if CORES["server"] else []
        return self.start(pinned + argv, **kw)

    def stop(self, proc):
        end_process(proc)
        if proc in self.procs:
            self.procs.remove(proc)

    def __exit__(self, *exc):
        for proc in reversed(list(self.procs)):
            self.stop(proc)


def sample_product(with_board):
    """The first product of the sample catalog with (or without) the I/O board,
    as the product info of an activated device."""
    catalog = json.loads((ROOT / "tools" / "sample_catalog" / "productcatalog.json").read_text())
    product = next(p for p in catalog["products"]
                   if any(c.get("type") == "DRUV6_card" for c in p["components"]) == with_board)
    return {"model": product["model"], "part_number": product["part_number"], "revision": product["revision"],
            "name": product["name"], "serial_number": "SN-BENCH-1", "uuid": "3c:22:fb:00:00:01",
            "components": product["components"], "qc_tests": {}}


def layout_workdir(path, product, server):
    """A working directory with product as the device's product info and server
    as the manufacturing server's base address."""
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(path)], check=True, stdout=subprocess.DEVNULL)
    (path / "product" / "productinfo.json").write_text(json.dumps(product, indent="\t"))
    (path / "config.json").write_text(json.dumps({"server": server, "timeout": 5}))
    return path


def start_mfg_sim(children, data):
    """The manufacturing server simulator on a free loopback port; returns its base address."""
    proc = children.start([PYTHON, str(ROOT / "tools" / "mfg_server_sim.py"), "--port", "0", "--data", str(data),
                           "--quiet"], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("ready "):
        raise SystemExit("the manufacturing server simulator did not start: " + line)
    return f"http://127.0.0.1:{line.split()[1]}/"


class Nginx:
    """nginx serving docroot on NGINX_PORT with the service's keep-alive
    settings (5 s idle, 1000 requests per connection), one worker per core of
    the servers."""
    name, port = "nginx", NGINX_PORT

    def __init__(self, base, docroot):
        self.base, self.docroot = base, docroot
        base.mkdir(parents=True, exist_ok=True)
        self.conf = base / "nginx.conf"
        self.conf.write_text(f"""
worker_processes {server_cores()};
pid {base}/nginx.pid;
error_log {base}/nginx-error.log;
daemon off;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  keepalive_timeout 5s;
  keepalive_requests 1000;
  types {{ text/html html; text/css css; }}
  server {{
    listen 127.0.0.1:{NGINX_PORT};
    root {docroot};
  }}
}}
""")

    def start(self, children):
        return children.serve(["nginx", "-c", str(self.conf), "-p", str(self.base)])

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"


class H2o:
    """h2o serving docroot on H2O_PORT, a thread per core of the servers, kept
    connections idle for 5 s (it has no bound of requests per connection)."""
    name, port = "h2o", H2O_PORT

    def __init__(self, base, docroot):
        base.mkdir(parents=True, exist_ok=True)
        self.conf = base / "h2o.conf"
        self.conf.write_text(f"""
num-threads: {server_cores()}
pid-file: {base}/h2o.pid
error-log: {base}/h2o-error.log
user: root
http1-request-timeout: 5
hosts:
  default:
    listen:
      host: 127.0.0.1
      port: {H2O_PORT}
    paths:
      /:
        file.dir: {docroot}
""")

    def start(self, children):
        return children.serve(["h2o", "-c", str(self.conf)])

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"


def raw_reply(path):
    """The bytes of the service's whole reply to GET path, head and body."""
    with socket.create_connection(("127.0.0.1", SERVICE_PORT), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        head, _, body = data.partition(b"\r\n\r\n")
        length = int(re.search(rb"(?i)\r\ncontent-length: *(\d+)", head).group(1))
        while len(body) < length:
            body += s.recv(65536)
    return head + b"\r\n\r\n" + body


class Floor:
    """The machine's floor: bench/floor_server.c answering every request with
    the bytes of the service's own reply on FLOOR_PORT (a read and a write a
    request, nothing else), a thread per core of the servers."""
    name, port = "floor", FLOOR_PORT

    def __init__(self, base, replies):
        """replies: the reply's bytes by path."""
        base.mkdir(parents=True, exist_ok=True)
        self.base, self.replies = base, replies
        self.binary = base / "floor_server"
        subprocess.run(["cc", "-O2", "-pthread", "-o", str(self.binary), str(ROOT / "bench" / "floor_server.c")],
                       check=True)
        self.path = None

    def serving(self, children, path):
        """Starts it for path's reply; returns the process."""
        reply = self.base / "reply"
        reply.write_bytes(self.replies[path])
        proc = children.serve([str(self.binary), str(self.port), str(reply)])
        wait_port(self.port, proc)
        return proc

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"


class Table:
    """The results: one row per measure, the service beside its reference, the
    ratio, the target and whether the target is met."""

    HEAD = ("measure", "service", "reference", "ratio", "target", "result")

    def __init__(self):
        self.rows = []
        self.place = 0

    def section(self, place):
        """Rows added from now on are printed at place (ascending), whatever
        order they were measured in."""
        self.place = place

    def ratio(self, measure, service, reference, reference_name, better, target, digits=1, ratio=None):
        """A measure compared to a reference; better is "higher" or "lower". The
        ratio (service / reference unless given) must reach target."""
        r = ratio if ratio is not None else (service / reference if reference else float("inf"))
        ok = r >= target if better == "higher" else r <= target
        self.add(measure, f"{service:.{digits}f}", f"{reference:.{digits}f} {reference_name}", f"{r:.2f}",
                 (">= " if better == "higher" else "<= ") + f"{target:.2f}", "pass" if ok else "FAIL")

    def limit(self, measure, value, most, digits=1):
        """A measure with an upper bound of its own."""
        self.add(measure, f"{value:.{digits}f}", "", "", f"<= {most:g}", "pass" if value <= most else "FAIL")

    def info(self, measure, value, reference=""):
        """A measure shown without a target."""
        self.add(measure, value, reference, "", "", "")

    def add(self, *cells):
        self.rows.append((self.place, cells))

    def print(self):
        rows = [self.HEAD] + [cells for _, cells in sorted(self.rows, key=lambda r: r[0])]
        widths = [max(len(str(row[i])) for row in rows) for i in range(len(self.HEAD))]
        for row in rows:
            cells = [str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(row, widths))]
            print("  ".join(cells).rstrip())


def median(values):
    return statistics.median(values)
