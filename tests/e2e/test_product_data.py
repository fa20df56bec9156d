"""Catalog download at start-up against the manufacturing server simulator."""
import json

import pytest


def test_catalog_downloaded_and_unpacked_at_start(service, workdir, mfg_sim):
    (workdir / "product" / "productcatalog.json").unlink()
    service.start()
    catalog = json.loads((workdir / "product" / "productcatalog.json").read_text())
    assert len(catalog["products"]) >= 2
    assert not (workdir / "product" / "productcatalog.zip").exists()
    assert not any("Error" in line for line in service.log_lines())
    paths = [r["path"] for r in mfg_sim.admin("requests")["requests"]]
    assert "/productcatalog" in paths


@pytest.mark.parametrize("mode", ["notzip", "dotdot", "absolute", "error500"])
def test_bad_catalog_keeps_the_catalog_on_disk(service, workdir, mfg_sim, mode):
    mfg_sim.admin("modes", {"productcatalog": mode})
    before = (workdir / "product" / "productcatalog.json").read_bytes()
    service.start()
    assert any(line.startswith("Error loading product catalog: ") for line in service.log_lines())
    # A body that came as an archive stays for a look; an error page is never one.
    assert (workdir / "product" / "productcatalog.zip").exists() == (mode != "error500")
    assert (workdir / "product" / "productcatalog.json").read_bytes() == before  # refused as a whole
    assert not (workdir / "mfg-sim-escaped.txt").exists()
