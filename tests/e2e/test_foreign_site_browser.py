"""No other web site can act through the device: headless chromium opens the
operator's pages from the device's own network address (a sender that is not
loopback, inside "allow_pages" when it is set), then a page of another site
(a server of the test's own on another address) aims images, forms, fetches,
frames and a link at every route that changes something, and nothing changes.
That page can neither frame the device's pages nor send the browser to a
page that takes the I/O board as it opens; the operator's own pages, bearer
tokens and the camera application's loopback requests still work.

The other site's page is served from another network and from the device's
own address on another port. The device runs twice, with "allow" and
"allow_pages" set to its own network and without them; both runs have the
board simulator and the manufacturing server simulator."""
import http.client
import json
import os
import subprocess
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

import browser_env
from board_env import Board, wait_until
from browser_env import browser  # noqa: F401 (fixture)
from check_env import activated_product
from conftest import PORT, ROOT, MfgSim, Service, StandIns
from foreign_site_env import ForeignSite, attack_page, framing_page, moving_page
from stations_env import qc_status
from test_activation_browser import status_is, wait_for
from test_stations_browser import menu_class

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: the namespace's addresses and mounts")

OWN, OTHER = "10.77.0.1", "10.88.0.1"  # the device's network, another site's
DEVICE = f"http://{OWN}:{PORT}"
TOKEN = "t0ken-of-the-camera-app-" + "5" * 20
REFUSED = "this action needs the device's own page or a token: open the page first\n"
FIRMWARE = {"field": "firmware", "name": "DRUV6_V1.2.3.bin", "content": "DRUV6 version 1.2.3"}

# Each route that changes the device, as another site would call it.
TARGETS = [
    {"path": "/product/deactivate", "query": ""},
    {"path": "/strobe_output_test/update", "query": "?status=passed"},
    {"path": "/product/check", "query": "?druv_card=CARD-X"},
    {"path": "/druv6/open-relay", "query": ""},
    {"path": "/druv6/send-wiegand", "query": "?code=0101"},
    {"path": "/druv6/set-config", "query": "",
     "text": '{"trigger_mode": "rising", "led_mode": "on", "x": "=1"}'},
    {"path": "/druv6/update-firmware", "query": "", "file": FIRMWARE},
]
# A page that takes the I/O board for its test as it opens.
STATION = "/druv6_trigger_input"
# What the board receives only when one of them got through: the relay, a
# Wiegand code, a trigger mode, or the board taken out of service (the check,
# a firmware update).
BOARD_EFFECTS = ("set relay", "send wiegand", "set trigger1_mode", "set jwd_enable 0", "get version")


def shot(driver, name):
    browser_env.shot(driver, f"foreign-site-{name}")


@pytest.fixture(scope="module")
def addresses(netns):
    for address in (OWN, OTHER):
        subprocess.run(["ip", "-n", netns.name, "addr", "add", address + "/24", "dev", "v0"], check=True)


@pytest.fixture(scope="module")
def sites(addresses):
    """The other site, served from the other network and from the device's own
    address on another port (another origin of the same site)."""
    pages = {"/attack.html": attack_page(DEVICE, TARGETS, "/product/deactivate"),
             "/attack-unnamed.html": attack_page(DEVICE, TARGETS, "/product/deactivate", referrer=False),
             "/frame.html": framing_page(DEVICE + "/product"), "/to-station.html": moving_page(DEVICE + STATION)}
    sites = {address: ForeignSite(address, pages) for address in (OTHER, OWN)}
    yield sites
    for site in sites.values():
        site.stop()


@pytest.fixture(scope="module")
def mfg(tmp_path_factory, netns):
    sim = MfgSim(tmp_path_factory.mktemp("mfg"), netns=netns)
    yield sim
    sim.stop()


@pytest.fixture(scope="module", params=["allow lists", "no allow lists"])
def device(request, tmp_path_factory, addresses, devns, mfg):
    """The activated device with its board in service and a tokens file, with
    or without "allow" and "allow_pages" (the device's own network)."""
    workdir = tmp_path_factory.mktemp("foreign-site")
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(workdir)], check=True)
    activated_product(workdir)
    tokens = workdir / "tokens"
    tokens.write_text(TOKEN + "\n")
    tokens.chmod(0o600)
    config = {"server": mfg.url, "timeout": 5, "tokens_file": str(tokens)}
    if request.param == "allow lists":
        config.update(allow=[OWN + "/24"], allow_pages=[OWN + "/24"])
    (workdir / "config.json").write_text(json.dumps(config))
    standins = StandIns(workdir / "bin")
    board = Board(workdir, devns)
    service = Service(workdir, extra_path=str(standins.bin), devns=devns)
    service.board, service.allow_lists = board, request.param == "allow lists"
    try:
        start(service)
        service.first_state = state(service)
        yield service
    finally:
        service.stop()
        board.stop()


