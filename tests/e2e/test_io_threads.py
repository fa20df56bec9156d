"""The service sizes its I/O threads to the CPUs it may use, not to the
machine's count: started under taskset on two CPUs, it runs at most two."""
import pathlib
import subprocess

import requests

from conftest import BASE, ROOT, Service


def thread_names(pid):
    return [p.read_text().strip() for p in pathlib.Path(f"/proc/{pid}/task").glob("*/comm")]


def test_io_threads_follow_the_affinity_mask(tmp_path, netns):
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(tmp_path)], check=True)
    (tmp_path / "config.json").write_text('{"server": "http://127.0.0.1:1/", "timeout": 1}')
    service = Service(tmp_path, prefix=["taskset", "-c", "0,1"])
    service.start()
    try:
        assert requests.get(BASE + "/menu", timeout=10).status_code == 200
        io_threads = thread_names(service.proc.pid).count("http-io")
        assert 1 <= io_threads <= 2, thread_names(service.proc.pid)
    finally:
        service.stop()
