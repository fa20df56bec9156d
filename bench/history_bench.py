"""The run history: what recording adds to a station verdict's reply (this
build beside one without the history, taking turns), the history pages with
100,000 runs stored, and the service's private memory while both exports
stream them. Used by bench/bench.py (--history-only runs these rows alone)."""
import json
import random
import sqlite3
import threading
import time
import urllib.request

from benchlib import (SERVICE_PORT, layout_workdir, median, percentile, private_dirty_mib, sample_product,
                      wait_port_free, wait_serving)

VERDICTS = 300         # verdicts per round
STORED_RUNS = 100_000  # runs in the history for the page and export rows
PAGE_REQUESTS = 200    # requests per page measured
STATIONS = ("trigger_input", "druv6_trigger_input", "druv6_relay_test", "lpr_video_test", "ov_video_test",
            "strobe_output")


def url(path):
    return f"http://127.0.0.1:{SERVICE_PORT}{path}"


def start(children, binary, workdir):
    wait_port_free(SERVICE_PORT)
    proc = children.serve([binary], cwd=workdir)
    wait_serving(SERVICE_PORT, proc)
    return proc


def timed_gets(path, count):
    """GETs path count times one after the other; their times in ms."""
    times = []
    for _ in range(count):
        begin = time.monotonic()
        with urllib.request.urlopen(url(path), timeout=30) as reply:
            reply.read()
        times.append((time.monotonic() - begin) * 1000)
    return times


def verdict_rows(table, children, base, binary, before_binary, server, rounds=3):
    """A station verdict's reply (record, store, save and upload the product
    info, render the menu) with and without the history, in turns; p50 and
    p99 of each are the medians of the rounds."""
    product = sample_product(with_board=False)
    runs = {"after": [], "before": []}
    for n in range(rounds):
        for label, exe in (("before", before_binary), ("after", binary)):
            workdir = layout_workdir(base / f"verdicts-{label}-{n}", product, server)
            proc = start(children, exe, workdir)
            timed_gets("/strobe_output_test/update?status=passed", 20)  # warm up
            runs[label].append(timed_gets("/strobe_output_test/update?status=passed", VERDICTS))
            children.stop(proc)
    stats = {label: (median([percentile(r, 0.5) for r in rs]), median([percentile(r, 0.99) for r in rs]))
             for label, rs in runs.items()}
    table.info("verdict reply p50 ms, with / without the history",
               f"{stats['after'][0]:.2f}", f"{stats['before'][0]:.2f} without")
    table.info("verdict reply p99 ms, with / without the history",
               f"{stats['after'][1]:.2f}", f"{stats['before'][1]:.2f} without")
    table.limit("  p99 added by recording, ms", stats["after"][1] - stats["before"][1], 2, digits=2)


def fill(db, count):
    """count runs of every kind, as the service stores them, a tenth failed."""
    rng = random.Random(7)
    con = sqlite3.connect(db)
    con.execute("BEGIN")
    start_ms = int(time.time() * 1000) - count * 60_000
    for i in range(count):
        kind = rng.choice(("station", "station", "station", "check", "load_test", "connect"))
        station = rng.choice(STATIONS) if kind == "station" else "jetson_load" if kind == "load_test" else ""
        outcome = "failed" if rng.random() < 0.1 else "passed"
        t = start_ms + i * 60_000
        cur = con.execute("INSERT INTO runs (kind, station, started_ms, ended_ms, outcome, serial_number, product, "
                          "part_number, revision, operator) VALUES (?,?,?,?,?,?,?,?,?,?)",
                          (kind, station, t, t + 1500, outcome, "SN-BENCH-1", "Gatekeeper G2", "GK2-N6-100", "B",
                           "operator %d" % (i % 7)))
        run = cur.lastrowid
        values = {"check": 8, "load_test": 4, "connect": 2}.get(kind, 0)
        con.executemany("INSERT INTO run_values VALUES (?,?,?,?,?,?,?)",
                        [(run, v, f"component{v} firmware", "3.4.12", "3.4.12", outcome, "") for v in range(values)])
        if kind == "station":
            con.execute("INSERT INTO run_evidence VALUES (?,0,?,'camera address','127.0.0.1:8101')", (run, t))
    con.commit()
    con.close()


def pages_rows(table, children, base, binary, server):
    """The list's first page, a filtered page and an export of STORED_RUNS runs."""
    workdir = layout_workdir(base / "history-pages", sample_product(with_board=False), server)
    config = json.loads((workdir / "config.json").read_text())
    config["history_max_mib"] = 1024  # keep every run of the fill
    (workdir / "config.json").write_text(json.dumps(config))
    children.stop(start(children, binary, workdir))  # makes the file and its schema
    fill(workdir / "history.db", STORED_RUNS)
    proc = start(children, binary, workdir)
    for label, path in (("first page", "/history"), ("filtered page", "/history?kind=station&outcome=failed"),
                        ("page 1000", f"/history?before={STORED_RUNS - 50_000}")):
        timed_gets(path, 10)
        # The menu page in turns with it shows how loaded the machine was meanwhile.
        times, menu = [], []
        for _ in range(PAGE_REQUESTS):
            times += timed_gets(path, 1)
            menu += timed_gets("/menu", 1)
        table.limit(f"/history {label} p99 ms, {STORED_RUNS:,} runs stored", percentile(times, 0.99), 20, digits=2)
        table.info("  p50 ms; GET /menu p50 and p99 ms in turns with it", f"{percentile(times, 0.5):.2f}",
                   f"{percentile(menu, 0.5):.2f} / {percentile(menu, 0.99):.2f} menu")
    for path in ("/history.jsonl", "/history.csv"):
        export_row(table, proc.pid, path)
    children.stop(proc)


def export_row(table, pid, path):
    """Downloads path while sampling the service's private memory."""
    before = private_dirty_mib(pid)
    peak, done = [before], threading.Event()

    def sample():
        while not done.is_set():
            peak.append(private_dirty_mib(pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    begin = time.monotonic()
    lines = 0
    with urllib.request.urlopen(url(path), timeout=120) as reply:
        for _ in reply:
            lines += 1
    seconds = time.monotonic() - begin
    done.set()
    sampler.join()
    table.info(f"GET {path}: lines, seconds", f"{lines:,}", f"{seconds:.1f} s")
    table.limit(f"  private dirty growth MiB while it streams", max(peak) - before, 4, digits=2)
