#!/usr/bin/python3
"""Page and static serving of the service beside nginx serving the same bytes.

Runs wrk on loopback against GET /menu (a product of the sample catalog
activated) and GET /css/style.css, first on the service, then on nginx with the
same keep-alive settings, and prints requests/s, p99 latency and the ratios.
Also prints the service's start-up time beside nginx's, and its resident memory
after start-up and after the load. Needs port 8095 free, wrk and nginx.

    sudo bench/pages_bench.py [--seconds 10] [--connections 32]
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[1]
SERVICE_PORT, NGINX_PORT = 8095, 8097


def wait_port(port, timeout=30):
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return time.monotonic() - start
        time.sleep(0.002)
    raise SystemExit(f"nothing listens on port {port}")


def rss_mib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def wrk(url, seconds, connections):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency", url],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", out).groups()
    p99_ms = float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
    return rps, p99_ms


def provisioned_workdir(base):
    work = base / "service"
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(work)], check=True)
    catalog = json.loads((ROOT / "tools" / "sample_catalog" / "productcatalog.json").read_text())
    # A product without the I/O board, so start-up does not wait for one.
    product = next(p for p in catalog["products"]
                   if not any(c.get("type") == "DRUV6_card" for c in p["components"]))
    info = {"model": product["model"], "part_number": product["part_number"],
            "revision": product["revision"], "name": product["name"], "serial_number": "SN-BENCH-1",
            "uuid": "3c:22:fb:00:00:01", "components": product["components"], "qc_tests": {}}
    (work / "product" / "productinfo.json").write_text(json.dumps(info, indent="\t"))
    (work / "config.json").write_text('{"server": "http://127.0.0.1:9/", "timeout": 5}')
    return work


def nginx_config(base, docroot):
    conf = base / "nginx.conf"
    conf.write_text(f"""
worker_processes 2;
pid {base}/nginx.pid;
error_log {base}/nginx-error.log;
daemon off;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  keepalive_timeout 5s;
  keepalive_requests 1000;
  types {{ text/html html; text/css css; }}
  server {{
    listen 127.0.0.1:{NGINX_PORT};
    root {docroot};
  }}
}}
""")
    return conf


def main():
    args = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    args.add_argument("--seconds", type=int, default=10)
    args.add_argument("--connections", type=int, default=32)
    args.add_argument("--binary", default=os.environ.get(
        "ACT_SERVICE_BINARY", str(ROOT / "build" / "release" / "activation-service")))
    opts = args.parse_args()
    base = pathlib.Path(tempfile.mkdtemp(prefix="pages-bench-"))
    procs = []
    try:
        work = provisioned_workdir(base)
        service = subprocess.Popen([opts.binary], cwd=work, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        procs.append(service)
        service_start = wait_port(SERVICE_PORT)
        rss_start = rss_mib(service.pid)

        docroot = base / "nginx-root"
        (docroot / "css").mkdir(parents=True)
        menu = urllib.request.urlopen(f"http://127.0.0.1:{SERVICE_PORT}/menu").read()
        (docroot / "menu.html").write_bytes(menu)
        shutil.copy(work / "css" / "style.css", docroot / "css" / "style.css")
        conf = nginx_config(base, docroot)
        nginx = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(base)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(nginx)
        nginx_start = wait_port(NGINX_PORT)

        rows = []
        for name, service_path, nginx_path in (("GET /menu", "/menu", "/menu.html"),
                                               ("GET /css/style.css", "/css/style.css", "/css/style.css")):
            s = wrk(f"http://127.0.0.1:{SERVICE_PORT}{service_path}", opts.seconds, opts.connections)
            n = wrk(f"http://127.0.0.1:{NGINX_PORT}{nginx_path}", opts.seconds, opts.connections)
            rows.append((name, s, n))
        rss_after = rss_mib(service.pid)

        print(f"{'measure':<22}{'service':>12}{'nginx':>12}{'ratio':>8}  target")
        for name, (srps, sp99), (nrps, np99) in rows:
            print(f"{name + ' req/s':<22}{srps:>12.0f}{nrps:>12.0f}{srps / nrps:>8.2f}  >= 0.70")
            print(f"{name + ' p99 ms':<22}{sp99:>12.2f}{np99:>12.2f}{sp99 / np99:>8.2f}  <= 1.50")
        print(f"{'start-up ms':<22}{service_start * 1000:>12.1f}{nginx_start * 1000:>12.1f}"
              f"{service_start / nginx_start:>8.2f}  <= 3.00")
        print(f"{'RSS MiB after start':<22}{rss_start:>12.1f}{'':>12}{'':>8}  <= 8")
        print(f"{'RSS MiB after load':<22}{rss_after:>12.1f}{'':>12}{rss_after - rss_start:>+8.1f}  growth <= 1")
    finally:
        for p in procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