def start(service):
    lines = len(service.log_lines())
    service.start(timeout=120)
    wait_until(lambda: "DRUV6 board initialised" in service.log_lines()[lines:], 60, "the board's initialisation")


@pytest.fixture
def intact(device):
    """What the device held as it started (see state), restarted with those
    files first when an earlier test changed them."""
    if state(device) != device.first_state:
        device.stop()
        for name, data in device.first_state.items():
            (device.workdir / name).write_bytes(data)
        start(device)
    return device.first_state


def call(path, source=OWN, method="GET", headers=None, body=None):
    """(status, headers, body) of path on the device's address, sent from source."""
    connection = http.client.HTTPConnection(OWN, PORT, timeout=30, source_address=(source, 0))
    try:
        connection.request(method, path, body=body, headers=headers or {})
        reply = connection.getresponse()
        return reply.status, reply.headers, reply.read().decode()
    finally:
        connection.close()


def state(device):
    """What an attack that got through would change."""
    return {name: (device.workdir / name).read_bytes()
            for name in ("product/productinfo.json", "product/strobe_output_test.json", "pipeline-config.json")}


def page_cookie(driver):
    return next((c for c in driver.get_cookies() if c["name"] == "act_page"), None)


def shown(url):
    """A condition: the browser shows url, loaded."""
    return lambda d: d.current_url == url and d.execute_script("return document.readyState") == "complete"


def assert_unchanged(device, before, since, lines):
    assert state(device) == before
    assert [line for line in device.board.rx(after=since) if line.startswith(BOARD_EFFECTS)] == []
    logged = device.log_lines()[lines:]
    assert not [line for line in logged if line.startswith(("File name:", "File checked"))], "a firmware upload"
    return logged


@pytest.mark.parametrize("address,page", [
    pytest.param(OTHER, "/attack.html", id="another address"),
    pytest.param(OTHER, "/attack-unnamed.html", id="another address, no Referer"),
    # The same site: the SameSite cookie goes with its requests, and only its
    # Referer tells the service it is no page of the device.
    pytest.param(OWN, "/attack.html", id="the device's address, another port"),
    pytest.param(OWN, "/attack-unnamed.html", id="the device's address, another port, no Referer",
                 marks=pytest.mark.xfail(strict=True, raises=AssertionError, reason=(
                     "a page of the same host on another port that sends no Referer: the cookie goes with "
                     "its image at /product/deactivate, which then deactivates"))),
])
def test_another_site_cannot_act_through_the_operators_browser(device, intact, sites, address, page, browser):
    before, lines, since = intact, len(device.log_lines()), time.time()
    browser.get(DEVICE + "/product")  # the operator's browser holds the page cookie
    browser.get(sites[address].url(page))
    wait_for(browser, EC.title_is("done"), timeout=60)
    outcome = browser.execute_script("return outcome")
    assert [name for name, how in outcome.items() if how == "timed out"] == [], outcome
    shot(browser, "attack")
    logged = assert_unchanged(device, before, since, lines)
    # Each route was reached, and refused.
    for target in TARGETS:
        assert any(line.startswith(f"Refused {target['path']} from {OWN}: ") for line in logged), target["path"]
    # The classic one: the operator follows a link of that site.
    browser.find_element(By.ID, "link").click()
    wait_for(browser, shown(DEVICE + "/product/deactivate"))
    assert browser.find_element(By.TAG_NAME, "body").text + "\n" == REFUSED
    assert_unchanged(device, before, since, lines)
    assert page_cookie(browser), "the operator's page cookie was there all along"


