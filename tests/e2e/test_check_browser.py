"""The product check in headless chromium: the operator enters the camera
addresses and the card's serial number on the product page, runs the check,
reads the verdicts and opens the report; screenshots under artifacts/."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from check_env import cameras, checked_device  # noqa: F401 (fixtures)
import browser_env
from browser_env import browser  # noqa: F401 (fixture)
from conftest import BASE
from test_activation_browser import status_is, wait_for
from test_check import LPR, OV

def shot(driver, name):
    browser_env.shot(driver, f"check-{name}")


def fill(driver, name, value):
    field = driver.find_element(By.ID, f"check-{name}")
    field.clear()
    field.send_keys(value)


def test_check_from_the_product_page(browser, checked_device, cameras):  # noqa: F811
    lpr = cameras("--pn", LPR["pn"], "--fw", LPR["fw"], "--mac", LPR["mac"])
    ov = cameras("--pn", OV["pn"], "--fw", OV["fw"], "--mac", OV["mac"])
    checked_device.start()
    browser.get(BASE + "/product")
    for name in ("lpr_camera", "ov_camera", "druv_card"):
        assert browser.find_element(By.ID, f"check-{name}").get_attribute("value") == ""
    fill(browser, "lpr_camera", f"http://{lpr.address}/asp-get/")  # pasted from the browser bar
    fill(browser, "ov_camera", ov.address)
    fill(browser, "druv_card", "CARD-7 <b>")
    shot(browser, "01-form")

    browser.find_element(By.ID, "check").click()
    wait_for(browser, status_is("check-status", "running"), timeout=5)
    shot(browser, "02-running")
    box = wait_for(browser, status_is("check-status", "error"), timeout=120)
    assert "components failed" in box.text
    rows = browser.find_elements(By.CSS_SELECTOR, "#check-verdicts tbody tr")
    got = {r.find_elements(By.TAG_NAME, "td")[0].text: (r.get_attribute("class"), r.find_elements(By.TAG_NAME, "td")[1].text)
           for r in rows}
    # No board fails "DRUV"; a board simulator of another run may answer (see test_check).
    assert got.pop("I/O board") in (("failed", "failed"), ("passed", "passed"))
    assert got == {"druv_card": ("passed", "passed"), "lpr_camera": ("passed", "passed"),
                   "ov_camera": ("failed", "failed"), "Data drive": ("passed", "passed")}
    shot(browser, "03-verdicts")

    browser.find_element(By.ID, "report-link").click()
    wait_for(browser, EC.presence_of_element_located((By.CSS_SELECTOR, "table.report")))
    assert browser.find_element(By.CSS_SELECTOR, "h1").text == "Product report"
    serial_row = browser.find_element(By.XPATH, "//section[h2='druv_card']//tr[td[1]='serial_number']")
    assert serial_row.find_elements(By.TAG_NAME, "td")[2].text == "CARD-7 <b>"
    assert browser.find_elements(By.CSS_SELECTOR, "table.report tr.failed")
    assert browser.find_elements(By.CSS_SELECTOR, "table.report tr.passed")
    shot(browser, "04-report")

    # Back on the product page the form keeps what was checked.
    browser.get(BASE + "/product")
    assert browser.find_element(By.ID, "check-lpr_camera").get_attribute("value") == lpr.address
    assert browser.find_element(By.ID, "check-lpr_camera").get_attribute("inputmode") == "url", "offers ':'"
    assert "failed" in browser.find_element(By.CSS_SELECTOR, "#check-form .badge.failed").text
    shot(browser, "05-product-after-check")

    # A module that cannot be reached: the report says so in words, the raw
    # error one click away.
    fill(browser, "ov_camera", "127.0.0.1:1")
    browser.find_element(By.ID, "check").click()
    wait_for(browser, status_is("check-status", "error"), timeout=120)
    browser.get(BASE + "/product/report")
    cell = browser.find_element(By.XPATH, "//section[h2='ov_camera']//tr[td[1]='part_number']/td[3]")
    summary = cell.find_element(By.TAG_NAME, "summary")
    assert summary.text.startswith("could not be reached")
    assert not cell.find_element(By.TAG_NAME, "code").is_displayed()
    summary.click()
    assert "127.0.0.1" in cell.find_element(By.TAG_NAME, "code").text
    shot(browser, "06-report-unreachable-module")
