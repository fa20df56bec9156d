"""The product pages in headless chromium: connect, pick, activate, deactivate
by clicks, with a screenshot of each page under artifacts/."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

import browser_env
from browser_env import browser  # noqa: F401 (fixture)
from conftest import BASE
from test_activation import MODEL, NAME, PART_NUMBER, REVISION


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


def test_activation_by_clicks(browser, device, ns_mfg_sim, standins, home_folder):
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
    box = wait_for(browser, status_is("activate-status", "ok"))
    assert f"VEL-{serial}" in box.text
    steps = browser.find_elements(By.CSS_SELECTOR, ".outcomes li")
    assert [s.get_attribute("class") for s in steps] == ["passed"] * 4, [s.text for s in steps]
    assert not browser.find_element(By.ID, "activate").is_enabled(), "a good activation is not offered again"
    assert "ai_processor" in browser.find_element(By.ID, "components").text
    assert serial in browser.find_element(By.CSS_SELECTOR, ".topbar .device").text
    wait_for(browser, EC.presence_of_element_located((By.CSS_SELECTOR, '#menu a[href="/jetson_load"]')))
    shot(browser, "04-activated")

    browser.find_element(By.ID, "show-product").click()
    wait_for(browser, EC.presence_of_element_located((By.ID, "deactivate")))
    facts = browser.find_element(By.CSS_SELECTOR, ".facts").text
    assert serial in facts and PART_NUMBER in facts
    shot(browser, "05-product")
    assert_fits_every_width(browser, ["/product", "/", "/jetson_load"])

    browser.find_element(By.ID, "deactivate").click()
    wait_for(browser, EC.visibility_of_element_located((By.ID, "deactivate-yes")))
    shot(browser, "06-confirm-deactivation")
    browser.find_element(By.ID, "deactivate-yes").click()
    assert "Deactivated" in wait_for(browser, status_is("deactivate-status", "ok")).text
    wait_for(browser, EC.presence_of_element_located((By.ID, "connect")))
    shot(browser, "07-deactivated")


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
                current = driver.find_elements(By.CSS_SELECTOR, '#menu a[aria-current="page"]')
                if path != "/":
                    assert [a.get_attribute("pathname") for a in current] == [path], (width, path)
    finally:
        driver.set_window_size(1366, 768)
        driver.get(BASE + "/product")


def test_failed_steps_are_named(browser, device, ns_mfg_sim, standins):
    """A rejected upload and a host name error: no green, each failed step
    named; a catalog that cannot be refreshed is named with the date of the
    one in use. (/home may hold other runs' folders, so the device id step is
    left to the unit tests.)"""
    (standins.bin / "hostnamectl").write_text("#!/bin/sh\nexit 1\n")
    device.start()
    browser.get(BASE + "/product")
    browser.find_element(By.ID, "connect").click()
    wait_for(browser, status_is("connect-status", "ok"))

    ns_mfg_sim.admin("modes", {"productcatalog": "error500", "productinfo": "reject"})
    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "error"))
    assert "error 500" in box.text and "already on the device, from 20" in box.text, box.text
    shot(browser, "10-catalog-not-refreshed")

    pick_product(browser)
    wait_for(browser, EC.element_to_be_clickable((By.ID, "activate")))
    browser.find_element(By.ID, "activate").click()
    box = wait_for(browser, status_is("activate-status", "error"))
    for step in ("Upload accepted by the manufacturing server", "Host name set"):
        assert step in box.text, box.text
    failed = [li.text for li in browser.find_elements(By.CSS_SELECTOR, ".outcomes li.failed")]
    assert len(failed) >= 2 and "upload rejected by the simulator" in failed[0], failed
    assert not browser.find_elements(By.ID, "show-product"), "no green"
    assert browser.find_element(By.ID, "activate").is_enabled(), "a failed activation can be retried"
    shot(browser, "11-activation-steps-failed")


def test_connect_failure_is_shown_in_words(browser, device, ns_mfg_sim):
    ns_mfg_sim.admin("modes", {"serialnumber": "garbage"})
    device.start()
    browser.get(BASE + "/product")
    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "error"))
    assert "No serial number" in box.text
    shot(browser, "08-connect-failed")

    # Activation without a serial number is refused, and the page says why.
    pick_product(browser)
    wait_for(browser, EC.element_to_be_clickable((By.ID, "activate")))
    browser.find_element(By.ID, "activate").click()
    box = wait_for(browser, status_is("activate-status", "error"))
    assert "no serial number" in box.text
    shot(browser, "09-activation-refused")
