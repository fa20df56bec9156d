"""The product info upload and the plant's MQTT broker: a station verdict's
reply while the manufacturing server hangs (beside one while it answers), and
10,000 runs left undelivered by a broker outage, delivered once the broker is
back, with the service's private memory before and after. Used by
bench/bench.py (--publish-only runs these rows alone). Needs the namespace's
veth with a globally administered MAC (scripts/bench makes it): the topics are
named after it."""
import json
import socket
import sqlite3
import subprocess
import time
import urllib.request

from benchlib import (SERVICE_PORT, layout_workdir, median, percentile, private_dirty_mib, sample_product, wait_port,
                      wait_port_free, wait_until)
from history_bench import start, timed_gets, url

VERDICTS = 10          # verdicts per case (each may wait for its upload's first try)
PENDING_RUNS = 10_000  # runs in the outbox when the broker comes back


def set_upload_mode(server, mode):
    request = urllib.request.Request(server + "_sim/modes", data=json.dumps({"productinfo": mode}).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=5).read()


def hanging_server_rows(table, children, base, binary, server):
    product = sample_product(with_board=False)
    results = {}
    for mode in ("normal", "hang"):
        workdir = layout_workdir(base / f"upload-{mode}", product, server)
        proc = start(children, binary, workdir)
        set_upload_mode(server, mode)
        results[mode] = timed_gets("/strobe_output_test/update?status=passed", VERDICTS)
        set_upload_mode(server, "normal")
        children.stop(proc)
    table.info("verdict reply p50 ms, manufacturing server hanging / answering",
               f"{percentile(results['hang'], 0.5):.0f}", f"{percentile(results['normal'], 0.5):.1f} answering")
    table.limit("verdict reply max s while the server hangs (click bound 3 s)", max(results["hang"]) / 1000, 15)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def metric(name):
    with urllib.request.urlopen(url("/metrics"), timeout=10) as reply:
        for line in reply.read().decode().splitlines():
            if line.startswith(name + " "):
                return float(line.split()[1])
    return None


def fill_outbox(db_path, count):
    """count finished station runs, queued for the broker, as the service records them."""
    db = sqlite3.connect(db_path)
    now = int(time.time() * 1000)
    with db:
        for i in range(count):
            cur = db.execute("INSERT INTO runs (kind, station, started_ms, ended_ms, outcome, serial_number, product, "
                             "part_number, revision) VALUES ('station', 'strobe_output', ?, ?, 'passed', "
                             "'SN-BENCH-1', 'Bench', 'PN', 'A')", (now - 1000, now))
            db.execute("INSERT INTO run_values VALUES (?, 0, 'n', 'e', 'm', 'passed', '')", (cur.lastrowid,))
            db.execute("INSERT INTO run_outbox (run_id) VALUES (?)", (cur.lastrowid,))
    db.close()


def outage_rows(table, children, base, binary, server):
    product = sample_product(with_board=False)
    workdir = layout_workdir(base / "outbox", product, server)
    proc = start(children, binary, workdir)  # makes history.db with its schema
    children.stop(proc)
    fill_outbox(workdir / "history.db", PENDING_RUNS)
    port = free_port()
    conf = base / "mosquitto.conf"
    conf.write_text(f"user root\nlistener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
    config = json.loads((workdir / "config.json").read_text())
    config["mqtt"] = {"url": f"mqtt://127.0.0.1:{port}"}
    (workdir / "config.json").write_text(json.dumps(config))
    proc = start(children, binary, workdir)
    wait_until(lambda: metric("activation_service_mqtt_runs_pending") == PENDING_RUNS, 30, "the outbox's count")
    time.sleep(2)
    before = private_dirty_mib(proc.pid)
    broker = children.start(["mosquitto", "-c", str(conf)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    begin = time.monotonic()
    wait_until(lambda: metric("activation_service_mqtt_runs_pending") == 0, 600, "delivery of the outbox")
    seconds = time.monotonic() - begin
    after = private_dirty_mib(proc.pid)
    table.info(f"{PENDING_RUNS:,} pending runs delivered after a broker outage, s", f"{seconds:.1f}",
               f"{PENDING_RUNS / seconds:,.0f} runs/s")
    table.limit(f"private dirty growth MiB delivering {PENDING_RUNS:,} runs", after - before, 4, digits=2)
    children.stop(proc)
    children.stop(broker)


def publish_rows(table, children, base, binary, server):
    hanging_server_rows(table, children, base, binary, server)
    outage_rows(table, children, base, binary, server)