def test_another_site_cannot_frame_the_pages(device, sites, browser):
    browser.get(sites[OTHER].url("/frame.html"))
    wait_for(browser, EC.title_is("done"))
    browser.switch_to.frame("framed")
    assert browser.find_elements(By.ID, "menu") == [], "the device's page shows inside another site's frame"
    assert browser.execute_script("return location.href") == "chrome-error://chromewebdata/"
    browser.switch_to.default_content()
    shot(browser, "framed")
    for path in ("/", "/product", "/strobe_output", "/history"):
        status, headers, _ = call(path)
        assert status == 200, path
        assert (headers["X-Frame-Options"], headers["Content-Security-Policy"]) == ("DENY", "frame-ancestors 'none'"), path
    # Every reply is taken for what it says it is: pages, actions, refusals, style sheets.
    for path, source in (("/product", OWN), ("/product/activate-status", "127.0.0.1"), ("/druv6/get-firmware", OWN),
                         ("/css/style.css", OWN)):
        _, headers, _ = call(path, source)
        assert headers["X-Content-Type-Options"] == "nosniff", (path, source)


def test_tokens_and_the_camera_applications_loopback_requests(device, intact):
    board, since = device.board, time.time()
    # Scripts of the device's network show a token of the tokens file.
    bearer = {"Authorization": "Bearer " + TOKEN}
    assert call("/druv6/send-wiegand?code=0110", headers=bearer)[0] == 200
    board.wait_rx("send wiegand 0b0110", after=since)
    assert call("/product/activate-status", headers=bearer)[0] == 200
    for headers in ({}, {"Authorization": "Bearer " + TOKEN[:-1]}, {"Authorization": "Bearer " + TOKEN + "x"},
                    {"Authorization": "Basic " + TOKEN}, {"Authorization": TOKEN}, {"Cookie": "act_page=" + TOKEN}):
        status, _, body = call("/druv6/send-wiegand?code=0111", headers=headers)
        assert (status, body) == (403, REFUSED), headers
    status, _, body = call("/product/activate-status", headers={"Authorization": "Bearer wrong"})
    assert (status, body) == (403, REFUSED)
    # The rules of before still hold: a good token outside "allow" is refused.
    assert call("/druv6/get-firmware", source=OTHER, headers=bearer)[0] == (403 if device.allow_lists else 200)
    # The camera application calls from loopback, with neither.
    for path in ("/druv6/get-firmware", "/druv6/get-ilm-status", "/druv6/open-relay"):
        assert call(path, source="127.0.0.1")[0] == 200, path
    board.wait_rx("set relay1 on", after=since)
    assert not any(line.startswith("send wiegand 0b0111") for line in board.rx(after=since))
    assert any(line.startswith(f"Refused /druv6/send-wiegand from {OWN}: ") for line in device.log_lines())


def test_another_site_cannot_have_a_page_take_the_board(device, intact, sites, browser):
    since = time.time()
    browser.get(DEVICE + "/product")
    browser.get(sites[OTHER].url("/to-station.html"))
    try:
        wait_for(browser, shown(DEVICE + STATION))
        loading = browser.find_element(By.CSS_SELECTOR, ".trigger").get_attribute("data-loading")
        wait_for(browser, lambda d: d.find_element(By.ID, "input-text").text not in ("", loading))
        assert [line for line in device.board.rx(after=since) if line.startswith(BOARD_EFFECTS)] == []
    finally:
        browser.get("about:blank")  # the page gives the board back as it is left


def test_the_operators_own_pages_still_work(device, intact, browser):
    """A verdict, a deactivation and a connect by clicks on the pages opened
    from the device's network address."""
    browser.get(DEVICE + "/strobe_output")
    browser.find_element(By.CSS_SELECTOR, ".verdict button.pass").click()
    wait_for(browser, lambda d: menu_class(d, "strobe_output") == "menu-item-passed", timeout=15)
    assert qc_status(device.workdir, "strobe_output") == "passed"

    browser.get(DEVICE + "/product")
    browser.find_element(By.ID, "deactivate").click()
    wait_for(browser, EC.visibility_of_element_located((By.ID, "deactivate-yes")))
    browser.find_element(By.ID, "deactivate-yes").click()
    assert "Deactivated" in wait_for(browser, status_is("deactivate-status", "ok")).text
    wait_for(browser, EC.element_to_be_clickable((By.ID, "connect"))).click()
    box = wait_for(browser, status_is("connect-status", "ok"))
    assert browser.find_element(By.ID, "serial").text in box.text
    shot(browser, "operator-connected")
    # Their scripts showed the page cookie, which no script can read.
    cookie = page_cookie(browser)
    assert cookie and (cookie["httpOnly"], cookie["sameSite"], cookie["path"]) == (True, "Strict", "/")
