#!/usr/bin/python3
"""Runs every benchmark of the service in one go and prints one table: pages
and the style sheet beside nginx and h2o, the servers pinned to the same
cores and the load to others, trigger forwarding beside a plain GET, idle CPU
and memory with the I/O board in service, hostile senders, start-up beside
nginx's.

Run through scripts/bench (release build, root, a network namespace of its
own); ratios are measured side by side in this one run, since the machines are
noisy. Not a test: nothing fails on a timing."""
import argparse
import os
import pathlib
import shutil
import sys
import tempfile
import time

from benchlib import (ROOT, SERVICE_PORT, Children, Table, Timeout, cpu_seconds, library_floor_mib, mapped_libraries,
                      pin,
                      private_dirty_mib, rss_mib, start_mfg_sim, wait_port_free, write_back)
from board_bench import BoardInService, forwarding, forwarding_rows, hand_over_rows
from history_bench import pages_rows as history_pages_rows
from history_bench import verdict_rows
from publish_bench import publish_rows
from hostile_bench import hostile_rows
from pages_bench import PlainService, held_connections_row, page_rows, scrape_under_load_row, startup_rows

PAGE_REQUESTS = 100_000
# How long the memory is left to settle after the page load: idle connections
# close after 5 s, idle workers end 5 s after that.
SETTLE_SECONDS = 11
# Another test run on this machine can read the board's lines (its service
# scans every /dev/ttyACM<N>): the board phase is tried that many times.
ATTEMPTS = 3
# Table sections, in printing order.
PAGES, BOARD, MEMORY, HOSTILE, STARTUP, HISTORY, PUBLISH = range(7)


def note(*text):
    print(*text, file=sys.stderr)


def memory(pid):
    return rss_mib(pid), rss_mib(pid, "RssAnon"), private_dirty_mib(pid), mapped_libraries(pid)


def board_phase(table, children, base, opts, server):
    """The service with the board in service; adds the forwarding and idle CPU
    rows and returns it with its memory right after start-up."""
    for attempt in range(1, ATTEMPTS + 1):
        note(f"board in service ({attempt}) ...")
        board = BoardInService(children, base / f"board-{attempt}", opts.binary, server)
        try:
            board.start(opts.link_wait)
            at_start = memory(board.proc.pid)
            latencies = forwarding(board, opts.events)
            break
        except Timeout as e:
            note(f"note: {e}; lost board lines mean another test's service read them")
            board.stop()
    else:
        sys.exit("the board phase failed every time; are other tests using /dev/ttyACM links?")
    table.section(BOARD)
    forwarding_rows(table, *latencies)
    hand_over_rows(table, board, opts.events)
    time.sleep(20)  # the board back in service after the check: its initialisation pauses
    # The service's own threads only: the programs it starts are children, not counted here.
    before, before_all = cpu_seconds(board.proc.pid, children=False), cpu_seconds(board.proc.pid)
    time.sleep(opts.idle)
    idle = (cpu_seconds(board.proc.pid, children=False) - before) / opts.idle * 100
    started = (cpu_seconds(board.proc.pid) - before_all) / opts.idle * 100 - idle
    table.limit(f"idle CPU % of a core, board in service, with the programs it starts ({opts.idle:.0f} s)",
                idle + started, 0.05, digits=3)
    table.info("  the service's own threads", f"{idle:.3f}")
    table.info("  the programs it started meanwhile", f"{started:.3f}")
    return board, at_start


def pages_phase(table, children, base, opts, service):
    """Pages beside nginx on service, then the menu with many connections
    held open; returns the number of requests and the memory right after them
    and settled."""
    note("pages ...")
    table.section(PAGES)
    pid = service.proc.pid
    answered = page_rows(table, children, base, service.workdir, opts.rounds, opts.seconds, opts.connections)
    if answered < PAGE_REQUESTS:
        sys.exit(f"only {answered} page requests; give more --seconds or --rounds")
    loaded = memory(pid)
    scrape_under_load_row(table, opts.seconds * 2)
    held_connections_row(table)
    time.sleep(SETTLE_SECONDS)
    return answered, loaded, memory(pid)


def history_phase(table, children, base, opts, server):
    note("history ...")
    table.section(HISTORY)
    if opts.before_binary:
        verdict_rows(table, children, base, opts.binary, os.path.abspath(opts.before_binary), server)
    history_pages_rows(table, children, base, opts.binary, server)


