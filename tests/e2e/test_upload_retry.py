"""The product info upload tried again until the manufacturing server accepts
it: the real binary and the manufacturing simulator in the module's network
namespace. A refused or unanswered upload is sent again without any click,
after a restart too; the newest record always wins; the operator's click does
not wait for a hanging server."""
import json
import signal
import threading
import time

import pytest
import requests

from conftest import BASE
from faults_env import activated_product

VERDICT = "/strobe_output_test/update?status="
# Tries come after 5 s, 10 s, 20 s...: a few of them fit well inside this.
RETRY_BOUND = 60


@pytest.fixture
def device(device, workdir):
    """The device of conftest with an activated product without the I/O board."""
    activated_product(workdir)
    return device


def get(path, timeout=60):
    reply = requests.get(BASE + path, timeout=timeout)
    assert reply.status_code == 200, reply.text
    return reply


def upload_state():
    return json.loads(get("/product/upload-state").text)


def uploaded_bodies(sim):
    return [requests.get(f"{sim.url}_sim/uploads/{u['id']}", timeout=5).content
            for u in sim.admin("uploads")["uploads"]]


def saved(workdir):
    return (workdir / "product" / "productinfo.json").read_bytes()


def wait_for(condition, bound=RETRY_BOUND, what="the condition"):
    deadline = time.time() + bound
    while not condition():
        assert time.time() < deadline, "no " + what + " within %d s" % bound
        time.sleep(0.2)


def accepted(sim, workdir):
    """The service says the server holds the record on disk, and the server's
    last upload is that record."""
    bodies = uploaded_bodies(sim)
    return not upload_state()["pending"] and bool(bodies) and bodies[-1] == saved(workdir)


def started(device, sim, workdir):
    """Starts the service and waits for its start-up upload of the record
    (nothing the server accepted was known yet), then clears the server's log."""
    device.start()
    wait_for(lambda: not upload_state()["pending"], what="start-up upload")
    sim.admin("reset", {})


# Each fault lasts for the two verdicts' first tries; a dropped request on a
# connection kept from before is sent once more by the HTTP client itself.
@pytest.mark.parametrize("mode, requests_refused", [("error500", 2), ("reject", 2), ("drop", 3)])
def test_refused_last_verdict_reaches_the_server_without_a_click(device, workdir, ns_mfg_sim, mode, requests_refused):
    started(device, ns_mfg_sim, workdir)
    ns_mfg_sim.admin("fault", {"endpoint": "productinfo", "mode": mode, "requests": requests_refused})
    texts = []
    for verdict in ("failed", "passed"):  # the unit's last verdicts, both refused at first
        get(VERDICT + verdict)
        texts.append(saved(workdir))
    state = upload_state()
    assert state["pending"] and state["note"].startswith("upload pending: ") and state["note"].endswith("; retrying")
    assert state["state"].startswith("waiting for the manufacturing server since ")
    wait_for(lambda: accepted(ns_mfg_sim, workdir), what="accepted upload")
    # Latest wins: what the server received never goes back to an older text.
    order = [texts.index(body) for body in uploaded_bodies(ns_mfg_sim)]
    assert order == sorted(order) and order[-1] == 1
    state = upload_state()
    assert not state["pending"] and state["state"].startswith("uploaded to the manufacturing server at ")
    assert "Product record uploaded to the manufacturing server at " in get("/product").text
    assert any(line.startswith("Product info accepted by the manufacturing server after ")
               for line in device.log_lines())


def test_pending_upload_survives_a_kill(device, workdir, ns_mfg_sim):
    started(device, ns_mfg_sim, workdir)
    ns_mfg_sim.admin("modes", {"productinfo": "error500"})
    get(VERDICT + "passed")
    record = saved(workdir)
    device.proc.send_signal(signal.SIGKILL)
    device.proc.wait(10)
    device.stop()
    ns_mfg_sim.admin("reset", {})  # accepting again, with an empty log
    device.start()
    wait_for(lambda: accepted(ns_mfg_sim, workdir), what="upload after the restart")
    assert uploaded_bodies(ns_mfg_sim) == [record]  # no click since the restart
    # Accepted is kept on disk too: the next start sends nothing.
    device.stop()
    device.start()
    assert not upload_state()["pending"]  # the start read what was accepted
    assert len(ns_mfg_sim.admin("uploads")["uploads"]) == 1


def test_click_is_answered_while_the_server_hangs(device, workdir, ns_mfg_sim):
    started(device, ns_mfg_sim, workdir)
    ns_mfg_sim.admin("modes", {"productinfo": "hang"})
    answer = {}
    click = threading.Thread(target=lambda: answer.update(reply=get(VERDICT + "passed", timeout=60)))
    try:
        click.start()
        # Answered before the upload's own 15 s bound has run out.
        click.join(14)
        assert not click.is_alive(), "the verdict waited for the hanging server"
        assert 'class="menu-item-passed" href="/strobe_output"' in answer["reply"].text
        state = upload_state()
        assert state["pending"] and state["note"] == "upload pending: no answer from the manufacturing server yet; retrying"
        assert json.loads(saved(workdir))["qc_tests"]["strobe_output"]["status"] == "passed"  # saved all the same
    finally:
        ns_mfg_sim.admin("modes", {"productinfo": "normal"})
        click.join(60)
    wait_for(lambda: accepted(ns_mfg_sim, workdir), what="upload once the server answers")
