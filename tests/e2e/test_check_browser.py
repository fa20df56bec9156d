"""The product check in headless chromium: the operator enters the camera
addresses and the card's serial number on the product page, runs the check,
reads the verdicts and opens the report; screenshots under artifacts/."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

import json

import requests

from check_env import LSBLK, cameras, checked_device, install_lsblk  # noqa: F401 (fixtures)
import browser_env
from browser_env import browser  # noqa: F401 (fixture)
from conftest import BASE
from test_activation import MODEL, PART_NUMBER, REVISION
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
    # Blank fields are refused by the form: nothing is sent.
    fill(browser, "druv_card", "   ")
    browser.find_element(By.ID, "check").click()
    assert not browser.find_element(By.ID, "check-status").is_displayed()
    assert browser.execute_script("return document.querySelectorAll('#check-form input:invalid').length") == 3
    fill(browser, "lpr_camera", f"http://{lpr.address}/asp-get/")  # pasted from the browser bar
    fill(browser, "ov_camera", ov.address)
    fill(browser, "druv_card", "CARD-7 <b>")
    shot(browser, "01-form")

    browser.find_element(By.ID, "check").click()
    wait_for(browser, status_is("check-status", "running"), timeout=5)
    shot(browser, "02-running")
    box = wait_for(browser, status_is("check-status", "error"), timeout=120)
    assert "components failed" in box.text
    # The service's /dev holds no board: "DRUV" fails. Each row names the
    # component as the report does, its key one click away.
    assert verdict_rows(browser) == {
        "DRUV": ("I/O board", "failed", "failed"), "druv_card": ("DRUV card", "passed", "passed"),
        "lpr_camera": ("LPR camera", "passed", "passed"), "ov_camera": ("Overview camera", "failed", "failed"),
        "ai_processor": ("Jetson module and data drive", "passed", "passed")}
    shot(browser, "03-verdicts")

    browser.find_element(By.ID, "report-link").click()
    wait_for(browser, EC.presence_of_element_located((By.CSS_SELECTOR, "table.report")))
    assert browser.find_element(By.CSS_SELECTOR, "h1").text == "Product report"
    serial_row = browser.find_element(By.XPATH, "//section[@aria-labelledby='report-druv_card']//tr[td[1]='serial_number']")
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
    cell = browser.find_element(By.XPATH, "//section[@aria-labelledby='report-ov_camera']//tr[td[1]='part_number']/td[3]")
    summary = cell.find_element(By.TAG_NAME, "summary")
    assert summary.text.startswith("could not be reached")
    assert not cell.find_element(By.TAG_NAME, "code").is_displayed()
    summary.click()
    assert "127.0.0.1" in cell.find_element(By.TAG_NAME, "code").text
    shot(browser, "06-report-unreachable-module")

    # An address the service refuses: its reason shows, nothing is checked.
    browser.get(BASE + "/product")
    fill(browser, "ov_camera", "admin@127.0.0.1:1")
    browser.find_element(By.ID, "check").click()
    box = wait_for(browser, status_is("check-status", "error"), timeout=30)
    assert box.text == ('ov_camera: "admin@127.0.0.1:1" is not a camera address '
                        "(a host name or IP address with an optional port)")
    assert not browser.find_element(By.ID, "check-verdicts").is_displayed()
    shot(browser, "06b-address-refused")


def run_check(driver):
    """Runs the check from the product page shown; returns {row label:
    verdict} of its verdict table."""
    driver.find_element(By.ID, "check").click()
    wait_for(driver, lambda d: "running" not in d.find_element(By.ID, "check-status").get_attribute("class"),
             timeout=120)
    return {key: verdict for key, (_, _, verdict) in verdict_rows(driver).items()}


def verdict_rows(driver):
    """{catalog key: (title shown, row class, verdict)} of the check's verdict table."""
    rows = {}
    for r in driver.find_elements(By.CSS_SELECTOR, "#check-verdicts tbody tr"):
        cells = r.find_elements(By.TAG_NAME, "td")
        keys = cells[0].find_elements(By.CSS_SELECTOR, "details.key code")
        title = driver.execute_script("return arguments[0].firstChild.textContent", cells[0])
        rows[keys[0].get_attribute("textContent") if keys else title] = (title, r.get_attribute("class"), cells[1].text)
    return rows


