"""A device on a customer's network, on the real binary: its request framing
answered as nginx answers the same bytes (nginx runs beside it on the
namespace's loopback), requests of other web sites and for foreign Host names
refused, IPv6 served, the "allow" and "allow_pages" keys honoured for
senders of other networks (addresses on the namespace's veth), and actions
from another host taken only with the device's page cookie or a token."""
import json
import re
import shutil
import socket
import subprocess
import time

import pytest
import requests

from conftest import PORT, ROOT, Service, end_process

NGINX_PORT, NGINX_BACKEND_PORT = 18095, 18096
OWN, OTHER = "10.77.0.1", "10.88.0.1"             # the managing network, another one
OWN6, OTHER6 = "fd00:77::1", "fd00:88::1"
CONFIGURED_NAME = "cam.example.com"
TOKEN = "t0k3n-for-scripts"

NGINX_CONF = """
worker_processes 1;
master_process off;
daemon off;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  # The front reads each request whole (its body too) and passes it on.
  server {{ listen 127.0.0.1:{port}; location / {{ proxy_pass http://127.0.0.1:{backend}; }} }}
  server {{ listen 127.0.0.1:{backend}; location / {{ return 200 "ok\\n"; }} }}
}}
"""


def wait_port(port, host="127.0.0.1", timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with socket.socket() as s:
            if s.connect_ex((host, port)) == 0:
                return
        time.sleep(0.02)
    pytest.fail(f"nothing listens on {host}:{port}")


@pytest.fixture(scope="module")
def nginx(tmp_path_factory, netns):
    if shutil.which("nginx") is None:
        pytest.skip("nginx is not installed (scripts/install-deps installs it)")
    folder = tmp_path_factory.mktemp("nginx")
    conf = folder / "nginx.conf"
    conf.write_text(NGINX_CONF.format(dir=folder, port=NGINX_PORT, backend=NGINX_BACKEND_PORT))
    proc = subprocess.Popen(["nginx", "-p", str(folder), "-e", str(folder / "error.log"), "-c", str(conf)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(NGINX_PORT)
        yield NGINX_PORT
    finally:
        end_process(proc)


@pytest.fixture(scope="module")
def device(tmp_path_factory, netns):
    """The service with a configured name, "allow" for the managing network's
    IPv6 half and "allow_pages" for both halves; the managing network and
    another one are addresses on the namespace's veth."""
    for address in (OWN + "/24", OTHER + "/24"):
        subprocess.run(["ip", "-n", netns.name, "addr", "add", address, "dev", "v0"], check=True)
    for address in (OWN6 + "/64", OTHER6 + "/64"):
        subprocess.run(["ip", "-n", netns.name, "addr", "add", address, "dev", "v0", "nodad"], check=True)
    workdir = tmp_path_factory.mktemp("network-access")
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(workdir)], check=True)
    tokens = workdir / "tokens.txt"
    tokens.write_text(f"\n  {TOKEN}  \nanother-token\n")
    tokens.chmod(0o600)
    (workdir / "config.json").write_text(json.dumps({
        "server": "http://127.0.0.1:1/", "hosts": [CONFIGURED_NAME], "tokens_file": "tokens.txt",
        "allow": [OWN6 + "/64", "fe80::/10"], "allow_pages": [OWN + "/24", OWN6 + "/64"]}))
    service = Service(workdir)
    service.start()
    try:
        yield service
    finally:
        service.stop()


def exchange(data, port=PORT, host="127.0.0.1", source=None, timeout=10):
    """Sends data on one connection, reads until the server closes it and
    returns the replies' statuses and bodies in order."""
    with socket.create_connection((host, port), timeout=timeout,
                                  source_address=(source, 0) if source else None) as s:
        s.sendall(data)
        received = b""
        try:
            while chunk := s.recv(65536):
                received += chunk
        except ConnectionResetError:
            pass
    out = []
    while received:
        head, sep, rest = received.partition(b"\r\n\r\n")
        assert sep and head.startswith(b"HTTP/1.1 "), received[:200]
        length = int(re.search(rb"(?i)\r\ncontent-length: *(\d+)", head).group(1))
        out.append((int(head.split()[1]), rest[:length]))
        received = rest[length:]
    return out


def statuses(data, port=PORT):
    return [status for status, _ in exchange(data, port)]


GET = b"GET / HTTP/1.1\r\nHost: localhost\r\n"
CLOSE = b"Connection: close\r\n\r\n"
GET10 = b"GET / HTTP/1.0\r\nHost: localhost\r\n"
CHUNKED = b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n" + CLOSE

# Raw requests, each sent alone on a connection (the last request of each
# closes it). The service must answer every one as nginx does: the same
# statuses, and as many replies before the connection ends.
FRAMING = {
    # A CR that ends no line, and its neighbours.
    "CR inside a header line": GET + b"X: y\rTransfer-Encoding: chunked\r\n" + CLOSE,
    "CR inside the request line": b"GET / HTTP/1.1\rX: y\r\nHost: localhost\r\n" + CLOSE,
    "CR and a blank before the line end": GET + b"X: y\r \r\n" + CLOSE,
    "CR starting a header line": GET + b"\rX: y\r\n" + CLOSE,
    "NUL inside a value": GET + b"X: a\x00b\r\n" + CLOSE,
    "ESC and DEL inside a value": GET + b"X: a\x1bb\x7fc\r\n" + CLOSE,
    "folded header line": GET + b"X: a\r\n b\r\n" + CLOSE,
    # Trailers.
    "CR inside a trailer": CHUNKED + b"5\r\nhello\r\n0\r\nX: y\rZ: w\r\n\r\n",
    "trailer": CHUNKED + b"5\r\nhello\r\n0\r\nX: y\r\n\r\n",
    "NUL inside a trailer": CHUNKED + b"5\r\nhello\r\n0\r\nX: a\x00b\r\n\r\n",
    # Chunk sizes.
    "blank before a chunk size": CHUNKED + b" 5\r\nhello\r\n0\r\n\r\n",
    "tab before a chunk size": CHUNKED + b"\t5\r\nhello\r\n0\r\n\r\n",
    "blank before the last chunk size": CHUNKED + b"5\r\nhello\r\n 0\r\n\r\n",
    "blank after a chunk size": CHUNKED + b"5 \r\nhello\r\n0\r\n\r\n",
    "blank then an extension": CHUNKED + b"5 ;x=1\r\nhello\r\n0\r\n\r\n",
    "extension": CHUNKED + b"5;x=1\r\nhello\r\n0\r\n\r\n",
    "leading zeros": CHUNKED + b"0005\r\nhello\r\n0\r\n\r\n",
    "0x before a chunk size": CHUNKED + b"0x5\r\nhello\r\n0\r\n\r\n",
    "sign before a chunk size": CHUNKED + b"+5\r\nhello\r\n0\r\n\r\n",
    "letters after a chunk size": CHUNKED + b"5x\r\nhello\r\n0\r\n\r\n",
    "empty chunk size": CHUNKED + b"\r\nhello\r\n0\r\n\r\n",
    "CR inside an extension": CHUNKED + b"5;a\rb\r\nhello\r\n0\r\n\r\n",
    "chunk longer than its size": CHUNKED + b"5\r\nhelloXX\r\n0\r\n\r\n",
    # Connection lists: "close" anywhere closes after the reply.
    "close last in the list": GET + b"Connection: TE, close\r\n\r\n" + GET + CLOSE,
    "close first in the list": GET + b"Connection: close, TE\r\n\r\n" + GET + CLOSE,
    "close in a second Connection": GET + b"Connection: TE\r\nConnection: close\r\n\r\n" + GET + CLOSE,
    "keep-alive": GET + b"Connection: keep-alive\r\n\r\n" + GET + CLOSE,
    "HTTP/1.0 keep-alive in a list": GET10 + b"Connection: TE, keep-alive\r\n\r\n" + GET + CLOSE,
    "HTTP/1.0 keep-alive and close": GET10 + b"Connection: keep-alive, close\r\n\r\n" + GET + CLOSE,
    # Host.
    "no Host": b"GET / HTTP/1.1\r\n" + CLOSE,
    "no Host in HTTP/1.0": b"GET / HTTP/1.0\r\n\r\n",
    "two Hosts": GET + b"Host: localhost\r\n" + CLOSE,
    "two Hosts in HTTP/1.0": GET10 + b"Host: localhost\r\n\r\n",
    "empty Host": b"GET / HTTP/1.1\r\nHost:\r\n" + CLOSE,
    "blank inside Host": b"GET / HTTP/1.1\r\nHost: local host\r\n" + CLOSE,
    "slash inside Host": b"GET / HTTP/1.1\r\nHost: localhost/x\r\n" + CLOSE,
}


def test_framing_is_answered_as_nginx_answers_it(device, nginx):
    differ = {}
    for case, data in FRAMING.items():
        ours, theirs = statuses(data), statuses(data, nginx)
        if ours != theirs:
            differ[case] = (ours, theirs)
    assert differ == {}, "case: (this service, nginx)"
    # The five that were accepted before are among them, refused or closing.
    assert statuses(FRAMING["CR inside a header line"]) == [400]
    assert statuses(FRAMING["close last in the list"]) == [200]


def refusals(service, after):
    """The refusal lines and counts of folded ones logged after the first lines."""
    return [line for line in service.log_lines()[after:] if line.startswith(("Refused ", "last message repeated"))]


def test_requests_of_another_site_are_refused(device):
    service = device
    saved = service.workdir / "product" / "productinfo.json"
    before = saved.read_bytes() if saved.exists() else None
    url = f"http://127.0.0.1:{PORT}"
    image = {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors", "Sec-Fetch-Dest": "image"}
    link = {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "navigate", "Sec-Fetch-Dest": "document"}
    same_origin = {"Sec-Fetch-Site": "same-origin", "Sec-Fetch-Mode": "cors", "Origin": url}
    lines = len(service.log_lines())
    # An image tag or a link of another site aimed at the relay or at deactivation.
    for path in ("/druv6/open-relay", "/product/deactivate"):
        for headers in (image, link):
            reply = requests.get(url + path, headers=headers, timeout=10)
            assert (reply.status_code, reply.text) == (403, "Forbidden\n"), (path, headers)
    # A foreign Origin, "null" included, without Fetch Metadata (older browsers).
    for origin in ("http://evil.example.com", "null"):
        assert requests.post(url + "/product/deactivate", headers={"Origin": origin}, timeout=10).status_code == 403
    assert (saved.read_bytes() if saved.exists() else None) == before
    # One line per refusal; a repeat folds into a count.
    cross = "sent by a page of another site (Sec-Fetch-Site: cross-site)"
    assert refusals(service, after=lines) == [
        "Refused /druv6/open-relay from 127.0.0.1: " + cross, "last message repeated once",
        "Refused /product/deactivate from 127.0.0.1: " + cross, "last message repeated once",
        "Refused /product/deactivate from 127.0.0.1: sent by a page of another site (Origin: http://evil.example.com)",
        "Refused /product/deactivate from 127.0.0.1: sent by a page of another site (Origin: null)"]
    # A link of another site to a page opens it; the page's own requests and
    # clients without browser headers pass.
    assert requests.get(url + "/menu", headers=link, timeout=10).status_code == 200
    assert requests.get(url + "/druv6/get-firmware", headers=same_origin, timeout=10).status_code == 200
    assert requests.post(url + "/product/activate-status", headers=same_origin, timeout=10).status_code == 200
    # Past the guard: the route itself answers (no I/O board here, so 503 and why).
    relay = requests.get(url + "/druv6/open-relay", timeout=10)
    assert relay.status_code == 503 and "so nothing was sent to it" in relay.text


def test_foreign_host_names_are_misdirected(device):
    service = device
    accepted = [f"{OWN}:{PORT}", OWN, f"[::1]:{PORT}", "localhost", f"localhost:{PORT}", CONFIGURED_NAME,
                f"{CONFIGURED_NAME.upper()}:{PORT}", socket.gethostname()]
    for host in accepted:
        data = b"GET /menu HTTP/1.1\r\nHost: %s\r\n" % host.encode() + CLOSE
        assert [s for s, _ in exchange(data, host=OWN)] == [200], host
    for host in ("evil.example.com", f"evil.example.com:{PORT}", f"{CONFIGURED_NAME}.evil.example.com"):
        data = b"GET /druv6/get-firmware HTTP/1.1\r\nHost: %s\r\n" % host.encode() + CLOSE
        assert exchange(data, host=OWN) == [(421, b"Misdirected Request\n")], host
    assert (f"Refused /druv6/get-firmware from {OWN}: Host evil.example.com is not a name of this device "
            '(see "hosts" of config.json)') in service.log_lines()


def test_ipv6_loopback_is_served(device):
    reply = requests.get(f"http://[::1]:{PORT}/menu", timeout=10)
    assert reply.status_code == 200 and 'href="/product"' in reply.text
    with socket.create_connection((OWN6, PORT), timeout=10, source_address=(OWN6, 0)) as s:
        s.sendall(b"GET /druv6/get-firmware HTTP/1.1\r\nHost: [%s]:%d\r\nAuthorization: Bearer %s\r\n"
                  % (OWN6.encode(), PORT, TOKEN.encode()) + CLOSE)
        assert s.recv(100).startswith(b"HTTP/1.1 200 ")


def send(path, source, method="GET", headers=b""):
    """The status of path requested from source (IPv4 or IPv6) with the token."""
    host = f"[{source}]" if ":" in source else source
    data = (b"%s %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n" %
            (method.encode(), path.encode(), host.encode(), TOKEN.encode()) + headers + CLOSE)
    return exchange(data, host=source, source=source)[0][0]


def test_allow_lists_cover_every_route_for_both_families(device):
    """"allow" for the board routes, "allow_pages" for the pages and every
    route that changes the device; loopback passes both."""
    for path in ("/menu", "/product/deactivate", "/product/activate-status", "/css/style.css"):
        for source in (OWN, OWN6, "127.0.0.1", "::1"):
            assert send(path, source, "POST" if "deactivate" in path else "GET") == 200, (path, source)
        for source in (OTHER, OTHER6):
            assert send(path, source) == 403, (path, source)
    for source, expected in ((OWN6, 200), ("::1", 200), ("127.0.0.1", 200), (OWN, 403), (OTHER6, 403)):
        assert send("/druv6/get-firmware", source) == expected, source
    lines = device.log_lines()
    assert f'Refused /product/deactivate from {OTHER}: not in "allow_pages" of config.json' in lines
    assert f'Refused /druv6/get-firmware from {OTHER6}: not in "allow" of config.json' in lines


def test_actions_from_another_host_need_the_page_cookie_or_a_token(device):
    """Browsers send no Fetch Metadata to a device over plain HTTP and no Origin
    with an image: from another host, only the SameSite cookie of the device's
    own pages or a script's token lets a change through."""
    saved = device.workdir / "product" / "productinfo.json"
    before = saved.read_bytes() if saved.exists() else None
    lines = len(device.log_lines())
    url = f"http://{OWN}:{PORT}"
    local = requests.Session()
    local.mount("http://", SourceAdapter(OWN))
    need = "this action needs the device's own page or a token: open the page first\n"
    for path in ("/product/deactivate", "/strobe_output_test/update?status=passed", "/product/check"):
        reply = local.get(url + path, timeout=10)
        assert (reply.status_code, reply.text) == (403, need), path
        assert reply.headers["X-Content-Type-Options"] == "nosniff"
    assert (saved.read_bytes() if saved.exists() else None) == before
    assert f"Refused /product/deactivate from {OWN}: " + need.strip() in device.log_lines()[lines:]
    # A page gives the browser the cookie; the page's own requests then pass.
    page = local.get(url + "/menu", timeout=10)
    assert page.status_code == 200 and "act_page" in local.cookies
    assert local.get(url + "/product/activate-status", timeout=10).status_code == 200
    # A script with a token; a wrong token or a forged cookie is refused.
    board6 = f"http://[{OWN6}]:{PORT}/druv6/get-firmware"
    script = requests.Session()
    script.mount("http://", SourceAdapter(OWN6))
    assert script.get(board6, headers={"Authorization": "Bearer another-token"}, timeout=10).status_code == 200
    for headers in ({"Authorization": "Bearer wrong"}, {"Cookie": "act_page=" + "0" * 64}, {}):
        assert script.get(board6, headers=headers, timeout=10).status_code == 403, headers
    assert TOKEN not in device.log() and "another-token" not in device.log()


class SourceAdapter(requests.adapters.HTTPAdapter):
    """Sends requests from the given source address."""

    def __init__(self, source):
        self._source = source
        super().__init__()

    def init_poolmanager(self, *args, **kwargs):
        kwargs["source_address"] = (self._source, 0)
        super().init_poolmanager(*args, **kwargs)


# Raw requests for the host they name, sent from loopback: (request, status).
HOSTS_AND_ORIGINS = {
    "user information in Host": (b"GET /menu HTTP/1.1\r\nHost: 127.0.0.1:8095@evil.example\r\n", 400),
    "text after a bracketed address": (b"GET /menu HTTP/1.1\r\nHost: [::1]evil.example\r\n", 400),
    "a port of letters": (b"GET /menu HTTP/1.1\r\nHost: localhost:http\r\n", 400),
    "an absolute target for another host": (b"GET http://evil.example/menu HTTP/1.1\r\nHost: localhost\r\n", 421),
    "an absolute target for this one": (b"GET http://localhost:8095/menu HTTP/1.1\r\nHost: evil.example\r\n", 200),
    "Origin of another scheme": (b"POST /product/activate-status HTTP/1.1\r\nHost: localhost\r\n"
                                 b"Origin: https://localhost\r\n", 403),
    "Origin of this device": (b"POST /product/activate-status HTTP/1.1\r\nHost: localhost:8095\r\n"
                              b"Origin: http://localhost:8095\r\n", 200),
    "Origin twice": (b"POST /product/activate-status HTTP/1.1\r\nHost: localhost\r\n"
                     b"Origin: http://localhost\r\nOrigin: http://evil.example\r\n", 400),
    "Sec-Fetch-Site twice": (b"GET /product/deactivate HTTP/1.1\r\nHost: localhost\r\n"
                             b"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", 400),
}


def test_hosts_and_origins_are_read_one_way(device):
    differ = {}
    for case, (data, expected) in HOSTS_AND_ORIGINS.items():
        [(status, body)] = exchange(data + CLOSE)
        if status != expected:
            differ[case] = (status, body[:80])
    assert differ == {}
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
        s.sendall(HOSTS_AND_ORIGINS["user information in Host"][0] + CLOSE)
        head = s.recv(4096).split(b"\r\n\r\n")[0]
    assert b"\r\nX-Content-Type-Options: nosniff" in head and b"text/plain" in head


def test_a_link_local_sender_matches_its_network(device, netns):
    """Its address arrives with the interface's zone ("fe80::1%v0")."""
    deadline = time.time() + 10
    address = None
    while address is None and time.time() < deadline:
        out = subprocess.run(["ip", "-n", netns.name, "-6", "-o", "addr", "show", "dev", "v0", "scope", "link"],
                             capture_output=True, text=True).stdout
        found = re.search(r"inet6 (fe80::[0-9a-f:]+)/64 scope link\s*(tentative)?", out)
        address = found.group(1) if found and not found.group(2) else None
        time.sleep(0.05)
    assert address, "v0 has no usable link-local address"
    scoped = socket.getaddrinfo(address + "%v0", PORT, socket.AF_INET6, socket.SOCK_STREAM)[0][4]
    with socket.socket(socket.AF_INET6) as s:
        s.settimeout(10)
        s.bind((address, 0, 0, scoped[3]))
        s.connect(scoped)
        s.sendall(b"GET /druv6/get-firmware HTTP/1.1\r\nHost: [%s]\r\nAuthorization: Bearer %s\r\n"
                  % (address.encode(), TOKEN.encode()) + CLOSE)
        assert s.recv(100).startswith(b"HTTP/1.1 200 ")
