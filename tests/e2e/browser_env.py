"""Headless chromium for the page tests: the `browser` fixture and screenshots
under artifacts/ in the repository root."""
import shutil
import tempfile

import pytest

from conftest import ROOT

ARTIFACTS = ROOT / "artifacts"


@pytest.fixture
def browser():
    """chromium driven through chromedriver, both started by the test's thread
    and so inside the module's network namespace."""
    webdriver = pytest.importorskip("selenium.webdriver")
    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run",
                f"--user-data-dir={profile}", "--window-size=1366,768"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=webdriver.chrome.service.Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def shot(driver, name):
    """Saves a screenshot as artifacts/NAME.png."""
    ARTIFACTS.mkdir(exist_ok=True)
    driver.save_screenshot(str(ARTIFACTS / f"{name}.png"))