def report(driver):
    """The report page as {component: (verdict of its heading, {row name: (actual, status)})}."""
    driver.get(BASE + "/product/report")
    sections = {}
    for section in driver.find_elements(By.CSS_SELECTOR, "section.report-component"):
        badges = section.find_elements(By.CSS_SELECTOR, "h2 .badge")
        rows = {}
        for tr in section.find_elements(By.CSS_SELECTOR, "tbody tr"):
            cells = tr.find_elements(By.TAG_NAME, "td")
            if len(cells) == 4:
                rows[cells[0].text] = (cells[2].text, cells[3].text)
        sections[section.find_element(By.TAG_NAME, "h2").get_attribute("id")[len("report-"):]] = (
            badges[0].text if badges else "", rows)
    return sections


def assert_report_follows(verdicts, sections):
    """Each component's verdict in the check's table is its report's verdict;
    the data drive's is its size row's."""
    for key, verdict in verdicts.items():
        if key == "ai_processor":
            assert sections["ai_processor"][1]["data_storage"][1] == verdict, sections["ai_processor"]
        else:
            assert sections[key][0] == verdict, (key, sections)


def test_report_rows_follow_the_checks_verdicts(browser, checked_device, cameras, standins, workdir):  # noqa: F811
    """The drive losing its partition and a camera module answering HTTP 500:
    the report says what the check says, in words; deactivating clears it."""
    lpr = cameras("--pn", LPR["pn"], "--fw", LPR["fw"], "--mac", LPR["mac"])
    checked_device.start()
    browser.get(BASE + "/product")
    fill(browser, "lpr_camera", lpr.address)
    fill(browser, "ov_camera", "127.0.0.1:1")
    fill(browser, "druv_card", "CARD-7")
    verdicts = run_check(browser)
    assert (verdicts["ai_processor"], verdicts["lpr_camera"]) == ("passed", "passed")
    sections = report(browser)
    assert_report_follows(verdicts, sections)
    assert sections["ai_processor"][1]["data_storage"] == ("119 Gb", "passed")
    assert "run 20" in browser.find_element(By.CSS_SELECTOR, "p.lead").text, "the check's time at the top"
    assert browser.find_element(By.CSS_SELECTOR, '#menu a[aria-current="page"]').text == "Report"

    install_lsblk(standins, "\n".join(line for line in LSBLK.splitlines() if "nvme0n1p1" not in line) + "\n")
    lpr.set(status=500)
    browser.get(BASE + "/product")  # the form holds the values checked before
    verdicts = run_check(browser)
    assert (verdicts["ai_processor"], verdicts["lpr_camera"]) == ("failed", "failed")
    shot(browser, "07-drive-and-camera-failed")
    sections = report(browser)
    assert_report_follows(verdicts, sections)
    assert sections["ai_processor"][1]["data_storage"] == ('no partition of "nvme0n1" found', "failed")
    cell = browser.find_element(By.XPATH, "//section[@aria-labelledby='report-lpr_camera']//tr[td[1]='part_number']/td[3]")
    summary = cell.find_element(By.TAG_NAME, "summary")
    assert summary.text == "the camera module answered HTTP 500"
    summary.click()
    assert f"{lpr.address}/asp-get/fwuartget.asp" in cell.find_element(By.TAG_NAME, "code").text
    shot(browser, "08-report-camera-error")
    info = json.loads((workdir / "product" / "productinfo.json").read_text())
    assert next(c for c in info["components"] if c["name"] == "lpr_camera")["mac"] == LPR["mac"], "the MAC is kept"
    assert any(line.startswith("Error getting params:  the camera module answered HTTP 500")
               for line in checked_device.log_lines())

    # Deactivated and activated again: nothing measured shows.
    requests.get(BASE + "/product/deactivate", timeout=30)
    assert report(browser) == {}
    for path, params in (("/product/load-part-numbers", {"model": MODEL}),
                         ("/product/load-revisions", {"partNumber": PART_NUMBER}),
                         ("/product/load-name", {"partNumber": PART_NUMBER, "revision": REVISION}),
                         ("/product/activate", {})):
        assert requests.get(BASE + path, params=params, timeout=90).status_code == 200
    sections = report(browser)
    assert sections and all(badge == "" for badge, _ in sections.values())
    actual = {(name, row): value for name, (_, rows) in sections.items() for row, value in rows.items()}
    assert actual[("ai_processor", "data_storage")] == ("not measured", "")
    assert actual[("lpr_camera", "firmware")] == ("not measured", "")
    assert [key for key, (value, status) in actual.items() if value not in ("", "not measured") or status] == []
    assert "none yet" in browser.find_element(By.CSS_SELECTOR, "p.lead").text
    shot(browser, "09-report-after-reactivation")
