#!/usr/bin/python3
"""Manufacturing server simulator for the activation service.

Serves the three requests the service sends to its manufacturing server:

  GET  /productcatalog                  ZIP holding productcatalog.json (built
                                        from --catalog on every request) and
                                        the entries set through the admin API
  GET  /serialnumber?test=false&uid=MAC {"serial_number": ..., "return_code": ...}
                                        one stable serial per uid, refusals on demand
  POST /productinfo                     every upload kept byte for byte,
                                        answered {"return_code": "OK", "error_message": ""}

Point the service's config.json "server" at http://127.0.0.1:PORT/ (with the
trailing slash). Every request is printed on stdout and appended to the request
log in the data folder. A small admin API under /_sim/ switches each endpoint
into failure modes (status 500, garbage, hang, broken archives) for tests; run
with --help for the options, the modes and the admin API.

Standard library only; run it with /usr/bin/python3.
"""

import argparse
import datetime
import io
import json
import os
import re
import sys
import threading
import zipfile
from urllib.parse import parse_qs, urlsplit

import simlib

DEFAULT_CATALOG = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "sample_catalog", "productcatalog.json")

COMMON_MODES = ("normal", "error500", "garbage", "hang")
MODES = {
    "productcatalog": COMMON_MODES + ("notzip", "truncated", "dotdot", "absolute", "bomb"),
    "serialnumber": COMMON_MODES,
    "productinfo": COMMON_MODES + ("reject", "drop"),
}

# Entry names of the hostile archives; a correct unpacker writes none of them.
# The bomb bears the name of a station file, so only its size refuses it.
DOTDOT_ENTRY = "../mfg-sim-escaped.txt"
BOMB_ENTRY = "strobe_output_test.json"
BOMB_SIZE = 1 << 30
ABSOLUTE_ENTRY = "/tmp/mfg-sim-absolute-entry.txt"

GARBAGE_BODY = b"<html><body>502 upstream garbage {not json</body></html>\n"
UPLOAD_NAME = re.compile(r"^(\d+)\.json$")

EPILOG = """\
modes (per endpoint; set at start with --catalog-mode, --serial-mode,
--productinfo-mode, or later through the admin API):
  normal     regular answer
  error500   status 500, plain-text body
  garbage    status 200, a body that is neither JSON nor ZIP
  hang       read the request, then answer nothing until the endpoint's mode
             changes (the request is then answered in the new mode) or the
             process ends; other requests are served meanwhile
  productcatalog only:
    notzip     status 200, a plain-text body instead of an archive
    truncated  status 200, the first half of the regular archive
    dotdot     archive holding productcatalog.json, then "%s"
    absolute   archive holding productcatalog.json, then "%s"
    bomb       archive of about 1 MiB holding a catalog without products, then
               "%s", 1 GiB of zeros (made once, on first use)
  productinfo only:
    reject     status 200, {"return_code": "REJECTED", "error_message": ...}
    drop       read the upload, then close the connection without an answer

faults for a while: a mode that goes back to normal by itself after a number
of requests of its endpoint or a number of seconds, whichever comes first
(--productinfo-fault MODE:SECONDS at start, e.g. error500:60, or the admin API
below); the uploads made meanwhile are logged with the fault's mode.

serial numbers: PREFIX + yymmdd of issue + 4-digit counter (e.g. SN2612150001),
one per uid (compared in lower case), kept across restarts. A refused uid gets
{"serial_number": "", "return_code": CODE}; a missing or empty uid gets the
return code "UID_MISSING".

admin API (JSON in and out; the request log leaves these requests out):
  GET  /_sim/state          modes, refused uids, refusal code, catalog file
  GET  /_sim/modes          {"productcatalog": MODE, "serialnumber": MODE,
                             "productinfo": MODE}
  POST /_sim/modes          body {"serialnumber": "hang", ...}: set the given
                            endpoints; 400 and no change on an unknown name
  GET  /_sim/refused        {"uids": [...], "code": CODE}
  POST /_sim/fault          body {"endpoint": "productinfo", "mode": MODE,
                            "requests": N, "seconds": S}: the mode now, back
                            to normal after N requests or S seconds (either
                            may be left out; none: until changed)
  POST /_sim/refused        body {"uids": [...], "code": CODE}; either key
                            may be left out to keep its value
  GET  /_sim/uploads        {"uploads": [{"id", "file", "size", "time",
                                          "content_type", "mode"}, ...]}
  GET  /_sim/uploads/ID     the upload's body, byte for byte
  GET  /_sim/requests       {"requests": [{"seq", "time", "client", "method",
                             "path", "content_type", "body_size", "endpoint",
                             "mode", "upload"}, ...]}
  GET  /_sim/catalog-entries  {NAME: TEXT, ...}: entries every archive holds
                            beside productcatalog.json (one of that name
                            takes its place); none at start
  POST /_sim/catalog-entries  body {NAME: TEXT, ...}: sets them all ({} for
                            none); 400 and no change unless names and texts
                            are strings
  POST /_sim/reset          back to the start-up modes and refused uids; clears
                            the request log, the uploads and the catalog
                            entries (serials stay)

data folder:
  serials.json     {"counter": N, "serials": {uid: serial}}
  requests.jsonl   one JSON object per request (as in /_sim/requests)
  uploads/N.json   body of upload N (numbered from 1, 4 digits and up)

start-up: prints "ready PORT" as its first stdout line once listening (with
--port 0 the port picked by the system). Stop it with SIGTERM or SIGINT.
""" % (DOTDOT_ENTRY, ABSOLUTE_ENTRY, BOMB_ENTRY)


