"""Shared set-up of the product check tests: an activated GK2-N6-100 rev B
written as product/productinfo.json before start-up, camera module simulators
and a stand-in lsblk printing a fixed listing."""
import json
import pathlib

import pytest

from conftest import NetNs
from test_activation import MODEL, NAME, PART_NUMBER, REVISION
from test_camera_sims import MODULE_SIM, Sim

SERIAL = "SN-CHECK-1"
CATALOG = pathlib.Path(__file__).resolve().parents[2] / "tools" / "sample_catalog" / "productcatalog.json"
LSBLK = """NAME="loop0" KNAME="loop0" SIZE="16777216" TYPE="loop" MOUNTPOINT="/snap/core/1" PKNAME=""
NAME="mmcblk0" KNAME="mmcblk0" SIZE="15758000128" TYPE="disk" MOUNTPOINT="" PKNAME=""
NAME="mmcblk0p1" KNAME="mmcblk0p1" SIZE="15032385536" TYPE="part" MOUNTPOINT="/" PKNAME="mmcblk0"
NAME="nvme0n1" KNAME="nvme0n1" SIZE="128035676160" TYPE="disk" MOUNTPOINT="" PKNAME=""
NAME="nvme0n1p1" KNAME="nvme0n1p1" SIZE="128035676160" TYPE="part" MOUNTPOINT="/Data" PKNAME="nvme0n1"
"""


def activated_product(workdir):
    """Writes the product info of an activated GK2-N6-100 rev B."""
    product = next(p for p in json.loads(CATALOG.read_text())["products"]
                   if (p["part_number"], p["revision"]) == (PART_NUMBER, REVISION))
    info = {"model": MODEL, "part_number": PART_NUMBER, "revision": REVISION, "name": NAME,
            "serial_number": SERIAL, "uuid": NetNs.MAC, "components": product["components"], "qc_tests": {}}
    (workdir / "product" / "productinfo.json").write_text(json.dumps(info, indent="\t"))


def install_lsblk(standins, listing=LSBLK):
    script = standins.bin / "lsblk"
    script.write_text("#!/bin/sh\ncat <<'EOF'\n" + listing + "EOF\n")
    script.chmod(0o755)


@pytest.fixture
def cameras(tmp_path):
    """Starts camera module simulators on loopback ports of the test's namespace."""
    sims = []

    def start(*args):
        sim = Sim(MODULE_SIM, str(tmp_path / f"camera{len(sims)}.out"), *args)
        sims.append(sim)
        sim.wait_ready()
        sim.address = f"127.0.0.1:{sim.port}"
        return sim

    yield start
    for sim in sims:
        if sim.proc.poll() is None:
            sim.stop()


@pytest.fixture
def checked_device(device, workdir, standins):
    """The activated device with the stand-in lsblk, not yet started."""
    activated_product(workdir)
    install_lsblk(standins)
    return device
