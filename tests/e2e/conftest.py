"""Shared fixtures of the end-to-end tests: the real service binary run in a
temporary working directory, on port 8095 of the loopback interface.

Tests that need a MAC address run in a network namespace of their own (the
machine's only real interface has a locally administered one): see NetNs.
Modules run side by side in pytest-xdist workers (scripts/e2e); README.md
lists what a module keeps to for that."""
import ctypes
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The service's version, as the build takes it.
VERSION = re.search(r"^project\(activation_service VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)
sys.path.insert(0, str(ROOT / "tools"))  # the simulators' modules
from simlib import end_process  # noqa: E402,F401 (for the test modules too)

PORT = 8095
BASE = f"http://127.0.0.1:{PORT}"


def service_binary():
    path = os.environ.get("ACT_SERVICE_BINARY") or str(ROOT / "build" / "debug" / "activation-service")
    if not os.path.exists(path):
        pytest.exit(f"service binary not found at {path}; build it first (scripts/build debug)", 2)
    return path


def raw_get(path, source="127.0.0.1", timeout=30, headers=""):
    """Sends GET path exactly as given (clients would clean it up) from the
    source address, with the header lines given; returns (status, body)."""
    with socket.create_connection((source, PORT), timeout=timeout, source_address=(source, 0)) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n{headers}Connection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


def upload_leftovers(service):
    """Upload parts left in the service's temporary folder (TMPDIR, which it honours)."""
    folder = service.extra_env.get("TMPDIR") or tempfile.gettempdir()
    return sorted(pathlib.Path(folder).glob("act-upload-*"))


def port_open(port=PORT):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def answers(timeout, port=PORT):
    """Whether the service on port answers a request that changes nothing
    (a style folder's head) within timeout seconds."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=max(timeout, 0.1)) as s:
            s.sendall(b"HEAD /css/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            return s.recv(16).startswith(b"HTTP/1.1 ")
    except OSError:
        return False


class NetNs:
    """A network namespace with loopback and a veth pair, one end carrying a
    globally administered MAC address.

    While entered, the calling thread (the test's) lives in the namespace: its
    HTTP clients reach the service and simulators on the namespace's loopback,
    and processes it starts are inside too. wrap() prefixes a command with
    "ip netns exec" for programs that must run there whoever starts them."""

    MAC = "3c:22:fb:00:00:01"
    _CLONE_NEWNET = 0x40000000

    def __init__(self, name):
        self.name = name
        self._home = None
        self._libc = ctypes.CDLL(None, use_errno=True)

    def create(self):
        ip = ["ip", "-n", self.name]
        self.delete()  # left by a killed run whose process id came round again
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        for args in (["link", "set", "lo", "up"],
                     ["link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                     ["link", "set", "v0", "address", self.MAC],
                     ["link", "set", "v0", "up"], ["link", "set", "v1", "up"]):
            subprocess.run(ip + args, check=True)

    def _setns(self, fd):
        if self._libc.setns(fd, self._CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")

    def enter(self):
        self._home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        fd = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        try:
            self._setns(fd)
        finally:
            os.close(fd)

    def leave(self):
        if self._home is not None:
            self._setns(self._home)
            os.close(self._home)
            self._home = None

    def delete(self):
        subprocess.run(["ip", "netns", "del", self.name], check=False, stderr=subprocess.DEVNULL)

    def wrap(self, argv):
        return ["ip", "netns", "exec", self.name] + list(argv)


class MountNamespace:
    """A mount namespace held open by a shell that runs script (which prints
    "ready" once its mounts are made), made within another one when given;
    wrap() prefixes the command of a program to run in it."""

    def __init__(self, script, within=None):
        argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script]
        self.proc = subprocess.Popen(within.wrap(argv) if within else argv, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("cannot make the mount namespace: " + type(self).__name__)

    def wrap(self, argv):
        # "--wd=." keeps the caller's working directory (entering a mount
        # namespace otherwise starts at its root).
        return ["nsenter", "--mount=/proc/%d/ns/mnt" % self.proc.pid, "--wd=.", "--"] + list(argv)

    def stop(self):
        """Ends the holder; the namespace goes with the last process in it."""
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class DevNamespace(MountNamespace):
    """A mount namespace whose /dev holds the basic devices and the ptys but
    none of the machine's /dev/ttyACM* links. A board simulator and a service
    run in it (wrap() prefixes their command) see only each other: links left
    on the machine, a real board and other test runs' simulators are neither
    found nor taken."""

    SCRIPT = r"""set -e
orig=$(mktemp -d /tmp/act-dev-XXXXXX)
mount --rbind /dev "$orig"
mount -t tmpfs -o mode=0755 act-dev /dev
for n in null zero full random urandom tty; do touch /dev/$n; mount --bind "$orig/$n" /dev/$n; done
mkdir /dev/pts /dev/shm
mount --bind "$orig/pts" /dev/pts
mount --bind "$orig/shm" /dev/shm
ln -s pts/ptmx /dev/ptmx
ln -s /proc/self/fd /dev/fd
umount -l "$orig"
rmdir "$orig"
echo ready
exec sleep infinity
"""

    def __init__(self):
        super().__init__(self.SCRIPT)


@pytest.fixture(scope="module")
def devns():
    """A /dev of the module's own (see DevNamespace)."""
    ns = DevNamespace()
    yield ns
    ns.stop()


class Service:
    """One run of the service binary in a working directory (in a network
    namespace and a mount namespace, e.g. a /dev of its own, when they are
    given; extra_env adds to its environment; prefix, a command that runs the
    binary, e.g. strace, comes in front of it)."""

    def __init__(self, workdir, extra_path=None, netns=None, devns=None, extra_env=None, prefix=()):
        self.workdir = pathlib.Path(workdir)
        self.log_path = self.workdir / "service.log"
        self.extra_path = extra_path
        self.extra_env = extra_env or {}
        self.netns = netns
        self.devns = devns
        self.prefix = list(prefix)
        self.proc = None

    def start(self, wait=True, timeout=60, expect_port_free=True):
        if expect_port_free and port_open():
            pytest.fail(f"port {PORT} is already in use; stop whatever listens there before the tests")
        self._trace_unless_level_chosen()
        env = dict(os.environ, **self.extra_env)
        if self.extra_path:
            env["PATH"] = f"{self.extra_path}:{env['PATH']}"
        self._log = open(self.log_path, "ab")
        argv = self.prefix + [service_binary()]
        if self.netns:
            argv = self.netns.wrap(argv)
        if self.devns:
            argv = self.devns.wrap(argv)
        self.proc = subprocess.Popen(argv, cwd=self.workdir, env=env,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        if wait:
            self.wait_listening(timeout)
        return self

    def _trace_unless_level_chosen(self):
        # The tests follow the service through its debug lines too.
        path = self.workdir / "config.json"
        try:
            settings = json.loads(path.read_text())
        except (OSError, ValueError):
            return
        if isinstance(settings, dict) and not any(k.lower() == "log_level" for k in settings):
            settings["log_level"] = "debug"
            path.write_text(json.dumps(settings))

    def wait_listening(self, timeout=60):
        """Until the service answers a request. Its port listens from the
        start of start-up; what connects meanwhile is answered once start-up
        is over."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                pytest.fail(f"service ended with {self.proc.returncode}:\n{self.log()}")
            if port_open() and answers(deadline - time.time()):
                return
            time.sleep(0.05)
        pytest.fail(f"service did not answer within {timeout} s:\n{self.log()}")

    def wait_exit(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pytest.fail(f"service still running after {timeout} s:\n{self.log()}")

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def log_lines(self):
        """Log lines without their date-time prefix."""
        return [line[20:] for line in self.log().splitlines()]

    def stop(self):
        if self.proc:
            end_process(self.proc)
            self._log.close()


@pytest.fixture
def workdir(tmp_path):
    """A working directory laid out like the demo's."""
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(tmp_path)], check=True)
    return tmp_path


@pytest.fixture
def service(workdir):
    """The service, not yet started: call .start()."""
    s = Service(workdir)
    yield s
    s.stop()


class MfgSim:
    """The manufacturing server simulator on a free loopback port."""

    def __init__(self, data_dir, netns=None):
        self.log_path = pathlib.Path(data_dir) / "sim.out"
        self._out = open(self.log_path, "wb")
        argv = ["/usr/bin/python3", str(ROOT / "tools" / "mfg_server_sim.py"), "--port", "0",
                "--data", str(data_dir), "--quiet"]
        if netns:
            argv = netns.wrap(argv)
        self.proc = subprocess.Popen(argv, stdout=self._out, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline:
            first = self.log_path.read_text().split("\n", 1)[0]
            if first.startswith("ready "):
                self.port = int(first.split()[1])
                self.url = f"http://127.0.0.1:{self.port}/"
                return
            time.sleep(0.05)
        self.stop()
        pytest.fail("manufacturing simulator did not start")

    def admin(self, path, body=None):
        import requests
        url = f"http://127.0.0.1:{self.port}/_sim/{path}"
        reply = requests.post(url, json=body, timeout=5) if body is not None else requests.get(url, timeout=5)
        reply.raise_for_status()
        return reply.json()

    def stop(self):
        end_process(self.proc, grace=5)
        self._out.close()


@pytest.fixture
def mfg_sim(tmp_path_factory, workdir):
    """The simulator, with the working directory's config.json pointing at it."""
    sim = MfgSim(tmp_path_factory.mktemp("mfg"))
    (workdir / "config.json").write_text('{"server": "%s", "timeout": 5}' % sim.url)
    yield sim
    sim.stop()


_CLONE_NEWNS = 0x00020000
_MS_REC, _MS_PRIVATE = 0x4000, 0x40000


@pytest.fixture(scope="session", autouse=True)
def own_home():
    """The tests' thread, and so every process it starts, lives in a mount
    namespace of its own whose /home is an empty tmpfs: a device id written by
    an activation lands in the test's home_folder or nowhere, never in the
    machine's home folders nor in those of tests run beside these (other
    workers, other checkouts). Mounts made here reach no other namespace."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(_CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare of the mount namespace")
    for args in ((None, b"/", None, _MS_REC | _MS_PRIVATE, None), (b"act-home", b"/home", b"tmpfs", 0, b"mode=0755")):
        if libc.mount(*args) != 0:
            raise OSError(ctypes.get_errno(), "mount " + args[1].decode())


@pytest.fixture(scope="module", autouse=True)
def netns():
    """Every test module runs in a network namespace of its own, entered by the
    tests' thread: the service, the simulators and the clients it starts meet on the
    namespace's loopback, so port 8095 of the machine (a running demo) and other
    test runs never interfere. Left and deleted afterwards, on failure too."""
    ns = NetNs(f"act-e2e-{os.getpid()}")
    try:
        ns.create()
        ns.enter()
        yield ns
    finally:
        ns.leave()
        ns.delete()


@pytest.fixture
def ns_mfg_sim(tmp_path_factory, workdir, netns):
    """The manufacturing simulator inside the namespace, config.json pointing at it."""
    sim = MfgSim(tmp_path_factory.mktemp("mfg"), netns=netns)
    (workdir / "config.json").write_text('{"server": "%s", "timeout": 5}' % sim.url)
    yield sim
    sim.stop()


class StandIns:
    """sudo, hostnamectl and systemctl stand-ins in a folder put first on PATH.
    Each appends its name and arguments as one JSON list per line to a log;
    sudo then runs its arguments."""

    SCRIPT = """#!/usr/bin/python3
import json, os, sys
with open(%r, "a") as log:
    log.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\\n")
if os.path.basename(sys.argv[0]) == "sudo":
    os.execvp(sys.argv[1], sys.argv[1:])
"""

    def __init__(self, folder):
        self.bin = pathlib.Path(folder)
        self.bin.mkdir(parents=True, exist_ok=True)
        self.log_path = self.bin / "calls.jsonl"
        for name in ("sudo", "hostnamectl", "systemctl"):
            script = self.bin / name
            script.write_text(self.SCRIPT % str(self.log_path))
            script.chmod(0o755)

    def calls(self):
        if not self.log_path.exists():
            return []
        return [json.loads(line) for line in self.log_path.read_text().splitlines()]


@pytest.fixture
def standins(tmp_path_factory):
    return StandIns(tmp_path_factory.mktemp("standin-bin"))


@pytest.fixture
def device(workdir, netns, devns, ns_mfg_sim, standins):
    """The service inside the namespace with a /dev of the module's own (no
    boards but those the test links there) and the stand-ins first on PATH,
    not yet started: call .start()."""
    s = Service(workdir, extra_path=str(standins.bin), netns=netns, devns=devns)
    yield s
    s.stop()


@pytest.fixture
def home_folder():
    """A home folder with morvo/discovery/, first in name order under /home/
    (the tests' own, see own_home); removed afterwards."""
    home = "/home/0act-e2e"
    os.makedirs(f"{home}/morvo/discovery")
    first = sorted(p.name for p in pathlib.Path("/home").iterdir() if not p.name.startswith("."))[0]
    assert first == os.path.basename(home), f"/home/{first} comes before the test's home folder"
    try:
        yield home
    finally:
        shutil.rmtree(home, ignore_errors=True)
