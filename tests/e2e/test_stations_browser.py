"""The station pages in headless chromium: each opened from the menu, the load
test page following a run, the result buttons recording a verdict. Screenshots
go to artifacts/ in the repository root."""
import json

import pytest
import requests
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import browser_env
from browser_env import browser  # noqa: F401 (fixture)
from check_env import cameras  # noqa: F401 (fixture)
from conftest import BASE
from stations_env import GPIO_VALUE, qc_status, stations, wait_for  # noqa: F401 (fixture)


def shot(driver, name):
    browser_env.shot(driver, f"stations-{name}")


def open_from_menu(driver, url):
    # Every page shows the whole menu; a station page opens another from it.
    driver.get(BASE + ("/strobe_output" if url != "strobe_output" else "/lpr_video_test"))
    driver.find_element(By.CSS_SELECTOR, f'#menu a[href="/{url}"]').click()
    WebDriverWait(driver, 10).until(lambda d: d.current_url == f"{BASE}/{url}")


def verdict_text(driver):
    return driver.find_element(By.CSS_SELECTOR, ".verdict .status").text


def menu_class(driver, url):
    """The menu entry's class; None while the page swaps its menu."""
    try:
        return driver.find_element(By.CSS_SELECTOR, f'#menu a[href="/{url}"]').get_attribute("class")
    except (NoSuchElementException, StaleElementReferenceException):
        return None


