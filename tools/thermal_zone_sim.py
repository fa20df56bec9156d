#!/usr/bin/python3
"""Thermal zone simulator: the temperature files the load test reads, warming
under load and cooling without it.

    /usr/bin/python3 tools/thermal_zone_sim.py --dir DIR --load-dir LOAD [--zones 3]

keeps DIR/thermal_zone<N>/temp (N = 0 .. zones-1) in millidegrees Celsius, as the
kernel's files read. Every half second each zone moves a fifth of the way to
its target: 68 °C (zone N a degree more per N) while a load stand-in is running,
38 °C otherwise. A stand-in counts as running while LOAD holds a file named after
its process id and that process is alive (a SIGKILLed stand-in leaves its file;
it is removed here). Each file is replaced whole, so a reader never sees half
a number.

Prints "ready DIR" once the files exist. Stops on SIGTERM or SIGINT (status 0).
"""

import argparse
import os
import pathlib
import signal
import sys
import threading

IDLE_C, LOADED_C, STEP, PERIOD_S = 38.0, 68.0, 0.2, 0.5


def running(load_dir):
    """Whether a stand-in is alive; stale markers are removed."""
    alive = False
    for marker in load_dir.iterdir():
        try:
            os.kill(int(marker.name), 0)
            alive = True
        except (ValueError, ProcessLookupError):
            marker.unlink(missing_ok=True)
        except PermissionError:
            alive = True
    return alive


def write_zone(folder, celsius):
    folder.mkdir(parents=True, exist_ok=True)
    tmp = folder / "temp.new"
    tmp.write_text("%d\n" % round(celsius * 1000))
    os.replace(tmp, folder / "temp")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir", required=True, type=pathlib.Path)
    p.add_argument("--load-dir", required=True, type=pathlib.Path)
    p.add_argument("--zones", type=int, default=3)
    args = p.parse_args(argv)
    args.load_dir.mkdir(parents=True, exist_ok=True)
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    temps = [IDLE_C] * args.zones
    for n, t in enumerate(temps):
        write_zone(args.dir / ("thermal_zone%d" % n), t)
    print("ready", args.dir, flush=True)
    while not stop.wait(PERIOD_S):
        target = LOADED_C if running(args.load_dir) else IDLE_C
        for n in range(args.zones):
            temps[n] += (target + (n if target == LOADED_C else 0) - temps[n]) * STEP
            write_zone(args.dir / ("thermal_zone%d" % n), temps[n])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
