"""Headless chromium for the page tests: the `browser` fixture and screenshots
under artifacts/ in the repository root."""
import os
import pathlib
import shutil
import signal
import tempfile

import pytest
from selenium import webdriver

from conftest import ROOT

ARTIFACTS = ROOT / "artifacts"


@pytest.fixture
def browser():
    """chromium driven through chromedriver, both started by the test's thread
    and so inside the module's network namespace."""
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
        try:
            driver.quit()
        except Exception:  # noqa: BLE001 (a test killed the browser: chromedriver is still ended)
            pass
        shutil.rmtree(profile, ignore_errors=True)


def _children(pid):
    found = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            if int(stat.read_text().rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(stat.parent.name))
        except (OSError, IndexError, ValueError):
            continue
    return found


def kill(driver):
    """Ends chromium at once with SIGKILL, as a crash would: its pages say no
    goodbye to the service. chromedriver stays for the fixture to end."""
    pending = _children(driver.service.process.pid)
    while pending:
        pid = pending.pop()
        pending.extend(_children(pid))
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def shot(driver, name):
    """Saves a screenshot as artifacts/NAME.png."""
    ARTIFACTS.mkdir(exist_ok=True)
    driver.save_screenshot(str(ARTIFACTS / f"{name}.png"))
