"""The product pages in headless chromium: connect, pick, activate, deactivate
by clicks, with a screenshot of each page under artifacts/."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

import browser_env
from board_env import Board, board  # noqa: F401 (fixture)
from browser_env import browser  # noqa: F401 (fixture)
from conftest import BASE, StandIns
from test_activation import MODEL, NAME, PART_NUMBER, REVISION

BOARD_STEP = "I/O board back in service"
# An activation waits for the board's answer: up to 24 s when none answers.
ACTIVATION = 90


def shot(driver, name):
    browser_env.shot(driver, f"activation-{name}")


def wait_for(driver, condition, timeout=40):
    return WebDriverWait(driver, timeout).until(condition)


def status_is(element_id, state):
    def check(driver):
        box = driver.find_element(By.ID, element_id)
        return box if state in box.get_attribute("class").split() else False
    return check


def pick_product(driver):
    """Chooses the test product in the three selection lists, one after the other."""
    Select(driver.find_element(By.ID, "model")).select_by_value(MODEL)
    wait_for(driver, EC.element_to_be_clickable((By.ID, "part-number")))
    Select(driver.find_element(By.ID, "part-number")).select_by_value(PART_NUMBER)
    wait_for(driver, EC.element_to_be_clickable((By.ID, "revision")))
    Select(driver.find_element(By.ID, "revision")).select_by_value(REVISION)


def step_outcomes(driver):
    """(class, text) of each step the activation's outcome lists."""
    return [(li.get_attribute("class"), li.text) for li in driver.find_elements(By.CSS_SELECTOR, ".outcomes li")]


def test_activation_by_clicks(browser, device, ns_mfg_sim, standins, home_folder, board):
    device.start()
    browser.get(BASE + "/product")
    shot(browser, "01-not-provisioned")

    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "ok"))
    serial = browser.find_element(By.ID, "serial").text
    assert serial in box.text
    shot(browser, "02-connected")

    pick_product(browser)
    wait_for(browser, EC.text_to_be_present_in_element((By.ID, "name"), NAME))
    wait_for(browser, EC.element_to_be_clickable((By.ID, "activate")))
    shot(browser, "03-selected")

    browser.find_element(By.ID, "activate").click()
    box = wait_for(browser, status_is("activate-status", "ok"), timeout=ACTIVATION)
    assert f"VEL-{serial}" in box.text
    assert step_outcomes(browser) == [("passed", "Record saved"),
                                      ("passed", "Upload accepted by the manufacturing server"),
                                      ("passed", "Host name set"), ("passed", "Device id written"),
                                      ("passed", BOARD_STEP)]
    assert not browser.find_element(By.ID, "activate").is_enabled(), "a good activation is not offered again"
    assert "ai_processor" in browser.find_element(By.ID, "components").text
    assert serial in browser.find_element(By.CSS_SELECTOR, ".topbar .device").text
    wait_for(browser, EC.presence_of_element_located((By.CSS_SELECTOR, '#menu a[href="/jetson_load"]')))
    shot(browser, "04-activated")

    browser.find_element(By.ID, "show-product").click()
    wait_for(browser, EC.presence_of_element_located((By.ID, "deactivate")))
    facts = browser.find_element(By.CSS_SELECTOR, ".facts").text
    assert serial in facts and PART_NUMBER in facts
    assert [c for c, _ in step_outcomes(browser)] == ["passed"] * 5, "the activation's steps after a reload"
    assert not browser.find_elements(By.ID, "activate-again")
    shot(browser, "05-product")

    # The start page shows the menu every page shows.
    menu = [a.get_attribute("href") for a in browser.find_elements(By.CSS_SELECTOR, "#menu nav a")]
    browser.get(BASE + "/")
    assert [a.get_attribute("href") for a in browser.find_elements(By.CSS_SELECTOR, "#menu nav a")] == menu
    assert BASE + "/jetson_load" in menu and BASE + "/product/report" in menu
    assert_fits_every_width(browser, ["/product", "/", "/jetson_load", "/product/report"])

    browser.find_element(By.ID, "deactivate").click()
    wait_for(browser, EC.visibility_of_element_located((By.ID, "deactivate-yes")))
    shot(browser, "06-confirm-deactivation")
    browser.find_element(By.ID, "deactivate-yes").click()
    assert "Deactivated" in wait_for(browser, status_is("deactivate-status", "ok")).text
    wait_for(browser, EC.presence_of_element_located((By.ID, "connect")))
    shot(browser, "07-deactivated")


# The words of the tables broken across two lines.
BROKEN_WORDS = """
const broken = [];
for (const td of document.querySelectorAll("table td")) {
  const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const m of node.data.matchAll(/\\S+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      if (new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size > 1) broken.push(m[0]);
    }
  }
}
return broken;
"""

# The elements wider than the window, or reaching past its right edge.
OVERFLOW = """
const width = document.documentElement.clientWidth;
const wide = [];
for (const e of document.querySelectorAll("body *")) {
  const r = e.getBoundingClientRect();
  if (r.width > 0 && r.right > width + 1) wide.push(e.tagName + (e.id ? "#" + e.id : "") + " " + Math.round(r.right));
}
if (document.documentElement.scrollWidth > width) wide.push("page " + document.documentElement.scrollWidth);
return wide;
"""


