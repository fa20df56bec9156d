"""The history pages in headless chromium: the operator's name given once in
the header goes with a verdict, the station page lists its recent runs, and
the history list, a run's detail and the report fit 360, 768 and 1366 px
without sideways scrolling or words broken inside. Screenshots go to
artifacts/ in the repository root."""
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

import browser_env
from browser_env import browser  # noqa: F401 (fixture)
from conftest import BASE
from stations_env import poll_load, stations, wait_for  # noqa: F401 (fixture)
from test_activation_browser import BROKEN_WORDS, OVERFLOW

OPERATOR = "Ana <b>Müller</b>"


def shot(driver, name):
    browser_env.shot(driver, f"history-{name}")


def test_history_list_and_detail(stations, browser):
    stations.load_test_file(80, 1)
    stations.service.start()
    wait = WebDriverWait(browser, 20)
    browser.get(BASE + "/strobe_output")
    field = browser.find_element(By.ID, "operator-name")
    field.send_keys(OPERATOR)
    browser.find_element(By.CSS_SELECTOR, 'button[data-status="failed"]').click()
    wait.until(status_is_in_box(".verdict .status", "error"))
    # The station page lists the run just recorded, with its operator.
    wait.until(lambda d: "failed" in d.find_element(By.CSS_SELECTOR, ".recent-runs").text)
    assert OPERATOR in browser.find_element(By.CSS_SELECTOR, ".recent-runs").text
    shot(browser, "station-recent-runs")

    # The name is kept by the browser: another page shows it and sends it.
    browser.get(BASE + "/jetson_load")
    assert browser.find_element(By.ID, "operator-name").get_attribute("value") == OPERATOR
    browser.find_element(By.ID, "load-toggle").click()
    assert wait_for(lambda: poll_load().json()["status"] == "passed")

    for width in (360, 768, 1366):
        browser.set_window_size(width, 800)
        browser.get(BASE + "/product/report")
        shot(browser, f"report-{width}")
        assert browser.execute_script(OVERFLOW) == [], width
        assert browser.execute_script(BROKEN_WORDS) == [], width
        browser.get(BASE + "/history")
        rows = browser.find_elements(By.CSS_SELECTOR, "table.runs tbody tr")
        assert len(rows) == 2
        assert "Load test" in rows[0].text and "passed" in rows[0].text
        shot(browser, f"list-{width}")
        assert browser.execute_script(OVERFLOW) == [], width
        assert browser.execute_script(BROKEN_WORDS) == [], width

        rows[0].find_element(By.CSS_SELECTOR, "a").click()
        wait.until(lambda d: "/history/run?id=" in d.current_url)
        heading = browser.find_element(By.TAG_NAME, "h1").text
        assert heading.startswith("Run #2: Load test") and "passed" in heading
        facts = browser.find_element(By.CSS_SELECTOR, ".run-facts").text
        assert OPERATOR in facts  # shown as text, never as markup
        assert "Activation\nnone" in facts
        assert "highest tempGPU" in browser.find_element(By.CSS_SELECTOR, "table.run-values").text
        shot(browser, f"detail-{width}")
        assert browser.execute_script(OVERFLOW) == [], width
        assert browser.execute_script(BROKEN_WORDS) == [], width

    # The filter form narrows the list.
    browser.get(BASE + "/history")
    Select(browser.find_element(By.ID, "filter-outcome")).select_by_value("failed")
    browser.find_element(By.CSS_SELECTOR, ".history-filter button[type=submit]").click()
    wait.until(lambda d: "outcome=failed" in d.current_url)
    rows = browser.find_elements(By.CSS_SELECTOR, "table.runs tbody tr")
    assert len(rows) == 1 and "strobe_output" in rows[0].text
    shot(browser, "filtered")


def status_is_in_box(selector, state):
    def check(driver):
        box = driver.find_element(By.CSS_SELECTOR, selector)
        return box if state in box.get_attribute("class").split() else False
    return check
