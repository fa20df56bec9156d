"""The run history on the real binary: what the check, the stations, the load
test, activation and connect record, the pages and both exports with their
filters, the bound, and a kill in the middle of a burst of verdicts."""
import csv
import io
import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.parse

import pytest
import requests

from check_env import cameras, checked_device  # noqa: F401 (fixtures)
from board_env import Board
from conftest import BASE
from stations_env import GPIO_VALUE, PRODUCT, poll_load, stations, wait_for  # noqa: F401 (fixture)
from test_activation import get, select_product
from test_check import LPR, check

OPERATOR = "Jürgen Ölund"
AS_OPERATOR = {"X-Operator-Name": urllib.parse.quote(OPERATOR)}


def jsonl(**filters):
    reply = requests.get(BASE + "/history.jsonl", params=filters, timeout=30)
    assert reply.status_code == 200, reply.text
    assert reply.headers["Content-Type"] == "application/x-ndjson; charset=utf-8"
    assert reply.headers.get("Transfer-Encoding") == "chunked"
    return [json.loads(line) for line in reply.text.splitlines()]


def csv_rows(**filters):
    reply = requests.get(BASE + "/history.csv", params=filters, timeout=30)
    assert reply.status_code == 200, reply.text
    return list(csv.DictReader(io.StringIO(reply.text, newline="")))


def page_ids(path="/history", **filters):
    html = requests.get(BASE + path, params=filters, timeout=10).text
    return [int(i) for i in re.findall(r'<td[^>]*><a href="/history/run\?id=(\d+)">', html)]


def values(run):
    return {v["name"]: (v["expected"], v["measured"], v["unit"], v["verdict"]) for v in run["values"]}


def verdict(route, status, headers=None):
    return requests.get(BASE + route, params={"status": status}, headers=headers or {}, timeout=30)


def sqlite(db, sql):
    out = subprocess.run(["sqlite3", "-readonly", str(db), sql], capture_output=True, text=True, check=True)
    return out.stdout.splitlines()


