import time
from test_foreign_site_browser import *  # noqa
from test_foreign_site_browser import device, addresses, mfg  # noqa
from browser_env import browser  # noqa


def test_same_host_other_port(device, browser):
    s = ForeignSite(OWN, {"/attack.html": attack_page(DEVICE, TARGETS, "/product/deactivate")})
    try:
        before, lines, since = state(device), len(device.log_lines()), time.time()
        browser.get(DEVICE + "/product")
        browser.get(s.url("/attack.html"))
        wait_for(browser, EC.title_is("done"), timeout=60)
        after = state(device)
        print("CHANGED", [k for k in after if after[k] != before[k]])
        print("BOARD", [l for l in device.board.rx(after=since) if l.startswith(BOARD_EFFECTS)])
        print("\n".join(device.log_lines()[lines:]))
    finally:
        s.stop()
