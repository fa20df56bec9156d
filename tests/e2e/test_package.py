"""The Debian package: its control data and contents, and its install into a
throw-away root, where the installed service runs as its unit would run it.

The package is built by cpack from the build folder of the binary under test
(the debug build in CI), so no second build is needed. The throw-away root is
this machine's root file system under an overlay whose changes go to a tmpfs,
in a mount namespace of its own: dpkg checks the dependencies against the
machine's own packages and runs the maintainer scripts there, and nothing
reaches the machine. systemd is not PID 1 here (and /run of the root is
empty), so the unit is checked with systemd-analyze and by running its
commands, not started by systemd."""
import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest
import requests

from conftest import BASE, ROOT, VERSION, end_process, port_open, service_binary

NAME = "activation-service"
UNIT = f"/lib/systemd/system/{NAME}.service"
WORKDIR = f"/var/lib/{NAME}"
CONF = f"/etc/{NAME}"
EXAMPLE = ROOT / "deploy" / "example"
STATION_FILES = sorted(f"product/{p.name}" for p in (EXAMPLE / "product").glob("*.json"))


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    assert done.returncode == 0, f"{' '.join(argv)} ended with {done.returncode}:\n{done.stdout}{done.stderr}"
    return done


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    build = pathlib.Path(service_binary()).parent
    out = tmp_path_factory.mktemp("deb")
    run(["cpack", "-G", "DEB", "--config", str(build / "CPackConfig.cmake"), "-B", str(out)])
    (package,) = out.glob("*.deb")
    return package


class ThrowAwayRoot:
    """The machine's / under an overlay on a tmpfs, in a private mount namespace
    held open by one process. path() reaches into it from outside; run() runs a
    command chrooted into it. Gone when close() ends the holder."""

    SETUP = """set -e
mount -t tmpfs tmpfs "$1"
mkdir "$1/upper" "$1/work" "$1/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$1/upper,workdir=$1/work" "$1/root"
mount --rbind /dev "$1/root/dev"
mount -t proc proc "$1/root/proc"
mount -t tmpfs tmpfs "$1/root/run"
mount -t tmpfs tmpfs "$1/root/tmp"
echo ready
exec sleep infinity
"""

    def __init__(self, folder):
        self.top = str(folder)
        self.holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private",
                                        "sh", "-c", self.SETUP, "sh", self.top],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if self.holder.stdout.readline() != b"ready\n":
            self.close()
            pytest.fail("cannot set up the throw-away root: " + self.holder.stderr.read().decode())

    def path(self, p):
        return pathlib.Path(f"/proc/{self.holder.pid}/root{self.top}/root{p}")

    def command(self, argv):
        return ["nsenter", f"--mount=/proc/{self.holder.pid}/ns/mnt", "chroot", f"{self.top}/root"] + list(argv)

    def run(self, *argv):
        return run(self.command(argv))

    def install(self, deb):
        shutil.copy(deb, self.path("/tmp/package.deb"))
        return self.run("dpkg", "-i", "/tmp/package.deb")

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()
        self.holder.stderr.close()


@pytest.fixture
def root(tmp_path):
    top = tmp_path / "throw-away"
    top.mkdir()
    r = ThrowAwayRoot(top)
    yield r
    r.close()


def unit_settings(text):
    settings = {}
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep and not line.startswith("#"):
            settings.setdefault(key.strip(), value.strip())
    return settings


def test_control_data_and_contents(deb, tmp_path):
    fields = {f: run(["dpkg-deb", "-f", str(deb), f]).stdout.strip()
              for f in ("Package", "Version", "Architecture", "Depends")}
    assert fields["Package"] == NAME and fields["Version"] == VERSION
    assert fields["Architecture"] == run(["dpkg", "--print-architecture"]).stdout.strip()
    # The runtime libraries, found by dpkg-shlibdeps, and sudo for the host commands.
    for dependency in ("libcurl4", "libzip4", "libre2-9", "libc6", "libstdc++6", "sudo"):
        assert re.search(rf"(^|, ){re.escape(dependency)}( |,|$)", fields["Depends"]), fields["Depends"]

    control = tmp_path / "control"
    run(["dpkg-deb", "-e", str(deb), str(control)])
    conffiles = (control / "conffiles").read_text().split()
    assert sorted(conffiles) == sorted(f"{CONF}/{f}" for f in ["config.json", "pipeline-config.json"] + STATION_FILES)
    for script in ("postinst", "prerm", "postrm"):
        assert os.access(control / script, os.X_OK)
        run(["sh", "-n", str(control / script)])

    listing = run(["dpkg-deb", "-c", str(deb)]).stdout
    entries = {line.split()[5].removeprefix(".").rstrip("/"): line for line in listing.splitlines()}
    for path in (f"/usr/lib/{NAME}/{NAME}", f"/usr/lib/{NAME}/seed-workdir", UNIT,
                 f"/usr/share/doc/{NAME}/copyright", f"/usr/share/doc/{NAME}/changelog.gz",
                 f"/usr/share/{NAME}/templates/shell.html", f"/usr/share/{NAME}/css/style.css",
                 f"/usr/share/{NAME}/example/config.json", f"/usr/share/{NAME}/example/product/productcatalog.json",
                 f"/usr/share/{NAME}/example/druv6_firmware/upload-script_4.sh",
                 f"{WORKDIR}/druv6_firmware", f"{WORKDIR}/gputest"):
        assert path in entries, path
    # Nothing the service writes belongs to the package, but the lighting
    # settings, which it writes through their link into /etc.
    for written in ("product/productinfo.json", "product/productcatalog.json", "actualparams.json", "deviceInfo"):
        assert f"{WORKDIR}/{written}" not in entries
    assert entries[f"{WORKDIR}/pipeline-config.json"].endswith(f"-> {CONF}/pipeline-config.json")


