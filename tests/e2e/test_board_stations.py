"""The two stations that take the I/O board, on the real binary with the board
simulator linked at /dev/ttyACM7 in a /dev of their own: the board trigger input station and the
relay station, their update routes, and both pages in headless chromium
(screenshots under artifacts/).

The product info names no DRUV6 card, so start-up does not wait for the board;
the stations scan for the board themselves."""
import json
import time

import pytest
import requests

import browser_env
from browser_env import browser  # noqa: F401 (fixture)
from board_env import Board, board_sim
from conftest import BASE, Service
from stations_env import PRODUCT, qc_status, wait_for

NO_CACHE = "no-cache, private, no-store, must-revalidate, max-age=0"
LINK = "/dev/ttyACM7"  # not the first: the stations scan up to it


def event_until(board, seen, timeout=30):
    """Sends trigger events, one a second, until seen() holds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        board.client.event("1")
        if wait_for(seen, timeout=1):
            return True
    return False


@pytest.fixture
def board(tmp_path_factory, devns):
    b = Board(tmp_path_factory.mktemp("board"), devns, LINK)
    yield b
    b.stop()


@pytest.fixture
def service(workdir, netns, devns, ns_mfg_sim, standins):
    (workdir / "product" / "productinfo.json").write_text(json.dumps(PRODUCT, indent="\t"))
    s = Service(workdir, extra_path=str(standins.bin), netns=netns, devns=devns)
    yield s
    s.stop()


def post(path):
    reply = requests.post(BASE + path, timeout=60)
    assert reply.status_code == 200
    return reply.text


def poll():
    return requests.get(BASE + "/druv6-trigger-input-test/poll-status", timeout=10).text


def poll_board():
    return json.loads(poll()).get("board")


def after(lines, first, then):
    """then comes after first in lines."""
    return first in lines and then in lines[lines.index(first):]


def test_trigger_station_sees_a_board_event(service, board, standins):
    service.start()
    page = requests.get(BASE + "/druv6_trigger_input", timeout=10)
    assert page.headers["Cache-Control"] == NO_CACHE and "/druv6-trigger-input-test/load" in page.text
    assert poll() == '{\n\t"result": false\n}'

    assert post("/druv6-trigger-input-test/load") == ""
    board_sim.wait_for_log(board.log, "set trigger1_mode rising", timeout=30)
    assert ["sudo", "chmod", "o+rw", LINK] in standins.calls()
    assert wait_for(lambda: poll() == '{\n\t"result": false,\n\t"board": "ready"\n}')
    assert event_until(board, lambda: poll() == '{\n\t"result": true,\n\t"board": "ready"\n}')
    assert board.client.state()["trigger1_mode"] == "rising"

    assert post("/druv6-trigger-input-test/unload") == ""
    lines = service.log_lines()
    assert after(lines, "Trigger input test: successful", "triggerInputTestUnloadDruv6 started")
    assert after(lines, "triggerInputTestUnloadDruv6 started", "stopDruv6 called")
    assert json.loads(poll())["result"] is True  # kept until the next load

    # The board was given back: a second unload has nothing left to do.
    since = len(service.log_lines())
    post("/druv6-trigger-input-test/unload")
    assert [line for line in service.log_lines()[since:] if "Druv6" in line] == ["triggerInputTestUnloadDruv6 started"]


def test_relay_steps_each_connect_afresh(service, board):
    service.start()
    page = requests.get(BASE + "/druv6_relay_test", timeout=10)
    assert "Cache-Control" not in page.headers and "/relay-test/open" in page.text
    start = time.time()
    for step in ("open", "close"):
        assert json.loads(post("/relay-test/" + step)) == {"board": "ready"}
    assert post("/relay-test/unload") == ""

    def relay_lines():
        return [line for line in board.rx(start) if line == "get version" or line.startswith("set relay1")]

    # The simulator logs a line a moment after it read it, maybe after our reply.
    wait_for(lambda: sum(line.startswith("set relay1") for line in relay_lines()) >= 3, timeout=5)
    lines = relay_lines()
    relay = [n for n, line in enumerate(lines) if line.startswith("set relay1")]
    assert [lines[n] for n in relay] == ["set relay1 on", "set relay1 off", "set relay1 off"]
    assert all(lines[n - 1] == "get version" for n in relay)  # each on a fresh connection
    assert board.client.state()["relay1"] == "off"
    lines = service.log_lines()
    for first, then in (("onRelayTestOpen started", "relayTestOpenDruv6 - connected"),
                        ("onRelayTestClose started", "relayTestCloseDruv6 - connected"),
                        ("onRelayTestUnload started", "relayTestUnloadDruv6 started"),
                        ("relayTestUnloadDruv6 started", "relayTestCloseDruv6 - connected")):
        assert after(lines, first, then)


def test_stations_tell_a_missing_or_silent_board_and_take_it_back(service, board):
    service.start()
    # Relay: each step says how the board met it; the step after a re-plug works.
    board.client.unplug()
    assert json.loads(post("/relay-test/open")) == {"board": "missing"}
    board.client.plug()
    board.client.silent()
    assert json.loads(post("/relay-test/open")) == {"board": "no answer"}
    board.client.talk()
    assert json.loads(post("/relay-test/open")) == {"board": "ready"}
    assert board.client.state()["relay1"] == "on"
    post("/relay-test/unload")

    # Trigger: not "ready" while the board is away or silent; it takes the
    # board up by itself once it answers, and again after an unplug meanwhile.
    board.client.unplug()
    post("/druv6-trigger-input-test/load")
    assert wait_for(lambda: poll_board() == "missing", timeout=10)
    board.client.plug()
    board.client.silent()
    assert wait_for(lambda: poll_board() == "no answer", timeout=15)
    board.client.talk()
    assert wait_for(lambda: poll_board() == "ready", timeout=15)
    board.client.unplug()
    assert wait_for(lambda: poll_board() == "missing", timeout=10)
    start = time.time()
    board.client.plug()
    assert wait_for(lambda: poll_board() == "ready", timeout=15)
    assert board.rx(start)[-2:] == ["get version", "set trigger1_mode rising"]
    assert event_until(board, lambda: json.loads(poll())["result"] is True)
    post("/druv6-trigger-input-test/unload")


@pytest.mark.parametrize("route, url, verdict", [
    ("/druv6-trigger-input-test/update", "druv6_trigger_input", "failed"),  # passed needs evidence
    ("/relay-test/update", "druv6_relay_test", "failed"),
])
def test_update_routes_store_the_verdict(service, workdir, route, url, verdict):
    service.start()
    reply = requests.post(f"{BASE}{route}?status={verdict}", timeout=20)
    assert f'<a class="menu-item-{verdict}" href="/{url}">' in reply.text
    assert qc_status(workdir, url) == verdict
    menu = requests.get(BASE + "/menu", timeout=10).text
    assert f'<a class="menu-item-{verdict}" href="/{url}">' in menu
    # No status (a form body does not count): nothing changes, empty reply.
    empty = requests.post(BASE + route, data={"status": "passed"}, timeout=20)
    assert (empty.status_code, empty.text) == (200, "")
    assert qc_status(workdir, url) == verdict
    assert f'<a class="menu-item-{verdict}" href="/{url}">' in requests.get(BASE + "/menu", timeout=10).text


# ---------------------------------------------------------------- the pages in a browser

def test_pages_in_a_browser(service, board, browser):
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    def shot(name):
        browser_env.shot(browser, f"board-stations-{name}")

    def text(element_id):
        return browser.find_element(By.ID, element_id).text

    def verdict(status):
        browser.find_element(By.CSS_SELECTOR, f'.verdict button[data-status="{status}"]').click()

    def verdict_text():
        return browser.find_element(By.CSS_SELECTOR, ".verdict .status").text

    def menu_class(url):
        return browser.find_element(By.CSS_SELECTOR, f'#menu a[href="/{url}"]').get_attribute("class")

    service.start()
    wait = WebDriverWait(browser, 40, ignored_exceptions=(StaleElementReferenceException,))  # the menu is swapped
    browser.get(BASE + "/strobe_output")
    opened = time.time()
    browser.find_element(By.CSS_SELECTOR, '#menu a[href="/druv6_trigger_input"]').click()
    wait.until(lambda d: d.current_url == BASE + "/druv6_trigger_input")
    # Opening the page takes nothing: the operator's click takes the board.
    wait.until(lambda d: "normal service" in text("input-text"))
    assert not [line for line in board.rx(after=opened) if "trigger1_mode" in line]
    browser.find_element(By.ID, "start").click()
    board_sim.wait_for_log(board.log, "set trigger1_mode rising", timeout=30)
    wait.until(lambda d: text("input-text").startswith("Waiting"))
    shot("trigger-waiting")
    # No event seen by the service yet: Passed is refused with the reason, nothing is stored.
    verdict("passed")
    wait.until(lambda d: "Not recorded: the service saw no trigger event" in verdict_text())
    assert menu_class("druv6_trigger_input") == "menu-item"
    shot("trigger-passed-refused")
    assert event_until(board, lambda: text("input-text").startswith("Event seen"))
    assert "active" in browser.find_element(By.ID, "input-state").get_attribute("class")
    browser.find_element(By.CSS_SELECTOR, '.verdict button[data-status="passed"]').click()
    wait.until(lambda d: d.find_element(
        By.CSS_SELECTOR, '#menu a[href="/druv6_trigger_input"]').get_attribute("class") == "menu-item-passed")
    shot("trigger-event-seen")

    # Leaving the page gives the board back.
    browser.find_element(By.CSS_SELECTOR, '#menu a[href="/druv6_relay_test"]').click()
    wait.until(lambda d: d.current_url == BASE + "/druv6_relay_test")
    assert wait_for(lambda: "triggerInputTestUnloadDruv6 started" in service.log_lines())

    def relay_status(after_click, step="open"):
        browser.find_element(By.CSS_SELECTOR, f'#relay button[data-step="{step}"]').click()
        wait.until(lambda d: after_click in d.find_element(By.CSS_SELECTOR, "#relay .status").text)
        return browser.find_element(By.CSS_SELECTOR, "#relay .status").get_attribute("class")

    assert "ok" in relay_status("the I/O board confirmed")
    assert board.client.state()["relay1"] == "on"
    shot("relay-on")
    verdict("passed")  # the board confirmed "on" only
    wait.until(lambda d: "Not recorded: the I/O board has not confirmed relay 1 off" in verdict_text())
    board.client.silent()
    assert "error" in relay_status("does not answer", "close")
    shot("relay-no-answer")
    board.client.talk()
    assert "ok" in relay_status("the I/O board confirmed", "close")
    verdict("passed")
    wait.until(lambda d: menu_class("druv6_relay_test") == "menu-item-passed")
    # After a reload the page shows what the service recorded.
    browser.refresh()
    wait.until(lambda d: verdict_text() == "Recorded result: passed.")
    shot("relay-recorded-after-reload")
    browser.get(BASE + "/strobe_output")
    assert wait_for(lambda: board.client.state()["relay1"] == "off")

    # The trigger page with the board unplugged says so, and goes on by itself after a re-plug.
    board.client.unplug()
    browser.find_element(By.CSS_SELECTOR, '#menu a[href="/druv6_trigger_input"]').click()
    wait.until(lambda d: d.current_url == BASE + "/druv6_trigger_input")
    browser.find_element(By.ID, "start").click()
    wait.until(lambda d: "not connected" in text("input-text"))
    assert "error" in browser.find_element(By.ID, "input-state").get_attribute("class")
    shot("trigger-board-missing")
    board.client.plug()
    wait.until(lambda d: text("input-text").startswith("Waiting"))
    browser.get(BASE + "/strobe_output")


def board_back_in_service():
    """The board is in service again, initialised and its watchdog armed."""
    metrics = requests.get(BASE + "/metrics", timeout=10).text
    return ("\nactivation_service_board_in_service 1\n" in metrics
            and "\nactivation_service_board_watchdog_armed 1\n" in metrics)


def abandoned_runs(station):
    history = requests.get(BASE + "/history.jsonl", params={"kind": "station", "station": station}, timeout=30)
    return [json.loads(line) for line in history.text.splitlines()]


def test_a_page_that_dies_gives_the_board_back(service, board, browser, workdir):
    """A browser that dies on a station page sends no unload: the station ends
    its session by itself once the polls stop, and the board is back in
    service, initialised and its watchdog armed, within 20 s of the last poll.
    Meanwhile the board control routes say that the board is held instead of
    sending nothing. Each abandoned session is a history run of its own."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    product = dict(PRODUCT, components=[{"name": "druv6", "type": "DRUV6_card"}])
    (workdir / "product" / "productinfo.json").write_text(json.dumps(product, indent="\t"))
    service.start()
    assert wait_for(board_back_in_service, timeout=60)
    wait = WebDriverWait(browser, 40)
    browser.get(BASE + "/druv6_relay_test")
    browser.find_element(By.CSS_SELECTOR, '#relay button[data-step="open"]').click()
    wait.until(lambda d: "the I/O board confirmed" in d.find_element(By.CSS_SELECTOR, "#relay .status").text)
    confirmed = time.time()
    assert board.client.state()["relay1"] == "on"
    for route in ("/druv6/open-relay", "/druv6/send-wiegand?code=1011"):
        refused = requests.post(BASE + route, timeout=10)
        assert refused.status_code == 503, route
        assert refused.text.startswith("the I/O board is held by the relay test, so nothing was sent")

    # The page's polls keep the board past the lease (6 s) its step began, and a poll period more.
    assert not wait_for(lambda: board.client.state()["relay1"] == "off", timeout=confirmed + 8 - time.time())
    assert board.client.state()["relay1"] == "on" and not board_back_in_service()

    browser_env.kill(browser)  # its last poll was at most now
    assert wait_for(lambda: board.client.state()["relay1"] == "off" and board_back_in_service(), timeout=20)
    line = "Relay test: no poll from its page for 6 s: unloading, relay 1 off and the I/O board back to normal service"
    assert line in service.log_lines()
    assert requests.post(BASE + "/druv6/open-relay", timeout=10).status_code == 200
    (run,) = abandoned_runs("druv6_relay_test")
    assert run["outcome"] == "stopped"
    assert [e["name"] for e in run["evidence"]] == [
        "abandoned: the page stopped polling; relay switched off by the service"]

    # The trigger station's session ends alike.
    post("/druv6-trigger-input-test/load")
    board_sim.wait_for_log(board.log, "set trigger1_mode rising", timeout=30)
    assert requests.post(BASE + "/druv6/open-relay", timeout=10).status_code == 503
    # Nothing polls it (a poll would keep it): the board is given back.
    assert wait_for(board_back_in_service, timeout=20)
    assert json.loads(poll())["expired"] is True
    (run,) = abandoned_runs("druv6_trigger_input")
    assert [e["name"] for e in run["evidence"]] == [
        "abandoned: the page stopped polling; the I/O board given back by the service"]
