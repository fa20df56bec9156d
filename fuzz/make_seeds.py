#!/usr/bin/python3
"""Writes the seed corpora that are made rather than copied: the replies of the
board and camera module simulators, ZIP archives and multipart uploads.

Run from anywhere; rewrites the files it owns under fuzz/corpus/ and leaves the
others (copied example files) alone. Needs python3-requests only to encode the
upload forms exactly as a client does.
"""
import argparse
import io
import pathlib
import sys
import zipfile

import requests

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = ROOT / "fuzz" / "corpus"
sys.dont_write_bytecode = True  # nothing left behind in tools/
sys.path.insert(0, str(ROOT / "tools"))

import board_sim  # noqa: E402
import camera_module_sim  # noqa: E402


def put(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


def board():
    """Lines as the simulated board sends them, "\r\n" ended."""
    state = board_sim.BoardState(board_sim.run_parser().parse_args(["/dev/ttyACM0"]))
    state.outputs["led1"] = True
    state.outputs["led1_int"] = 80
    sent = ["get version", "get pn", "get tarn-pn", "set led1 on", "set led1_int 80", "get led1",
            "get led1_int", "get led1_mi", "set relay1 on", "send wiegand 0b1010", "send rs485 DeviceInfo=?",
            "set trigger1_mode rising", "bogus"]
    replies = [r for line in sent for r in board_sim.board_replies(state, line)]
    unsolicited = ["event trigger", "event trigger 12", "rs485: #04A1B2C3#", "rs485: DeviceInfo=ILM1 SN0001 FW1.0",
                   "ilm1_int: 55", "led2: 1"]
    crlf = lambda lines: "".join(line + "\r\n" for line in lines)
    put("board_lines", "replies", crlf(replies))
    put("board_lines", "events", crlf(unsolicited))
    # The reply reader's first byte picks the query: version, pn, tarn-pn.
    for index, name in enumerate(["version", "pn", "tarn-pn"]):
        answer = board_sim.board_replies(state, "get " + name)
        put("reply_reader", name, bytes([index]) + crlf(["led1: 1", "event trigger"] + answer).encode())
    put("reply_reader", "bare-version", b"\x00" + crlf(["1.18.5"]).encode())


def camera():
    settings = {"pn": "LPR-CAM-2", "mac": "3c:22:fb:12:34:56", "fw": "2.3.1"}
    put("camera_reply", "fwuartget", camera_module_sim.uart_reply(settings))
    put("camera_reply", "fwsvrget", camera_module_sim.svr_reply(settings, 4711))


def archive(entries):
    """A ZIP of (name, content, unix mode or None) entries."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 29, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if mode is not None:
                info.external_attr = mode << 16
                info.create_system = 3  # Unix
            z.writestr(info, content)
    return out.getvalue()


def zips():
    catalog = (ROOT / "tools" / "sample_catalog" / "productcatalog.json").read_bytes()
    put("unzip", "catalog.zip", archive([("productcatalog.json", catalog, 0o644)]))
    put("unzip", "folders.zip", archive([("sub/", b"", 0o40755), ("sub/deeper/a.json", b"{}", 0o600),
                                         ("./sub/../b.json", b"[]", None)]))
    put("unzip", "climbing.zip", archive([("../outside.json", b"x", None), ("/abs.json", b"x", None),
                                          ("sub/../../up.json", b"x", None)]))
    put("unzip", "through-links.zip", archive([("link/x.json", b"x", None), ("filelink", b"x", 0o644),
                                               ("link/", b"", 0o40755)]))


def uploads():
    """First line the Content-Type, then the body, as requests encodes a form."""
    firmware = b"\x7fDRUV6 firmware image V1.19.0\x00" + bytes(range(256))
    forms = {
        "firmware": {"firmware": ("DRUV6_V1.19.0.bin", firmware)},
        "wrong-name": {"firmware": ("druv6_V1.bin", b"DRUV6")},
        "path-name": {"firmware": ("../../DRUV6_V1.19.0.bin", firmware)},
        "other-field": {"file": ("DRUV6_V1.19.0.bin", firmware)},
    }
    for name, files in forms.items():
        req = requests.Request("POST", "http://127.0.0.1:8095/druv6/update-firmware", files=files,
                               data={"note": "seed"}).prepare()
        put("multipart_upload", name, req.headers["Content-Type"].encode() + b"\n" + req.body)
    put("multipart_upload", "not-multipart", b"application/octet-stream\n" + firmware)


def main():
    argparse.ArgumentParser(description=__doc__).parse_args()
    board()
    camera()
    zips()
    uploads()


if __name__ == "__main__":
    main()
