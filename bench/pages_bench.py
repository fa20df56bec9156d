"""Page and static serving beside nginx and h2o serving the same bytes, a metrics
scrape under page load, the menu with many connections held open, and
start-up time beside nginx's. Used by
bench/bench.py."""
import http.client
import resource
import shutil
import socket
import subprocess
import time
import urllib.request

from benchlib import (NGINX_PORT, SERVICE_PORT, Floor, H2o, Nginx, layout_workdir, median, percentile, raw_reply,
                      sample_product, wait_port, wait_port_free, wait_serving, wrk,
                      wrk_argv)

ROUTES = (("GET /menu", "/menu", "/menu.html"), ("GET /css/style.css", "/css/style.css", "/css/style.css"))
HELD = 1000  # connections held open beside the menu requests, half idle, half with half a head sent


class PlainService:
    """The service with a product without the I/O board, for the pages alone."""

    def __init__(self, children, base, binary, server):
        self.children = children
        self.workdir = layout_workdir(base / "pages", sample_product(with_board=False), server)
        wait_port_free(SERVICE_PORT)
        self.proc = children.serve([binary], cwd=self.workdir)
        wait_serving(SERVICE_PORT, self.proc)

    def stop(self):
        self.children.stop(self.proc)


def serve_same_bytes(base, workdir):
    """The peers' folder: the service's current /menu reply as menu.html and
    its style sheet; nginx and h2o serving it."""
    docroot = base / "peer-pages" / "root"
    (docroot / "css").mkdir(parents=True)
    (docroot / "menu.html").write_bytes(urllib.request.urlopen(f"http://127.0.0.1:{SERVICE_PORT}/menu").read())
    shutil.copy(workdir / "css" / "style.css", docroot / "css" / "style.css")
    return Nginx(base / "peer-pages" / "nginx", docroot), H2o(base / "peer-pages" / "h2o", docroot)


def page_rows(table, children, base, workdir, rounds, seconds, connections):
    """wrk on both routes at each count of connections, the service and its
    peers taking turns for rounds rounds; adds the service's median
    requests/s and p99 beside the better peer's, with the median of the
    rounds' ratios to the better peer of that round, and beside the machine's
    floor (bench/floor_server.c sending the service's own reply bytes). Returns the number of
    requests the service answered."""
    peers = serve_same_bytes(base, workdir)
    floor = Floor(base / "floor", {path: raw_reply(path) for _, path, _ in ROUTES})
    procs = []
    for peer in peers:
        procs.append(peer.start(children))
        wait_port(peer.port, procs[-1])
    answered = 0
    for count in connections:
        for name, service_path, peer_path in ROUTES:
            service_runs, peer_runs, floor_runs = [], [], []
            floor_proc = floor.serving(children, service_path)
            for _ in range(rounds):
                service_runs.append(wrk(f"http://127.0.0.1:{SERVICE_PORT}{service_path}", seconds, count))
                peer_runs.append([wrk(peer.url(peer_path), seconds, count) for peer in peers])
                floor_runs.append(wrk(floor.url(service_path), seconds, count))
            children.stop(floor_proc)
            answered += sum(r[0] for r in service_runs)
            for label, index, better, target in ((" requests/s", 1, "higher", 1.2), (" p99 ms", 2, "lower", 1.0)):
                best = max if better == "higher" else min
                # Per round the better peer; the median of the rounds' ratios
                # is robust to load that drifts between rounds.
                bests = [best(r[index] for r in runs) for runs in peer_runs]
                medians = {peer.name: median([runs[i][index] for runs in peer_runs]) for i, peer in enumerate(peers)}
                leader = best(medians, key=medians.get)
                table.ratio(f"{name}{label}, {count} conn", median([r[index] for r in service_runs]),
                            medians[leader], leader, better, target, digits=0 if index == 1 else 2,
                            ratio=median([s[index] / b for s, b in zip(service_runs, bests)]))
                table.info("  the peers", "", ", ".join(
                    f"{peer}: {value:.{0 if index == 1 else 2}f}" for peer, value in medians.items()))
                # The floor as its share of the service's figure: how close the service comes.
                table.info("  the floor (a read and a write a request), service / floor",
                           f"{median([s[index] / f[index] for s, f in zip(service_runs, floor_runs)]):.2f}",
                           f"{median([f[index] for f in floor_runs]):.{0 if index == 1 else 2}f} floor")
    for proc in procs:
        children.stop(proc)
    return answered


