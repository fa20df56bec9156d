"""The product pages in headless chromium: connect, pick, activate, deactivate
by clicks, with a screenshot of each page under artifacts/."""
import subprocess
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

from conftest import BASE, ROOT, port_open
from test_activation import MODEL, NAME, PART_NUMBER, REVISION

ARTIFACTS = ROOT / "artifacts"
DRIVER_PORT = 9515  # inside the test's network namespace


@pytest.fixture
def browser(netns):
    """chromedriver and headless chromium inside the namespace."""
    profile = tempfile.TemporaryDirectory(prefix="act-chromium-")
    driver_proc = subprocess.Popen(
        netns.wrap(["/usr/bin/chromedriver", f"--port={DRIVER_PORT}"]),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = None
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-first-run",
                    f"--user-data-dir={profile.name}", "--window-size=1366,768"):
            options.add_argument(arg)
        deadline = time.time() + 20
        while not port_open(DRIVER_PORT):
            if time.time() > deadline or driver_proc.poll() is not None:
                pytest.fail("chromedriver did not start")
            time.sleep(0.1)
        driver = webdriver.Remote(f"http://127.0.0.1:{DRIVER_PORT}", options=options)
        yield driver
    finally:
        if driver is not None:
            driver.quit()
        driver_proc.terminate()
        try:
            driver_proc.wait(10)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
            driver_proc.wait()
        profile.cleanup()


def shot(driver, name):
    ARTIFACTS.mkdir(exist_ok=True)
    driver.save_screenshot(str(ARTIFACTS / f"activation-{name}.png"))


def wait_for(driver, condition, timeout=40):
    return WebDriverWait(driver, timeout).until(condition)


def status_is(element_id, state):
    def check(driver):
        box = driver.find_element(By.ID, element_id)
        return box if state in box.get_attribute("class").split() else False
    return check


def test_activation_by_clicks(browser, device, ns_mfg_sim, standins, home_folder):
    device.start()
    browser.get(BASE + "/product")
    shot(browser, "01-not-provisioned")

    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "ok"))
    serial = browser.find_element(By.ID, "serial").text
    assert serial in box.text
    shot(browser, "02-connected")

    Select(browser.find_element(By.ID, "model")).select_by_value(MODEL)
    wait_for(browser, EC.element_to_be_clickable((By.ID, "part-number")))
    Select(browser.find_element(By.ID, "part-number")).select_by_value(PART_NUMBER)
    wait_for(browser, EC.element_to_be_clickable((By.ID, "revision")))
    Select(browser.find_element(By.ID, "revision")).select_by_value(REVISION)
    wait_for(browser, EC.text_to_be_present_in_element((By.ID, "name"), NAME))
    wait_for(browser, EC.element_to_be_clickable((By.ID, "activate")))
    shot(browser, "03-selected")

    browser.find_element(By.ID, "activate").click()
    box = wait_for(browser, status_is("activate-status", "ok"))
    assert f"VEL-{serial}" in box.text
    assert "ai_processor" in browser.find_element(By.ID, "components").text
    assert serial in browser.find_element(By.CSS_SELECTOR, ".topbar .device").text
    wait_for(browser, EC.presence_of_element_located((By.CSS_SELECTOR, '#menu a[href="/jetson_load"]')))
    shot(browser, "04-activated")

    browser.find_element(By.ID, "show-product").click()
    wait_for(browser, EC.presence_of_element_located((By.ID, "deactivate")))
    facts = browser.find_element(By.CSS_SELECTOR, ".facts").text
    assert serial in facts and PART_NUMBER in facts
    shot(browser, "05-product")

    browser.find_element(By.ID, "deactivate").click()
    wait_for(browser, EC.visibility_of_element_located((By.ID, "deactivate-yes")))
    shot(browser, "06-confirm-deactivation")
    browser.find_element(By.ID, "deactivate-yes").click()
    wait_for(browser, EC.presence_of_element_located((By.ID, "connect")))
    shot(browser, "07-deactivated")


def test_connect_failure_is_shown_in_words(browser, device, ns_mfg_sim):
    ns_mfg_sim.admin("modes", {"serialnumber": "garbage"})
    device.start()
    browser.get(BASE + "/product")
    browser.find_element(By.ID, "connect").click()
    box = wait_for(browser, status_is("connect-status", "error"))
    assert "No serial number" in box.text
    shot(browser, "08-connect-failed")