def publish_phase(table, children, base, opts, server):
    note("upload and publication ...")
    table.section(PUBLISH)
    publish_rows(table, children, base, opts.binary, server)


def main():
    args = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    args.add_argument("--binary", default=str(ROOT / "build" / "release" / "activation-service"))
    args.add_argument("--server-cpus", default="0-3", help="the cores of the service and its peers (taskset list)")
    args.add_argument("--wrk-cpus", default="4-7", help="the cores of wrk, the clients and the simulators")
    args.add_argument("--seconds", type=int, default=4, help="length of one wrk run")
    args.add_argument("--rounds", type=int, default=5, help="wrk runs per route and server, taking turns")
    args.add_argument("--connections", default="16,256", help="wrk connections, a comma-separated list")
    args.add_argument("--events", type=int, default=1000, help="trigger events to forward")
    args.add_argument("--idle", type=float, default=30, help="seconds of idle CPU measurement")
    args.add_argument("--startups", type=int, default=9, help="start-ups of each server, taking turns")
    args.add_argument("--link-wait", type=float, default=600,
                      help="seconds to wait for other board simulators' links to go")
    args.add_argument("--keep", action="store_true", help="keep the working folders and logs")
    args.add_argument("--pages-only", action="store_true",
                      help="only the pages, memory, hostile sender and start-up rows, on a product without the "
                      "board")
    args.add_argument("--board-only", action="store_true", help="only the rows of the board in service")
    args.add_argument("--history-only", action="store_true", help="only the rows of the run history")
    args.add_argument("--publish-only", action="store_true",
                      help="only the rows of the product info upload and the MQTT publication")
    args.add_argument("--before-binary", help="a build without the history, for the verdict reply rows "
                      "(without it they are left out)")
    opts = args.parse_args()
    opts.connections = [int(c) for c in opts.connections.split(",")]
    opts.binary = os.path.abspath(opts.binary)
    write_back(opts.binary)
    if os.geteuid() != 0:
        sys.exit("run as root (scripts/bench): the board link, port 80 and a network namespace")
    wait_port_free(SERVICE_PORT, timeout=5)
    pin(opts.server_cpus, opts.wrk_cpus)
    base = pathlib.Path(tempfile.mkdtemp(prefix="act-bench-"))
    table = Table()
    try:
        with Children() as children:
            server = start_mfg_sim(children, base / "mfg-data")
            if opts.publish_only:
                publish_phase(table, children, base, opts, server)
                table.print()
                return
            if not opts.pages_only:
                history_phase(table, children, base, opts, server)
                publish_phase(table, children, base, opts, server)
            if opts.history_only:
                table.print()
                return
            if opts.pages_only:
                service = PlainService(children, base, opts.binary, server)
                at_start = memory(service.proc.pid)
            else:
                service, at_start = board_phase(table, children, base, opts, server)
            if opts.board_only:
                service.stop()
                table.print()
                return
            answered, loaded, settled = pages_phase(table, children, base, opts, service)
            note("hostile senders ...")
            table.section(HOSTILE)
            hostile_rows(table, service.proc.pid)
            service.stop()
            note("start-up ...")
            table.section(STARTUP)
            startup_rows(table, children, base, opts.binary, server, opts.startups)
    finally:
        if opts.keep:
            note("kept", base)
        else:
            shutil.rmtree(base, ignore_errors=True)
    table.section(MEMORY)
    product = "no board" if opts.pages_only else "board in service"
    table.limit(f"RSS MiB after start-up, {product}", at_start[0], 8)
    table.info("  of which anonymous (heap, stacks; no library pages)", f"{at_start[1]:.1f}")
    table.info(f"RSS growth MiB right after {answered:,} page requests", f"{loaded[0] - at_start[0]:+.1f}")
    table.limit(f"RSS growth MiB {SETTLE_SECONDS} s later", settled[0] - at_start[0], 1)
    table.limit(f"private dirty MiB after start-up, {product}", at_start[2], 2, digits=2)
    table.info("  the floor: its libraries loaded into an idle program", f"{library_floor_mib(at_start[3]):.2f}")
    table.limit(f"private dirty growth MiB after {answered:,} page requests, {SETTLE_SECONDS} s later",
                settled[2] - at_start[2], 2)
    table.print()


if __name__ == "__main__":
    main()