def now_text():
    return datetime.datetime.now().isoformat(timespec="milliseconds")


def write_file_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Simulator:
    """The server's whole state; every method is safe to call from any thread."""

    def __init__(self, data_dir, catalog, start_modes, refused, refusal_code,
                 serial_prefix, quiet):
        self.data_dir = data_dir
        self.catalog = catalog
        self.serial_prefix = serial_prefix
        self.quiet = quiet
        self.start_modes = dict(start_modes)
        self.start_refused = [uid.lower() for uid in refused]
        self.start_refusal_code = refusal_code
        self.print_lock = threading.Lock()
        self.cond = threading.Condition()  # guards everything below; wakes hung requests
        self.modes = dict(start_modes)
        self.faults = {}  # endpoint: requests left before its mode is normal again (None: no count)
        self.refused = list(self.start_refused)
        self.refusal_code = refusal_code
        self.catalog_entries = {}

        self.uploads_dir = os.path.join(data_dir, "uploads")
        self.serials_path = os.path.join(data_dir, "serials.json")
        self.log_path = os.path.join(data_dir, "requests.jsonl")
        os.makedirs(self.uploads_dir, exist_ok=True)
        self.serials = self._load_serials()
        self.requests = self._load_request_log()
        self.next_upload = 1 + max(
            [self._upload_id(name) for name in os.listdir(self.uploads_dir)]
            + [entry.get("upload") or 0 for entry in self.requests], default=0)

    def _load_serials(self):
        try:
            with open(self.serials_path, "rb") as f:
                data = json.load(f)
            return {"counter": int(data["counter"]), "serials": dict(data["serials"])}
        except FileNotFoundError:
            return {"counter": 0, "serials": {}}

    def _load_request_log(self):
        entries = []
        try:
            with open(self.log_path, "rb") as f:
                for line in f:
                    try:
                        entries.append(json.loads(line))
                    except ValueError:
                        pass  # a line cut short by an earlier crash
        except FileNotFoundError:
            pass
        return entries

    @staticmethod
    def _upload_id(name):
        m = UPLOAD_NAME.match(name)
        return int(m.group(1)) if m else 0

    def say(self, line):
        if not self.quiet:
            with self.print_lock:
                print(line, flush=True)

    # --- modes and refusals -------------------------------------------------

    def state(self):
        with self.cond:
            return {"modes": dict(self.modes), "refused_uids": list(self.refused),
                    "refusal_code": self.refusal_code, "catalog": self.catalog}

    def set_modes(self, changes):
        """Applies all changes or none; returns an error text or None."""
        if not isinstance(changes, dict):
            return "expected a JSON object of endpoint: mode"
        for endpoint, mode in changes.items():
            if endpoint not in MODES:
                return "unknown endpoint %r (known: %s)" % (endpoint, ", ".join(MODES))
            if mode not in MODES[endpoint]:
                return "unknown mode %r for %s (known: %s)" % (
                    mode, endpoint, ", ".join(MODES[endpoint]))
        with self.cond:
            self.modes.update(changes)
            for endpoint in changes:
                self.faults.pop(endpoint, None)
            self.cond.notify_all()
        return None

    def set_fault(self, fault):
        """A mode for a while (see the epilog); returns an error text or None."""
        if not isinstance(fault, dict):
            return 'expected {"endpoint": ..., "mode": ..., "requests": N, "seconds": S}'
        endpoint, mode = fault.get("endpoint"), fault.get("mode")
        count, seconds = fault.get("requests"), fault.get("seconds")
        for name, value in (("requests", count), ("seconds", seconds)):
            if value is not None and (not isinstance(value, (int, float)) or isinstance(value, bool) or value <= 0):
                return '"%s" must be a positive number' % name
        error = self.set_modes({endpoint: mode}) if isinstance(endpoint, str) else '"endpoint" must be a string'
        if error:
            return error
        with self.cond:
            self.faults[endpoint] = int(count) if count is not None else None
        if seconds is not None:
            timer = threading.Timer(seconds, self.end_fault, (endpoint, mode))
            timer.daemon = True
            timer.start()
        return None

    def end_fault(self, endpoint, mode):
        """The fault of endpoint ends, when it still stands."""
        with self.cond:
            if endpoint in self.faults and self.modes[endpoint] == mode:
                del self.faults[endpoint]
                self.modes[endpoint] = "normal"
                self.cond.notify_all()

    def count_fault(self, endpoint):
        """One request of endpoint was answered in its fault's mode."""
        with self.cond:
            left = self.faults.get(endpoint)
            if left is None:
                return
            if left <= 1:
                del self.faults[endpoint]
                self.modes[endpoint] = "normal"
                self.cond.notify_all()
            else:
                self.faults[endpoint] = left - 1

    def set_refused(self, changes):
        """Sets "uids" and/or "code"; returns an error text or None."""
        if not isinstance(changes, dict):
            return 'expected a JSON object {"uids": [...], "code": "..."}'
        uids = changes.get("uids", None)
        code = changes.get("code", None)
        if uids is not None and not (isinstance(uids, list)
                                     and all(isinstance(u, str) for u in uids)):
            return '"uids" must be a list of strings'
        if code is not None and not isinstance(code, str):
            return '"code" must be a string'
        with self.cond:
            if uids is not None:
                self.refused = [u.lower() for u in uids]
            if code is not None:
                self.refusal_code = code
        return None

    def set_catalog_entries(self, entries):
        """Sets the archive's added entries; returns an error text or None."""
        if not (isinstance(entries, dict)
                and all(isinstance(v, str) for v in entries.values())):
            return "expected a JSON object of entry name: text"
        with self.cond:
            self.catalog_entries = dict(entries)
        return None

    def wait_while_hanging(self, endpoint):
        """Blocks while the endpoint hangs; returns the mode to answer in."""
        with self.cond:
            while self.modes[endpoint] == "hang":
                self.cond.wait()
            return self.modes[endpoint]

    def reset(self):
        with self.cond:
            self.modes = dict(self.start_modes)
            self.faults = {}
            self.refused = list(self.start_refused)
            self.refusal_code = self.start_refusal_code
            self.catalog_entries = {}
            self.requests = []
            with open(self.log_path, "wb"):
                pass
            for name in os.listdir(self.uploads_dir):
                if self._upload_id(name):
                    os.remove(os.path.join(self.uploads_dir, name))
            self.next_upload = 1
            self.cond.notify_all()

    # --- requests and uploads -----------------------------------------------

    def record(self, client, method, path, content_type, body, endpoint):
        """Logs one service request, keeps an upload's body; returns the entry."""
        with self.cond:
            entry = {"seq": self.requests[-1]["seq"] + 1 if self.requests else 1,
                     "time": now_text(), "client": client, "method": method,
                     "path": path, "content_type": content_type,
                     "body_size": len(body), "endpoint": endpoint,
                     "mode": self.modes.get(endpoint), "upload": None}
            if endpoint == "productinfo":
                entry["upload"] = self.next_upload
                self.next_upload += 1
                write_file_atomically(self.upload_path(entry["upload"]), body)
            self.requests.append(entry)
            with open(self.log_path, "a", encoding="ascii") as f:
                f.write(json.dumps(entry) + "\n")
        line = "%s %s %s body=%d" % (entry["time"], method, path, len(body))
        if entry["mode"] not in (None, "normal"):
            line += " mode=" + entry["mode"]
        if entry["upload"]:
            line += " upload=%d" % entry["upload"]
        self.say(line)
        return entry

    def upload_path(self, upload_id):
        return os.path.join(self.uploads_dir, "%04d.json" % upload_id)

    def request_log(self):
        with self.cond:
            return list(self.requests)

    def uploads(self):
        return [{"id": e["upload"], "file": os.path.relpath(self.upload_path(e["upload"]),
                                                            self.data_dir),
                 "size": e["body_size"], "time": e["time"],
                 "content_type": e["content_type"], "mode": e["mode"]}
                for e in self.request_log() if e["upload"]]

    def serial_for(self, uid):
        """Returns (serial, return code) for a uid."""
        if not uid:
            return "", "UID_MISSING"
        uid = uid.lower()
        with self.cond:
            if uid in self.refused:
                return "", self.refusal_code
            serial = self.serials["serials"].get(uid)
            if serial is None:
                self.serials["counter"] += 1
                serial = "%s%s%04d" % (self.serial_prefix,
                                       datetime.date.today().strftime("%y%m%d"),
                                       self.serials["counter"])
                self.serials["serials"][uid] = serial
                write_file_atomically(self.serials_path,
                                      json.dumps(self.serials, indent=1).encode())
            return serial, "OK"

    def bomb_archive(self):
        """A small archive that unpacks to over 1 GiB (built once, streamed)."""
        with self.cond:
            if getattr(self, "_bomb", None) is None:
                buf = io.BytesIO()
                with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
                    archive.writestr("productcatalog.json", b'{"products": []}')
                    zeros = bytes(1 << 20)
                    with archive.open(BOMB_ENTRY, "w") as entry:
                        for _ in range(BOMB_SIZE // len(zeros)):
                            entry.write(zeros)
                self._bomb = buf.getvalue()
            return self._bomb

    def catalog_archive(self, mode):
        """Returns the catalog reply body for a catalog mode."""
        if mode == "notzip":
            return b"this is not a zip archive\n"
        if mode == "bomb":
            return self.bomb_archive()
        with open(self.catalog, "rb") as f:
            entries = {"productcatalog.json": f.read()}
        with self.cond:
            entries.update((name, text.encode()) for name, text in self.catalog_entries.items())
        entries = list(entries.items())
        if mode == "dotdot":
            entries.append((DOTDOT_ENTRY, b"written outside the destination folder\n"))
        elif mode == "absolute":
            entries.append((ABSOLUTE_ENTRY, b"written at an absolute path\n"))
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in entries:
                info = zipfile.ZipInfo(name, datetime.datetime.now().timetuple()[:6])
                info.create_system = 3  # Unix, so the permission bits below count
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data)
        body = buf.getvalue()
        return body[:len(body) // 2] if mode == "truncated" else body


class Handler(simlib.QuietHandler):
    protocol_version = "HTTP/1.1"
    server_version = "mfg-server-sim/1.0"
    sim = None  # the Simulator, set on the subclass made by serve()
    base_path = "/"

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_GET

    def dispatch(self):
        try:
            body = self.read_body()
        except ValueError as e:
            self.reply(400, ("bad request body: %s\n" % e).encode())
            return
        split = urlsplit(self.path)
        if split.path == "/_sim" or split.path.startswith("/_sim/"):
            self.sim.say("%s %s %s body=%d (admin)" % (now_text(), self.command,
                                                      self.path, len(body)))
            self.admin(split.path[len("/_sim"):].strip("/"), body)
            return
        endpoint = None
        if split.path.startswith(self.base_path):
            name = split.path[len(self.base_path):]
            endpoint = name if name in MODES else None
        if endpoint == "productinfo" and self.command != "POST":
            endpoint = None
        self.sim.record(self.client_address[0], self.command, self.path,
                        self.headers.get("Content-Type", ""), body, endpoint)
        if endpoint is None:
            self.reply(404, b"not found\n")
            return
        mode = self.sim.wait_while_hanging(endpoint)
        self.sim.count_fault(endpoint)
        if mode == "drop":
            self.close_connection = True
        elif mode == "error500":
            self.reply(500, b"simulated internal server error\n")
        elif mode == "garbage":
            self.reply(200, GARBAGE_BODY, "text/html")
        elif endpoint == "productcatalog":
            self.serve_catalog(mode)
        elif endpoint == "serialnumber":
            uid = parse_qs(split.query, keep_blank_values=True).get("uid", [""])[0]
            serial, code = self.sim.serial_for(uid)
            self.reply_json(200, {"serial_number": serial, "return_code": code})
        else:
            self.answer_upload(mode, body)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline(1024).split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline(65536).strip():
                        pass  # trailers
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0:
            raise ValueError("negative Content-Length")
        return self.rfile.read(length)

    def serve_catalog(self, mode):
        try:
            body = self.sim.catalog_archive(mode)
        except OSError as e:
            self.sim.say("cannot read catalog %s: %s" % (self.sim.catalog, e))
            self.reply(500, ("cannot read catalog: %s\n" % e).encode())
            return
        self.reply(200, body, "application/zip")

    def answer_upload(self, mode, body):
        if mode == "reject":
            self.reply_json(200, {"return_code": "REJECTED",
                                  "error_message": "upload rejected by the simulator"})
            return
        try:
            json.loads(body.decode("utf-8"))
        except ValueError as e:
            self.reply_json(200, {"return_code": "ERROR",
                                  "error_message": "body is not JSON: %s" % e})
            return
        self.reply_json(200, {"return_code": "OK", "error_message": ""})

    def admin(self, route, body):
        sim = self.sim
        writing = self.command in ("POST", "PUT")
        setters = {"modes": sim.set_modes, "refused": sim.set_refused,
                   "catalog-entries": sim.set_catalog_entries}
        if route in setters and writing:
            try:
                changes = json.loads(body.decode("utf-8") or "{}")
            except ValueError as e:
                self.reply_json(400, {"error": "body is not JSON: %s" % e})
                return
            error = setters[route](changes)
            if error:
                self.reply_json(400, {"error": error})
                return
        elif route == "fault" and writing:
            try:
                error = sim.set_fault(json.loads(body.decode("utf-8") or "{}"))
            except ValueError as e:
                error = "body is not JSON: %s" % e
            if error:
                self.reply_json(400, {"error": error})
                return
        elif route == "reset" and writing:
            sim.reset()
        elif writing or self.command != "GET":
            self.reply_json(405, {"error": "method not allowed here"})
            return

        state = sim.state()
        if route in ("state", "reset", "fault"):
            self.reply_json(200, state)
        elif route == "modes":
            self.reply_json(200, state["modes"])
        elif route == "refused":
            self.reply_json(200, {"uids": state["refused_uids"],
                                  "code": state["refusal_code"]})
        elif route == "catalog-entries":
            with sim.cond:
                self.reply_json(200, dict(sim.catalog_entries))
        elif route == "requests":
            self.reply_json(200, {"requests": sim.request_log()})
        elif route == "uploads":
            self.reply_json(200, {"uploads": sim.uploads()})
        elif route.startswith("uploads/"):
            self.fetch_upload(route[len("uploads/"):])
        else:
            self.reply_json(404, {"error": "unknown admin route /_sim/" + route})

    def fetch_upload(self, upload_id):
        match = [u for u in self.sim.uploads() if str(u["id"]) == upload_id]
        try:
            with open(os.path.join(self.sim.data_dir, match[0]["file"]), "rb") as f:
                data = f.read()
        except (IndexError, OSError):
            self.reply_json(404, {"error": "no upload " + upload_id})
            return
        self.reply(200, data, match[0]["content_type"] or "application/octet-stream")

    def reply_json(self, status, obj):
        self.reply(status, json.dumps(obj).encode() + b"\n", "application/json")


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Manufacturing server simulator for the activation service.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, default=8096,
                   help="TCP port; 0 picks a free one (default 8096)")
    p.add_argument("--host", default="127.0.0.1",
                   help="address to listen on (default 127.0.0.1)")
    p.add_argument("--data", default="mfg-sim-data",
                   help="data folder, created if missing (default ./mfg-sim-data)")
    p.add_argument("--catalog", default=DEFAULT_CATALOG,
                   help="catalog JSON served inside the ZIP, read on every request "
                        "(default: the sample catalog beside this script)")
    p.add_argument("--base-path", default="/",
                   help="path prefix of the three endpoints (default /); the admin "
                        "API stays at /_sim/")
    p.add_argument("--refuse-uid", action="append", default=[], metavar="UID",
                   help="refuse serial numbers for this uid (repeatable)")
    p.add_argument("--refusal-code", default="UID_REFUSED",
                   help="return_code for a refused uid (default UID_REFUSED)")
    p.add_argument("--serial-prefix", default="SN",
                   help="text before the date and counter of a serial (default SN)")
    for endpoint, option in (("productcatalog", "--catalog-mode"),
                             ("serialnumber", "--serial-mode"),
                             ("productinfo", "--productinfo-mode")):
        p.add_argument(option, choices=MODES[endpoint], default="normal",
                       help="start-up mode of /%s (default normal)" % endpoint)
    p.add_argument("--productinfo-fault", metavar="MODE:SECONDS",
                   help="/productinfo in MODE for the first SECONDS, then normal "
                        "(e.g. error500:60)")
    p.add_argument("--quiet", action="store_true",
                   help="print only the ready line, not every request")
    args = p.parse_args(argv)
    if not args.base_path.startswith("/"):
        p.error("--base-path must begin with /")
    if not args.base_path.endswith("/"):
        args.base_path += "/"
    if args.productinfo_fault:
        mode, _, seconds = args.productinfo_fault.partition(":")
        if mode not in MODES["productinfo"] or not seconds.replace(".", "", 1).isdigit():
            p.error("--productinfo-fault takes MODE:SECONDS with a /productinfo mode")
        args.productinfo_fault = (mode, float(seconds))
    return args


def serve(args):
    """Serves until SIGTERM or SIGINT ends the process; returns 1 when it cannot listen."""
    sim = Simulator(args.data, os.path.abspath(args.catalog),
                    {"productcatalog": args.catalog_mode, "serialnumber": args.serial_mode,
                     "productinfo": args.productinfo_mode},
                    args.refuse_uid, args.refusal_code, args.serial_prefix, args.quiet)
    if args.productinfo_fault:
        mode, seconds = args.productinfo_fault
        sim.set_fault({"endpoint": "productinfo", "mode": mode, "seconds": seconds})
    handler = type("SimHandler", (Handler,), {"sim": sim, "base_path": args.base_path})
    try:
        server = simlib.make_server(args.host, args.port, handler)
    except OSError as e:
        print("cannot listen on %s:%d: %s" % (args.host, args.port, e), file=sys.stderr)
        return 1
    simlib.serve(server,
                 note="serving %s, data in %s" % (sim.catalog, os.path.abspath(args.data)))


if __name__ == "__main__":
    sys.exit(serve(parse_args(sys.argv[1:])))
