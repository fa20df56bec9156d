"""Shared fixtures of the end-to-end tests: the real service binary run in a
temporary working directory, on port 8095 of the loopback interface."""
import os
import pathlib
import signal
import socket
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PORT = 8095
BASE = f"http://127.0.0.1:{PORT}"


def service_binary():
    path = os.environ.get("ACT_SERVICE_BINARY") or str(ROOT / "build" / "debug" / "activation-service")
    if not os.path.exists(path):
        pytest.exit(f"service binary not found at {path}; build it first (scripts/build debug)", 2)
    return path


def port_open(port=PORT):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def wait_port_free(timeout=180):
    """Other test runs on this machine may hold the port for a while: wait for it."""
    deadline = time.time() + timeout
    while port_open() and time.time() < deadline:
        time.sleep(0.5)
    return not port_open()


class Service:
    """One run of the service binary in a working directory."""

    def __init__(self, workdir, extra_path=None):
        self.workdir = pathlib.Path(workdir)
        self.log_path = self.workdir / "service.log"
        self.extra_path = extra_path
        self.proc = None

    def start(self, wait=True, timeout=60, expect_port_free=True):
        if expect_port_free and not wait_port_free():
            pytest.fail(f"port {PORT} is already in use; stop whatever listens there before the tests")
        env = dict(os.environ)
        if self.extra_path:
            env["PATH"] = f"{self.extra_path}:{env['PATH']}"
        self._log = open(self.log_path, "ab")
        self.proc = subprocess.Popen([service_binary()], cwd=self.workdir, env=env,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        if wait:
            self.wait_listening(timeout)
        return self

    def wait_listening(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                pytest.fail(f"service ended with {self.proc.returncode}:\n{self.log()}")
            if port_open():
                return
            time.sleep(0.05)
        pytest.fail(f"service did not listen within {timeout} s:\n{self.log()}")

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
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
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

    def __init__(self, data_dir):
        self.log_path = pathlib.Path(data_dir) / "sim.out"
        self._out = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(ROOT / "tools" / "mfg_server_sim.py"), "--port", "0",
             "--data", str(data_dir), "--quiet"], stdout=self._out, stderr=subprocess.STDOUT)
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
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._out.close()


@pytest.fixture
def mfg_sim(tmp_path_factory, workdir):
    """The simulator, with the working directory's config.json pointing at it."""
    sim = MfgSim(tmp_path_factory.mktemp("mfg"))
    (workdir / "config.json").write_text('{"server": "%s", "timeout": 5}' % sim.url)
    yield sim
    sim.stop()
