#!/usr/bin/python3
"""Stand-in for lsblk as the product check runs it ("lsblk -P -b -o
NAME,KNAME,SIZE,TYPE,MOUNTPOINT,PKNAME"; the arguments are not looked at).

    /usr/bin/python3 tools/lsblk_sim.py --info PRODUCTINFO [--mode-file FILE]

Lists the boot card and the data drive that the device's product info asks for
(its Jetson module's "data_storage_dev", "data_storage" in Gb and
"data_storage_point"), so the check passes the drive. FILE, when it exists,
holds a fault mode for the failing cases:

    no-drive     the data drive is missing (no partition of the device)
    wrong-size   the drive is 1 Gb smaller than the catalog says
    fails        lsblk fails (exit status 32, a message on standard error)

A product info without a Jetson module's drive lists a 119 Gb nvme0n1 drive.
"""

import argparse
import json
import pathlib
import re
import sys

GIB = 1 << 30


def drive(info_path):
    """The data drive the product info names: (device, size in Gb, mount point)."""
    try:
        info = json.loads(pathlib.Path(info_path).read_text())
    except (OSError, ValueError):
        info = {}
    for component in info.get("components") or []:
        if isinstance(component, dict) and "data_storage_dev" in component:
            size = re.match(r"\s*(\d+)", str(component.get("data_storage", "")))
            return (str(component["data_storage_dev"]), int(size[1]) if size else 119,
                    str(component.get("data_storage_point", "/data")))
    return "nvme0n1", 119, "/data"


def row(name, size, kind, mountpoint="", parent=""):
    return (f'NAME="{name}" KNAME="{name}" SIZE="{size}" TYPE="{kind}" '
            f'MOUNTPOINT="{mountpoint}" PKNAME="{parent}"')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--info", required=True)
    parser.add_argument("--mode-file")
    args, _ = parser.parse_known_args()
    mode = ""
    if args.mode_file and pathlib.Path(args.mode_file).exists():
        mode = pathlib.Path(args.mode_file).read_text().strip()
    if mode == "fails":
        print("lsblk: failed to access sysfs directory: /sys/dev/block: No such file or directory", file=sys.stderr)
        return 32
    device, gb, mountpoint = drive(args.info)
    if mode == "wrong-size":
        gb -= 1
    # A little over the whole Gb, as a real drive is.
    size = gb * GIB + GIB // 3
    rows = [row("mmcblk0", 15758000128, "disk"), row("mmcblk0p1", 15032385536, "part", "/", "mmcblk0")]
    if mode != "no-drive":
        partition = device + ("p1" if device[-1].isdigit() else "1")
        rows += [row(device, size, "disk"), row(partition, size, "part", mountpoint, device)]
    print("\n".join(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