def test_station_verdicts_and_load_tests_in_pages_and_exports(stations, workdir):
    stations.load_test_file(80, 2)
    stations.service.start()
    assert verdict("/strobe_output_test/update", "failed", AS_OPERATOR).status_code == 200
    assert verdict("/video_test/update?type=lpr", "passed").status_code == 200
    assert requests.post(BASE + "/jetson-load-test/load-test", headers=AS_OPERATOR, timeout=10).status_code == 200
    stations.zones("52000", "61500", "58000")
    assert wait_for(lambda: poll_load().json()["status"] == "passed")

    load, video, strobe = jsonl()
    assert (strobe["kind"], strobe["station"], strobe["outcome"]) == ("station", "strobe_output", "failed")
    assert (strobe["operator"], strobe["serial_number"]) == (OPERATOR, PRODUCT["serial_number"])
    assert (strobe["part_number"], strobe["revision"], strobe["activation"]) == ("GK2-N6-100", "B", None)
    assert strobe["started"] <= strobe["ended"] and re.fullmatch(
        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d", strobe["started"])
    assert (video["station"], video["operator"], video["evidence"][0]["name"]) == ("lpr_video_test", "",
                                                                                    "camera address")
    assert (load["kind"], load["station"], load["outcome"], load["operator"]) == ("load_test", "jetson_load",
                                                                                  "passed", OPERATOR)
    measured = values(load)
    assert measured["duration"][0:1] == ("2",) and measured["duration"][2] == "s"
    assert measured["highest tempCPU"] == ("at most 80", "61.5", "°C", "passed")
    assert "failing zone" not in measured
    assert load["evidence"][0]["name"] == "temperatures (°C)"  # one sample, the next would be 10 s later
    assert len(load["evidence"]) == 1

    rows = csv_rows()
    assert [r["run_id"] for r in rows] == [str(load["id"])] * 4 + [str(video["id"]), str(strobe["id"])]
    assert rows[1]["value_name"] == "highest tempAO" and rows[1]["measured"] == "52"
    assert rows[5]["operator"] == OPERATOR and rows[5]["value_name"] == ""

    assert page_ids() == [load["id"], video["id"], strobe["id"]]
    detail = requests.get(BASE + f"/history/run?id={load['id']}", timeout=10)
    assert detail.status_code == 200
    for text in ("Load test", "highest tempGPU", "at most 80", "61.5", OPERATOR, "temperatures (°C)"):
        assert text in detail.text
    assert requests.get(BASE + "/history/run?id=999", timeout=10).status_code == 404
    recent = requests.get(BASE + "/history/recent?station=strobe_output", timeout=10).text
    assert f'href="/history/run?id={strobe["id"]}"' in recent and f'id={load["id"]}"' not in recent

    # Filters, alike on the page and both exports.
    for filters, expected in (({"kind": "station"}, [video["id"], strobe["id"]]),
                              ({"station": "jetson_load"}, [load["id"]]),
                              ({"outcome": "passed"}, [load["id"], video["id"]]),
                              ({"kind": "station", "outcome": "failed"}, [strobe["id"]]),
                              ({"kind": "connect"}, [])):
        assert [r["id"] for r in jsonl(**filters)] == expected, filters
        assert sorted({int(r["run_id"]) for r in csv_rows(**filters)}, reverse=True) == expected, filters
        assert page_ids(**filters) == expected, filters
    for path in ("/history", "/history.jsonl", "/history.csv", "/history/recent"):
        refused = requests.get(BASE + path, params={"kind": "nonsense"}, timeout=10)
        assert refused.status_code == 400 and "Unknown kind" in refused.text
    assert requests.get(BASE + "/history?before=x", timeout=10).status_code == 400


def test_check_is_recorded_with_its_values(checked_device, workdir, cameras):
    lpr = cameras("--pn", LPR["pn"], "--fw", LPR["fw"], "--mac", LPR["mac"])
    checked_device.start()
    verdicts = json.loads(check(("lpr_camera", lpr.address)).text)
    (run,) = jsonl(kind="check")
    assert run["outcome"] == ("passed" if all(v == "passed" for v in verdicts.values()) else "failed")
    measured = values(run)
    # Components named as the check's and the report's pages name them.
    titles = {"DRUV": "I/O board", "lpr_camera": "LPR camera", "ai_processor": "Jetson module and data drive"}
    for component, status in verdicts.items():
        assert measured[titles[component]] == ("", status, "", status)  # nothing expected but to pass
    assert measured["LPR camera part_number"] == (LPR["pn"], LPR["pn"], "", "passed")
    assert measured["LPR camera firmware"][1] == LPR["fw"]
    assert measured["Jetson module and data drive data_storage"][:2] == ("119 Gb", "119 Gb")
    assert {r["value_name"] for r in csv_rows(kind="check")} == set(measured)
    assert page_ids("/history/recent", kind="check") == [run["id"]]


def test_a_verdict_keeps_what_the_station_observed(stations):
    stations.write(GPIO_VALUE, "1\n")
    stations.service.start()

    def level():
        return requests.get(BASE + "/trigger-input-test/poll-status", timeout=10).json()["result"]

    assert requests.post(BASE + "/trigger-input-test/load", timeout=10).text == ""
    assert wait_for(lambda: level() is True)
    stations.write(GPIO_VALUE, "0\n")
    assert wait_for(lambda: level() is False)
    assert verdict("/trigger-input-test/update", "passed").status_code == 200
    requests.post(BASE + "/trigger-input-test/unload", timeout=10)

    (run,) = jsonl(kind="station")
    assert (run["station"], run["outcome"]) == ("trigger_input", "passed")
    assert [e["name"] for e in run["evidence"]] == ["input read active (1)", "input read inactive (0)"]
    # The run starts with the session whose evidence it carries, and ends with the verdict.
    assert run["started"] <= run["evidence"][0]["at"] <= run["evidence"][1]["at"] <= run["ended"]
    assert "input read inactive (0)" in requests.get(BASE + f"/history/run?id={run['id']}", timeout=10).text


def test_catalog_date_is_the_last_download(device, workdir, ns_mfg_sim):
    # A copy made long ago, as the server still serves it.
    os.utime(workdir / "product" / "productcatalog.json", (946684800, 946684800))  # 2000-01-01
    device.start()
    shown = re.search(r'data-catalog-date="([^"]*)"', get("/product/connect").text)[1]
    (connect,) = jsonl(kind="connect")
    for date in (shown, values(connect)["catalog date"][1]):
        assert date and not date.startswith("2000-"), date


def test_connect_activation_and_deactivation(device, workdir, ns_mfg_sim, standins, home_folder, devns, tmp_path):
    board = Board(tmp_path, devns)  # a failed activation would leave the device not activated
    try:
        connect_activate_deactivate(device)
    finally:
        board.stop()


def connect_activate_deactivate(device):
    device.start()
    serial = select_product()
    assert get("/product/activate").status_code == 200
    assert verdict("/strobe_output_test/update", "passed").status_code == 200
    assert requests.get(BASE + "/product/deactivate", headers=AS_OPERATOR, timeout=30).status_code == 200
    # A verdict refused (no activation) is no run; a connect after the deactivation is.
    assert verdict("/strobe_output_test/update", "passed").status_code == 409
    get("/product/connect")

    after, deactivation, station, activation, connect = jsonl()
    assert after["kind"] == "connect"
    assert (connect["kind"], connect["outcome"]) == ("connect", "passed")
    assert values(connect)["serial number"][1:] == (serial, "", "passed")
    assert values(connect)["catalog date"][1]
    assert [s["name"] for s in connect["steps"]] == ["Serial number obtained", "Product catalog refreshed"]
    assert (activation["kind"], activation["outcome"], activation["activation"]) == ("activation", "passed",
                                                                                     activation["id"])
    assert activation["serial_number"] == serial and activation["part_number"] == "GK2-N6-100"
    assert [s["name"] for s in activation["steps"]][:2] == ["Record saved",
                                                            "Upload accepted by the manufacturing server"]
    steps = {s["name"]: s["outcome"] for s in activation["steps"]}
    assert "I/O board back in service" in steps and set(steps.values()) == {"passed"}
    assert station["activation"] == activation["id"]
    assert (deactivation["kind"], deactivation["activation"], deactivation["operator"]) == (
        "deactivation", activation["id"], OPERATOR)
    assert after["activation"] is None
    # The page names the activation each run belonged to.
    html = requests.get(BASE + "/history", timeout=10).text
    assert html.count(f'<a href="/history/run?id={activation["id"]}">#{activation["id"]}</a>') == 4


def test_kill_during_a_burst_of_verdicts(stations, workdir):
    stations.load_test_file(80, 600)
    stations.service.start()
    assert requests.post(BASE + "/jetson-load-test/load-test", timeout=10).status_code == 200
    (under_way,) = jsonl(kind="load_test")
    assert under_way["outcome"] == "running" and under_way["ended"] is None

    replied, stop = [], threading.Event()

    def burst(worker):
        session = requests.Session()
        n = 0
        while not stop.is_set():
            name = f"op-{worker}-{n}"
            try:
                reply = session.get(BASE + "/strobe_output_test/update", params={"status": "passed"},
                                    headers={"X-Operator-Name": name}, timeout=5)
            except requests.RequestException:
                return
            if reply.status_code == 200:
                replied.append(name)
            n += 1

    threads = [threading.Thread(target=burst, args=(w,)) for w in range(4)]
    for t in threads:
        t.start()
    assert wait_for(lambda: len(replied) >= 20, timeout=30)
    stations.service.proc.send_signal(signal.SIGKILL)
    stations.service.proc.wait(10)
    stop.set()
    for t in threads:
        t.join(10)

    db = workdir / "history.db"
    assert sqlite(db, "PRAGMA integrity_check") == ["ok"]
    recorded = set(sqlite(db, "SELECT operator FROM runs WHERE kind = 'station'"))
    assert set(replied) <= recorded, set(replied) - recorded

    stations.service.stop()
    stations.service.start()
    (interrupted,) = jsonl(kind="load_test")
    assert (interrupted["id"], interrupted["outcome"], interrupted["ended"]) == (under_way["id"], "interrupted", None)
    # (Verdicts the kill cut short are open runs too.)
    assert any(re.fullmatch(r"History: \d+ runs? left open by the last stop marked interrupted", line)
               for line in stations.service.log_lines())
    assert poll_load().json()["status"] == "stopped"


def test_pruning_at_the_bound(stations, workdir):
    config = json.loads((workdir / "config.json").read_text())
    config["history_max_runs"] = 5
    (workdir / "config.json").write_text(json.dumps(config))
    stations.service.start()
    for n in range(8):
        assert verdict("/strobe_output_test/update", "passed", {"X-Operator-Name": f"n{n}"}).status_code == 200
    assert [r["id"] for r in jsonl()] == [8, 7, 6, 5, 4]
    assert [r["operator"] for r in jsonl()] == ["n7", "n6", "n5", "n4", "n3"]
    pruned = [line for line in stations.service.log_lines() if line.startswith("History pruned:")]
    assert pruned == [f"History pruned: 1 oldest runs removed, up to run {n} (kept within 5 runs)" for n in (1, 2, 3)]
    assert requests.get(BASE + "/history/run?id=1", timeout=10).status_code == 404
