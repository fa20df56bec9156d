"""A working directory for the station tests: a product whose menu lists every
QC station, folders of the test standing in for the thermal zones and the GPIO
lines (in a mount namespace of the test's own, where the service runs),
stand-in programs first on PATH (stress-ng and gputest sleep, bash keeps the
GPIO commands away from sysfs), and the processes they leave. Needs root (the
mounts)."""
import json
import os
import pathlib
import signal
import time

import pytest
import requests

from conftest import BASE, ROOT, MountNamespace, Service

PRODUCT = {"model": "Gatekeeper G2", "part_number": "GK2-N6-100", "revision": "B",
           "name": "Gatekeeper G2", "serial_number": "SN-QC-0001", "uuid": "",
           "components": []}  # activated: its components are in the record
ZONE = "/sys/devices/virtual/thermal/thermal_zone{}/temp"
GPIO_VALUE = "/sys/class/gpio/gpio216/value"


SYSFS_FOLDERS = ("/sys/devices/virtual/thermal", "/sys/class/gpio")


class SysfsNamespace(MountNamespace):
    """A mount namespace where the folders of fake (a stand-in for /) are
    SYSFS_FOLDERS. Made within another namespace (a /dev of the test's own),
    it keeps that one's mounts too."""

    def __init__(self, fake, within=None):
        grafts = "".join(f'{ROOT / "scripts" / "graft"} {fake}{folder} {folder}\n' for folder in SYSFS_FOLDERS)
        super().__init__("set -e\n" + grafts + "echo ready\nexec sleep infinity\n", within)


class StationEnv:
    def __init__(self, workdir, root):
        self.workdir = pathlib.Path(workdir)
        self.root = pathlib.Path(root)
        self.bin = self.root / "bin"
        self.fake = self.root / "fake"        # stands for / under /sys/devices/virtual/thermal and /sys/class/gpio
        self.started = self.root / "started.txt"
        self.cat_log = self.root / "cat.txt"   # a cat the service should never run
        self.shell_log = self.root / "bash.txt"
        self.bin.mkdir(parents=True)
        for folder in SYSFS_FOLDERS:
            (self.fake / folder.lstrip("/")).mkdir(parents=True)
        self._script(self.bin / "cat", f'echo "$*" >> {self.cat_log}\nexec /bin/cat "$@"\n')
        self._script(self.bin / "stress-ng", f'echo "$$ stress-ng $PWD $*" >> {self.started}\nexec sleep "$4"\n')
        self._script(self.bin / "bash", f"""
if [ "$1" = "-c" ]; then echo "$2" >> {self.shell_log}; fi
case "$2" in *"/sys/class/gpio"*) exit 0;; esac
exec /bin/bash "$@"
""")
        gputest = self.workdir / "gputest"
        gputest.mkdir(exist_ok=True)
        self._script(gputest / "gputest", f'echo "$$ gputest $PWD $*" >> {self.started}\nexec sleep "$1"\n')
        (self.workdir / "product" / "productinfo.json").write_text(json.dumps(PRODUCT, indent="\t"))

    @staticmethod
    def _script(path, body):
        path.write_text("#!/bin/bash\n" + body.lstrip("\n"))
        path.chmod(0o755)

    def write(self, sys_path, text):
        target = self.fake / sys_path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)

    def zones(self, *millidegrees):
        for n, value in enumerate(millidegrees):
            if value is None:
                (self.fake / ZONE.format(n).lstrip("/")).unlink(missing_ok=True)
            else:
                self.write(ZONE.format(n), value)

    def load_test_file(self, max_temp, time_length):
        (self.workdir / "product" / "jetson_load.json").write_text(json.dumps(
            {"display_name": "Load test", "max_temp": max_temp, "time_length": time_length}))

    def started_programs(self):
        """(pid, name, working directory, arguments) of each stand-in stress program started."""
        if not self.started.exists():
            return []
        rows = []
        for line in self.started.read_text().splitlines():
            pid, name, cwd, *args = line.split(" ")
            rows.append((int(pid), name, cwd, args))
        return rows

    def kill_leftovers(self):
        """Ends the stand-in programs still running (each one is a sleep started by this test)."""
        for pid, *_ in self.started_programs():
            try:
                if pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().startswith(b"sleep\0"):
                    os.kill(pid, signal.SIGKILL)
            except (FileNotFoundError, ProcessLookupError):
                pass


def alive(pid):
    """True while pid runs (a zombie counts as ended)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def children(pid):
    """The processes whose parent is pid, as {child pid: state letter} ("Z" a zombie)."""
    found = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[1]) == pid:
            found[stat.parent.name] = fields[0]
    return found


def zombie_children(pid):
    return [child for child, state in children(pid).items() if state == "Z"]


def wait_for(predicate, timeout=15, step=0.1):
    """Polls predicate until it returns a true value or the time is up; returns its last value."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value or time.time() > deadline:
            return value
        time.sleep(step)


def poll_load():
    reply = requests.get(BASE + "/jetson-load-test/poll-status", timeout=10)
    assert reply.status_code == 200
    return reply


def qc_status(workdir, status_key):
    info = json.loads((pathlib.Path(workdir) / "product" / "productinfo.json").read_text())
    return info.get("qc_tests", {}).get(status_key, {}).get("status")


@pytest.fixture
def stations(workdir, tmp_path_factory, mfg_sim):
    if os.geteuid() != 0:
        pytest.skip("needs root: the sysfs folders are mounts")
    env = StationEnv(workdir, tmp_path_factory.mktemp("stations"))
    env.zones("45500\n", "42000", "40000")
    sysfs = SysfsNamespace(env.fake)
    env.service = Service(workdir, extra_path=str(env.bin), devns=sysfs)
    yield env
    env.service.stop()
    env.kill_leftovers()
    sysfs.stop()