def scrape_under_load_row(table, seconds, connections=16, scrapes=300):
    """GET /metrics on one kept-alive connection, as Prometheus scrapes, while
    wrk loads /menu with connections; beside it, the same client's GET /menu
    taking turns with the scrapes, so the machine's own load shows as the
    reference. Then the same without wrk."""
    def p99s():
        conns = {path: http.client.HTTPConnection("127.0.0.1", SERVICE_PORT, timeout=10)
                 for path in ("/metrics", "/menu")}
        times = {path: [] for path in conns}
        for _ in range(scrapes):
            for path, conn in conns.items():
                start = time.monotonic()
                conn.request("GET", path)
                conn.getresponse().read()
                times[path].append((time.monotonic() - start) * 1000)
            time.sleep(seconds / scrapes / 2)
        for conn in conns.values():
            conn.close()
        return percentile(times["/metrics"], 0.99), percentile(times["/menu"], 0.99)
    idle = p99s()
    load = subprocess.Popen(wrk_argv(f"http://127.0.0.1:{SERVICE_PORT}/menu", seconds + 5, connections),
                            stdout=subprocess.DEVNULL)
    try:
        time.sleep(1)
        loaded = p99s()
    finally:
        load.wait()
    table.limit(f"GET /metrics p99 ms while wrk loads /menu ({connections} conn)", loaded[0], 1, digits=2)
    table.info("  GET /menu by the same client meanwhile, p99 ms", f"{loaded[1]:.2f}")
    table.info("  both without load, p99 ms (/metrics, /menu)", f"{idle[0]:.2f}, {idle[1]:.2f}")


def held_connections_row(table, requests=50, wait=20):
    """GET /menu on a new connection each time while HELD connections stay
    open, half of them idle and half having sent half a request head. A
    request without a reply within wait seconds counts as wait; after three
    of them the row is given up."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, HELD + 256)), hard))
    held = []
    try:
        for n in range(HELD):
            s = socket.create_connection(("127.0.0.1", SERVICE_PORT), timeout=10)
            if n % 2:
                s.sendall(b"GET /menu HTTP/1.1\r\nHost: localhost\r\nX-Half: ")
            held.append(s)
        times = []
        for _ in range(requests):
            start = time.monotonic()
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{SERVICE_PORT}/menu", timeout=wait) as reply:
                    reply.read()
            except OSError:
                pass
            times.append((time.monotonic() - start) * 1000)
            if sum(t >= wait * 1000 for t in times) >= 3:
                break
    finally:
        for s in held:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    table.limit(f"GET /menu median ms, {HELD} connections held open", median(times), 50, digits=2)


def first_reply(port, path):
    """Sends GET path on a new connection to port and reads the whole reply."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        while s.recv(65536):
            pass


def startup_rows(table, children, base, binary, server, runs):
    """Start-up: the service (product info without the I/O board, the
    manufacturing server at server) from exec to accepting on its port, beside
    nginx from exec to listening; then each one's first reply (the service's
    port listens from the start of its start-up and answers once it is over);
    they take turns, medians of runs."""
    workdir = layout_workdir(base / "startup", sample_product(with_board=False), server)
    docroot = base / "nginx-startup" / "root"
    docroot.mkdir(parents=True)
    nginx = Nginx(base / "nginx-startup", docroot)
    service_ms, nginx_ms, service_reply_ms, nginx_reply_ms = [], [], [], []
    for _ in range(runs):
        for port, start_server, path, accepting, replied in (
                (SERVICE_PORT, lambda: children.serve([binary], cwd=workdir), "/menu", service_ms, service_reply_ms),
                (NGINX_PORT, lambda: nginx.start(children), "/", nginx_ms, nginx_reply_ms)):
            wait_port_free(port)
            start = time.monotonic()
            proc = start_server()
            wait_port(port, proc)
            accepting.append((time.monotonic() - start) * 1000)
            first_reply(port, path)
            replied.append((time.monotonic() - start) * 1000)
            children.stop(proc)
    table.ratio("start-up ms (exec to accepting)", median(service_ms), median(nginx_ms), "nginx", "lower", 1.5,
                ratio=median([s / n for s, n in zip(service_ms, nginx_ms)]))
    table.info("  exec to the first reply ms (GET /menu; nginx: GET /)", f"{median(service_reply_ms):.1f}",
               f"{median(nginx_reply_ms):.1f} nginx")