@pytest.mark.skipif(shutil.which("lintian") is None, reason="lintian is not installed (scripts/install-deps installs it)")
def test_lintian_finds_no_error_or_warning(deb):
    done = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_install_enables_the_unit_and_the_service_serves(root, deb, tmp_path, netns):
    root.install(deb)
    status = root.run("dpkg-query", "-W", "-f=${Status}", NAME).stdout
    assert status == "install ok installed"
    # postinst enabled the unit; with no systemd running it started nothing.
    wants = root.path(f"/etc/systemd/system/multi-user.target.wants/{NAME}.service")
    assert os.readlink(wants) == UNIT

    # The working directory reaches the settings, templates and style sheets
    # (through links that resolve inside the root).
    for name in ["config.json", "pipeline-config.json", "templates/shell.html", "css/style.css"] + STATION_FILES:
        root.run("test", "-f", f"{WORKDIR}/{name}")
    assert root.run("cat", f"{WORKDIR}/config.json").stdout == (EXAMPLE / "config.json").read_text()

    root.run("systemd-analyze", "verify", UNIT)

    # Run the unit's commands as systemd would: as its user, in its working
    # directory, the start-up step first, inside this module's network namespace.
    unit = unit_settings(root.path(UNIT).read_text())
    assert unit["User"] == "root" and unit["Restart"] == "on-failure"
    assert unit["StandardError"] == "journal" and unit["WorkingDirectory"] == WORKDIR
    assert unit["Type"] == "notify" and unit["WatchdogSec"] == "30"
    assert not port_open()
    log_path = tmp_path / "service.log"
    script = f'cd {unit["WorkingDirectory"]} && {unit["ExecStartPre"]} && exec {unit["ExecStart"]}'
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(netns.wrap(root.command(["sh", "-c", script])), stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 60
        while not port_open():
            assert proc.poll() is None and time.time() < deadline, log_path.read_text()
            time.sleep(0.05)
        index = requests.get(BASE + "/", timeout=10)
        assert index.status_code == 200 and 'href="/product"' in index.text
        sheet = requests.get(BASE + "/css/style.css", timeout=10)
        assert sheet.status_code == 200
        assert sheet.content == (ROOT / "web" / "css" / "style.css").read_bytes()
    finally:
        end_process(proc)
    assert log_path.read_text().splitlines()[0][20:] == "Activation service started, version " + VERSION
    # The catalog was seeded from the example; the lighting settings are the conffile.
    work = root.path(WORKDIR)
    assert root.run("cat", f"{WORKDIR}/pipeline-config.json").stdout == (EXAMPLE / "pipeline-config.json").read_text()
    assert (work / "product" / "productcatalog.json").is_file()


def test_reinstall_and_remove_keep_settings_and_purge_removes_everything(root, deb):
    root.install(deb)
    root.run("sh", "-c", f"cd {WORKDIR} && /usr/lib/{NAME}/seed-workdir")
    settings = '{"server": "http://mfg.example/", "timeout": 7}'
    (root.path(CONF) / "config.json").write_text(settings)
    lighting = root.path(CONF) / "pipeline-config.json"
    lighting.write_text('{"led_mode": "night"}')
    product_info = root.path(WORKDIR) / "product" / "productinfo.json"
    product_info.write_text("{}")

    root.install(deb)
    assert root.run("cat", f"{WORKDIR}/config.json").stdout == settings
    assert lighting.read_text() == '{"led_mode": "night"}'

    wants = root.path(f"/etc/systemd/system/multi-user.target.wants/{NAME}.service")
    root.run("dpkg", "--remove", NAME)
    assert not root.path(f"/usr/lib/{NAME}").exists() and not root.path(UNIT).exists()
    assert (root.path(CONF) / "config.json").read_text() == settings
    assert product_info.exists() and lighting.exists()
    assert os.readlink(root.path(f"/etc/systemd/system/{NAME}.service")) == "/dev/null"  # masked

    root.run("dpkg", "--purge", NAME)
    for gone in (WORKDIR, CONF, f"/etc/systemd/system/{NAME}.service"):
        assert not os.path.lexists(root.path(gone)), gone
    assert not os.path.lexists(wants)
