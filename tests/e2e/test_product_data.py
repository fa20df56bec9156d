"""Catalog download at start-up against the manufacturing server simulator."""
import html
import json

import pytest
import requests

from conftest import BASE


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


CATALOG_ERROR = "Error loading product catalog: "
ALLOWED = ("the archive may hold only productcatalog.json, jetson_load.json, trigger_input.json, "
           "druv6_trigger_input.json, druv6_relay_test.json, lpr_video_test.json, ov_video_test.json, "
           "strobe_output_test.json")
GOOD_LOAD_TEST = '{"display_name": "Load test from the server", "max_temp": 75, "time_length": 60}'


def test_archives_that_would_harm_the_device_are_refused(service, workdir, mfg_sim):
    """One device through a row of archives, restarted for each: the station
    file is a link (as the package lays it out), the product record is its own."""
    product = workdir / "product"
    settings = workdir / "etc"
    settings.mkdir()
    (product / "jetson_load.json").rename(settings / "jetson_load.json")
    (product / "jetson_load.json").symlink_to(settings / "jetson_load.json")
    (product / "productinfo.json").write_text('{"serial_number": "SN-OWN-1"}')
    catalog = (product / "productcatalog.json").read_bytes()
    rows = [
        ("the device's record named", {"productinfo.json": "{}"},
         'refused archive entry "productinfo.json": ' + ALLOWED),
        ("a station file that does not parse", {"jetson_load.json": '{"max_temp": '},
         "refused archive: jetson_load.json does not parse: "),
        ("a good archive after the bad ones", {"jetson_load.json": GOOD_LOAD_TEST}, None),
    ]
    station = (settings / "jetson_load.json").read_text()
    for what, entries, refusal in rows:
        mfg_sim.admin("catalog-entries", entries)
        since = len(service.log_lines())
        service.start()  # every archive leaves a device that starts
        errors = [line for line in service.log_lines()[since:] if line.startswith(CATALOG_ERROR)]
        page = requests.get(BASE + "/product/connect", timeout=60).text  # the same archive again
        service.stop()
        if refusal:
            assert len(errors) == 1 and errors[0].startswith(CATALOG_ERROR + refusal), (what, errors)
            assert 'data-catalog-error="%s' % html.escape(refusal) in page, what  # the operator is told
            assert (product / "productcatalog.zip").exists(), what
        else:
            assert errors == [], what
            assert not (product / "productcatalog.zip").exists(), what
            station = GOOD_LOAD_TEST
        assert (product / "jetson_load.json").is_symlink(), what
        assert (settings / "jetson_load.json").read_text() == station, what
        assert (product / "productinfo.json").read_text() == '{"serial_number": "SN-OWN-1"}', what
        assert (product / "productcatalog.json").read_bytes() == catalog, what
        assert not (workdir / "product.staging").exists(), what
        assert sorted(p.name for p in settings.iterdir()) == ["jetson_load.json"], what
