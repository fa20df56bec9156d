"""Shared pieces of the fault and bad-input tests: an activated product without
the I/O board, strict checks of the files the service writes, a small tmpfs
that can be filled up, and a pool of request loops."""
import collections
import contextlib
import json
import os
import pathlib
import subprocess
import threading

import requests

from conftest import BASE, ROOT

CATALOG = ROOT / "tools" / "sample_catalog" / "productcatalog.json"
# A product without the I/O board: nothing waits for a board, and its QC tests
# include stations whose verdicts are saved in the product info.
PART_NUMBER, REVISION = "GK3-ONX-200", "A"
SERIAL = "SN-FAULT-1"

# The JSON files the service writes, and those it only reads, under the working directory.
WRITTEN = ("product/productinfo.json", "pipeline-config.json", "actualparams.json", "product/productcatalog.json")
STATION_FILES = ("product/jetson_load.json", "product/trigger_input.json", "product/druv6_trigger_input.json",
                 "product/druv6_relay_test.json", "product/lpr_video_test.json", "product/ov_video_test.json",
                 "product/strobe_output_test.json")


def activated_product(workdir, part_number=PART_NUMBER, revision=REVISION):
    """Writes the product info of an activated product of the sample catalog."""
    product = next(p for p in json.loads(CATALOG.read_text())["products"]
                   if (p["part_number"], p["revision"]) == (part_number, revision))
    info = {"model": product["model"], "part_number": part_number, "revision": revision,
            "name": product["name"], "serial_number": SERIAL, "uuid": "3c:22:fb:00:00:01",
            "components": product["components"], "qc_tests": {}}
    (pathlib.Path(workdir) / "product" / "productinfo.json").write_text(json.dumps(info, indent="\t"))


def strict_json(path):
    """The file's JSON, read as strict UTF-8 (no lone surrogates, no invalid bytes)."""
    return json.loads(pathlib.Path(path).read_bytes().decode("utf-8"))


def assert_files_parse(workdir, names=WRITTEN + STATION_FILES):
    """Every file present among names is whole, valid UTF-8 JSON."""
    for name in names:
        path = pathlib.Path(workdir) / name
        if path.exists():
            try:
                strict_json(path)
            except ValueError as e:
                raise AssertionError("%s does not parse: %s\n%r" % (name, e, path.read_bytes()[:2000]))


def temp_leftovers(workdir):
    """Temporary files of replaced files left in the working directory."""
    root = pathlib.Path(workdir)
    return sorted(str(p.relative_to(root)) for p in root.rglob("*.tmp-*"))


@contextlib.contextmanager
def tmpfs(path, size="4m"):
    """A tmpfs of the given size mounted at path (created), unmounted afterwards."""
    path = pathlib.Path(path)
    path.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "act-e2e-full", str(path)], check=True)
    try:
        yield path
    finally:
        if subprocess.run(["umount", str(path)], stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", str(path)], check=False)


def fill(folder):
    """Fills the file system of folder up to the last byte; returns the filler's path."""
    filler = pathlib.Path(folder) / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for size in (1 << 20, 4096, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError:
                pass
    finally:
        os.close(fd)
    return filler


class Loops:
    """Request loops on threads of their own until stop(). A request that gets
    no answer ends its loop and is kept in errors() (the service may be killed
    under them); statuses() counts the answers by status, count() in all."""

    def __init__(self):
        self._stop = threading.Event()
        self._threads = []
        self._lock = threading.Lock()
        self._statuses = collections.Counter()
        self._errors = []

    def run(self, *requests_, threads=1):
        """Each thread sends the (method, path, kwargs) requests in turn, again and again."""
        def loop():
            while not self._stop.is_set():
                for method, path, kwargs in requests_:
                    try:
                        status = requests.request(method, BASE + path, timeout=60, **kwargs).status_code
                    except requests.RequestException as e:
                        with self._lock:
                            self._errors.append("%s %s: %r" % (method, path, e))
                        return
                    with self._lock:
                        self._statuses[status] += 1
        for _ in range(threads):
            t = threading.Thread(target=loop, daemon=True)
            t.start()
            self._threads.append(t)

    def count(self):
        with self._lock:
            return sum(self._statuses.values())

    def statuses(self):
        with self._lock:
            return dict(self._statuses)

    def errors(self):
        with self._lock:
            return list(self._errors)

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(60)