def test_load_test_page_follows_a_run(stations, browser):
    stations.load_test_file(80, 8)
    stations.service.start()
    open_from_menu(browser, "jetson_load")
    wait = WebDriverWait(browser, 15)
    wait.until(lambda d: d.find_element(By.ID, "temp-ao").text.startswith("45.5"))
    assert browser.find_element(By.ID, "temp-cpu").text.startswith("42.0")
    shot(browser, "load-test-ready")

    button = browser.find_element(By.ID, "load-toggle")
    button.click()
    wait.until(lambda d: d.find_element(By.ID, "load-toggle").text == "Stop test")
    for temps in (("52000", "55000", "61000"), ("58000", "63000", "70000"), ("61000", "66000", "74000")):
        stations.zones(*temps)
        wait.until(lambda d, t=temps: d.find_element(By.ID, "temp-gpu").text.startswith(str(int(t[2]) // 1000)))
    points = browser.find_element(By.CSS_SELECTOR, "#temp-chart polyline.zone-gpu").get_attribute("points")
    assert len(points.split()) >= 3
    assert "running" in browser.find_element(By.ID, "load-status").get_attribute("class")
    shot(browser, "load-test-running")

    # A reload keeps the run's chart: the service holds its samples.
    browser.refresh()
    wait.until(lambda d: len((d.find_element(By.CSS_SELECTOR, "#temp-chart polyline.zone-gpu")
                              .get_attribute("points") or "").split()) >= 3)

    wait.until(lambda d: "Passed" in d.find_element(By.ID, "load-status").text)
    wait.until(lambda d: menu_class(d, "jetson_load") == "menu-item-passed")
    assert browser.find_element(By.ID, "load-toggle").text == "Start test"
    shot(browser, "load-test-passed")


def test_load_test_page_shows_a_failure(stations, browser):
    stations.load_test_file(80, 60)
    stations.service.start()
    open_from_menu(browser, "jetson_load")
    wait = WebDriverWait(browser, 15)
    browser.find_element(By.ID, "load-toggle").click()
    wait.until(lambda d: d.find_element(By.ID, "load-toggle").text == "Stop test")
    stations.zones("60000", "81500", "70000")
    wait.until(lambda d: "Failed" in d.find_element(By.ID, "load-status").text)
    assert "CPU zone reached 81.5" in browser.find_element(By.ID, "load-status").text
    wait.until(lambda d: menu_class(d, "jetson_load") == "menu-item-failed")
    shot(browser, "load-test-failed")

    # A new run clears the mark; stopping it asks first, and Keep running keeps it.
    stations.zones("60000", "61500", "70000")
    browser.find_element(By.ID, "load-toggle").click()
    wait.until(lambda d: d.find_element(By.ID, "load-toggle").text == "Stop test")
    wait.until(lambda d: menu_class(d, "jetson_load") == "menu-item")
    browser.find_element(By.ID, "load-toggle").click()
    assert browser.find_element(By.ID, "stop-confirm").is_displayed()
    browser.find_element(By.ID, "stop-no").click()
    assert browser.find_element(By.ID, "load-toggle").text == "Stop test"
    browser.find_element(By.ID, "load-toggle").click()
    browser.find_element(By.ID, "stop-yes").click()
    wait.until(lambda d: "Stopped before the end" in d.find_element(By.ID, "load-status").text)


def test_trigger_input_page(stations, browser, workdir):
    stations.service.start()
    open_from_menu(browser, "trigger_input")
    wait = WebDriverWait(browser, 15)
    # No value file: an input that cannot be read is an error, not "inactive".
    wait.until(lambda d: "cannot be read" in d.find_element(By.ID, "input-text").text)
    assert "error" in browser.find_element(By.ID, "input-state").get_attribute("class")
    # A value that is no level: in words, the raw text one click away.
    stations.write(GPIO_VALUE, "abc\n")
    wait.until(lambda d: "the value read is not a number" in d.find_element(By.ID, "input-text").text)
    assert 'parsing "abc"' not in browser.find_element(By.ID, "input-text").text
    browser.find_element(By.CSS_SELECTOR, "#input-text summary").click()
    assert 'parsing "abc"' in browser.find_element(By.CSS_SELECTOR, "#input-text code").text
    stations.write(GPIO_VALUE, "1\n")
    wait.until(lambda d: d.find_element(By.ID, "input-text").text == "Input active")
    shot(browser, "trigger-input-active")

    # Passed needs both levels read by the service: refused with the reason, nothing stored.
    browser.find_element(By.CSS_SELECTOR, ".verdict button.pass").click()
    wait.until(lambda d: "Not recorded: the service has not read the input inactive" in verdict_text(d))
    assert menu_class(browser, "trigger_input") == "menu-item"
    assert qc_status(workdir, "trigger_input") in (None, "")
    shot(browser, "trigger-input-passed-refused")
    stations.write(GPIO_VALUE, "0\n")
    wait.until(lambda d: d.find_element(By.ID, "input-text").text == "Input inactive")
    browser.find_element(By.CSS_SELECTOR, ".verdict button.pass").click()
    wait.until(lambda d: menu_class(d, "trigger_input") == "menu-item-passed")
    wait.until(lambda d: "Result recorded" in verdict_text(d))
    assert qc_status(workdir, "trigger_input") == "passed"
    shot(browser, "trigger-input-passed")

    # Leaving the page unloads the station.
    browser.find_element(By.CSS_SELECTOR, '#menu a[href="/strobe_output"]').click()
    assert wait_for(lambda: stations.shell_log.read_text().splitlines()[-1] == "echo 216 >/sys/class/gpio/unexport")


@pytest.mark.parametrize("url, address, linked", [
    ("lpr_video_test", "127.0.0.1:9", True),
    ("ov_video_test", "x\" onmouseover=\"alert(1)", False),
])
def test_video_pages(stations, browser, workdir, url, address, linked):
    info_path = workdir / "product" / "productinfo.json"
    info = json.loads(info_path.read_text())
    camera = "lpr_camera" if url.startswith("lpr") else "ov_camera"
    info["components"] = [{"name": camera, "type": "fw_module", "ip": address}]
    info_path.write_text(json.dumps(info))
    stations.service.start()
    open_from_menu(browser, url)
    links = browser.find_elements(By.CSS_SELECTOR, ".camera-address a")
    if linked:
        assert links[0].get_attribute("href") == f"http://{address}/"
        # Nothing answers there: the page says so, with the raw error one click away.
        WebDriverWait(browser, 10).until(
            lambda d: "does not answer" in d.find_element(By.ID, "camera-check").text)
        assert browser.find_elements(By.CSS_SELECTOR, "#camera-check details code")
        shot(browser, url + "-no-answer")
    else:
        assert not links and address in browser.find_element(By.CSS_SELECTOR, ".status.error").text
    # No picture can show: no empty frame stays, and Passed cannot be confirmed.
    assert not browser.find_elements(By.CSS_SELECTOR, ".camera-frame")
    passed = browser.find_element(By.CSS_SELECTOR, ".verdict button.pass")
    assert not browser.find_element(By.ID, "picture-seen").is_enabled()
    assert not passed.is_enabled()
    browser.find_element(By.CSS_SELECTOR, ".verdict button.fail").click()
    WebDriverWait(browser, 15).until(lambda d: menu_class(d, url) == "menu-item-failed")
    shot(browser, url)


def test_video_page_with_a_live_camera(stations, browser, workdir, cameras):
    camera = cameras()
    info_path = workdir / "product" / "productinfo.json"
    info = json.loads(info_path.read_text())
    info["components"] = [{"name": "lpr_camera", "type": "fw_module", "ip": camera.address}]
    info_path.write_text(json.dumps(info))
    stations.service.start()
    open_from_menu(browser, "lpr_video_test")
    assert browser.find_elements(By.CSS_SELECTOR, ".camera-frame")
    # Passed is offered once the operator confirms the picture.
    passed = browser.find_element(By.CSS_SELECTOR, ".verdict button.pass")
    assert not passed.is_enabled()
    browser.find_element(By.ID, "picture-seen").click()
    assert passed.is_enabled()
    passed.click()
    WebDriverWait(browser, 15).until(lambda d: menu_class(d, "lpr_video_test") == "menu-item-passed")
    assert browser.find_elements(By.CSS_SELECTOR, ".camera-frame")


def test_strobe_output_page(stations, browser):
    stations.service.start()
    open_from_menu(browser, "strobe_output")
    assert len(browser.find_elements(By.CSS_SELECTOR, "ol.steps li")) == 4
    # Keyboard only: tab to the passed button and press it.
    button = browser.find_element(By.CSS_SELECTOR, ".verdict button.pass")
    browser.execute_script("arguments[0].focus()", button)
    button.send_keys("\n")
    WebDriverWait(browser, 15).until(lambda d: menu_class(d, "strobe_output") == "menu-item-passed")
    shot(browser, "strobe-output-passed")


def test_verdicts_after_a_reload_and_after_deactivation(stations, browser, workdir):
    """A station page shows the verdict the service recorded; once the device
    is deactivated no verdict is taken and no load test starts, in words."""
    stations.service.start()
    wait = WebDriverWait(browser, 15)
    open_from_menu(browser, "strobe_output")
    heading = browser.find_element(By.TAG_NAME, "h1").text
    assert browser.find_element(By.CSS_SELECTOR, '#menu a[href="/strobe_output"]').text == heading
    assert not browser.find_element(By.CSS_SELECTOR, ".verdict .status").is_displayed()
    browser.find_element(By.CSS_SELECTOR, ".verdict button.fail").click()
    wait.until(lambda d: menu_class(d, "strobe_output") == "menu-item-failed")
    browser.refresh()
    assert verdict_text(browser) == "Recorded result: failed."

    requests.post(BASE + "/product/deactivate", timeout=30).raise_for_status()
    browser.find_element(By.CSS_SELECTOR, ".verdict button.pass").click()
    wait.until(lambda d: verdict_text(d) == "Not recorded: the device is not activated.")
    shot(browser, "strobe-not-activated")
    assert qc_status(workdir, "strobe_output") is None
    browser.refresh()
    assert not browser.find_element(By.CSS_SELECTOR, ".verdict .status").is_displayed()  # nothing recorded

    browser.get(BASE + "/jetson_load")
    browser.find_element(By.ID, "load-toggle").click()
    wait.until(lambda d: "could not start: the device is not activated" in d.find_element(By.ID, "load-status").text)
    browser.execute_script("return new Promise(r => setTimeout(r, 1500))")  # a poll or two later it still says so
    assert "the device is not activated" in browser.find_element(By.ID, "load-status").text
    assert stations.started_programs() == []