def assert_fits_every_width(driver, paths):
    """Every page fits 360, 1024 and 1366 px without sideways scrolling, and
    the menu marks the page shown."""
    try:
        for width in (360, 1024, 1366):
            driver.set_window_size(width, 800)
            for path in paths:
                driver.get(BASE + path)
                wait_for(driver, lambda d: d.execute_script("return document.readyState") == "complete")
                shot(driver, f"width-{width}{path.replace('/', '-')}")
                assert driver.execute_script(OVERFLOW) == [], (width, path)
                assert driver.execute_script(BROKEN_WORDS) == [], (width, path)
                toggle = driver.find_element(By.CSS_SELECTOR, "#menu .menu-toggle")
                if width < 720:  # the menu folded to one line, opened by its button
                    assert toggle.size["height"] < 60 and not driver.find_element(By.ID, "menu-nav").is_displayed()
                    toggle.click()
                    assert driver.find_element(By.ID, "menu-nav").is_displayed()
                    assert driver.execute_script(OVERFLOW) == [], (width, path, "menu open")
                else:
                    assert not toggle.is_displayed()
                current = driver.find_elements(By.CSS_SELECTOR, '#menu a[aria-current="page"]')
                if path != "/":
                    assert [a.get_attribute("pathname") for a in current] == [path], (width, path)
    finally:
        driver.set_window_size(1366, 768)
        driver.get(BASE + "/product")


def test_failed_activation_is_kept_and_can_be_retried(browser, device, ns_mfg_sim, standins, home_folder, tmp_path,
                                                      devns):
    """A rejected upload, a host name error and no I/O board: no green, each
    failed step named, the same after a reload, with "Activate again"; once
    mended (the board plugged in) activating again shows every step done. A
    catalog that cannot be refreshed is named with the date of the one in use."""
    (standins.bin / "hostnamectl").write_text("#!/bin/sh\nexit 1\n")
    device.start()
    browser.get(BASE + "/product")
    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "ok"))
    assert "The catalog in use was downloaded 20" in box.text, box.text

    ns_mfg_sim.admin("modes", {"productcatalog": "error500", "productinfo": "reject"})
    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "error"))
    assert "error 500" in box.text and "already on the device, downloaded 20" in box.text, box.text
    shot(browser, "10-catalog-not-refreshed")

    pick_product(browser)
    wait_for(browser, EC.element_to_be_clickable((By.ID, "activate")))
    browser.find_element(By.ID, "activate").click()
    box = wait_for(browser, status_is("activate-status", "error"), timeout=ACTIVATION)
    for step in ("Upload not accepted by the manufacturing server", "Host name not set", "I/O board not back in service"):
        assert step in box.text, box.text
    outcomes = step_outcomes(browser)
    assert [c for c, _ in outcomes] == ["passed", "failed", "failed", "passed", "failed"], outcomes
    assert "upload rejected by the simulator" in outcomes[1][1]
    assert outcomes[4][1].startswith("I/O board not back in service: no I/O board answers"), outcomes
    assert not browser.find_elements(By.ID, "show-product"), "no green"
    assert browser.find_element(By.ID, "activate").is_enabled(), "a failed activation can be retried"
    shot(browser, "11-activation-steps-failed")

    # A reload shows what the service recorded: the same steps, and the retry.
    browser.get(BASE + "/product")
    assert step_outcomes(browser) == outcomes
    assert browser.find_element(By.ID, "activation-incomplete").is_displayed()
    again = browser.find_element(By.ID, "activate-again")
    assert again.text == "Activate again"
    shot(browser, "12-failed-activation-after-reload")

    ns_mfg_sim.admin("modes", {"productinfo": "normal"})
    (standins.bin / "hostnamectl").write_text(StandIns.SCRIPT % str(standins.log_path))
    board = Board(tmp_path, devns)
    try:
        again.click()
        wait_for(browser, EC.staleness_of(again), timeout=ACTIVATION)
        wait_for(browser, EC.presence_of_element_located((By.ID, "activation-outcome")))
        assert [c for c, _ in step_outcomes(browser)] == ["passed"] * 5, step_outcomes(browser)
        assert not browser.find_elements(By.ID, "activate-again")
        shot(browser, "13-activated-again")
    finally:
        board.stop()


def test_connect_failure_is_shown_in_words(browser, device, ns_mfg_sim):
    ns_mfg_sim.admin("modes", {"serialnumber": "garbage"})
    device.start()
    browser.get(BASE + "/product")
    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "error"))
    assert "No serial number" in box.text
    shot(browser, "08-connect-failed")

    # Without a serial number Activate is not offered, and the page says why.
    pick_product(browser)
    box = wait_for(browser, status_is("activate-status", "error"))
    assert "serial number" in box.text
    assert not browser.find_element(By.ID, "activate").is_enabled()
    shot(browser, "09-activation-refused")
