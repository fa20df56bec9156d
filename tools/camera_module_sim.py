#!/usr/bin/python3
"""Camera module simulator: stands in for the built-in web server of the device's
LPR or overview camera module, so the product check can be run without hardware.

Module routes (GET):
  /asp-get/fwuartget.asp   identity: SYF_STR0 (part number), SYF_STR6 (MAC address)
                           and a few other SYF_STR keys a module carries
  /asp-get/fwsvrget.asp    server info: SYS_VER (firmware) and a few other SYS keys

Replies come in the module's own form: name="value" pieces, each ended by ";" and
followed by a blank, a line feed and a carriage return, e.g.
  SYF_STR0="LPR-CAM-2"; \\n\\rSYF_STR1="B"; \\n\\r ... SYF_STR6="3c:22:fb:12:34:56"; \\n\\r

Settings (start option / admin key):
  --pn / pn, --mac / mac, --fw / fw
        values served as SYF_STR0, SYF_STR6 and SYS_VER (an empty value is sent as "")
  --delay / delay       seconds to wait before answering a module route
  --status / status     HTTP status of module replies (200-599). A status of 300 or
                        more sends a short plain error text without any keys, unless a
                        raw reply file is set for that route: then the file is sent
                        with that status.
  --hang / hang=0|1     read the request and never answer: the connection is held
                        open until the client leaves or the simulator stops
  --uart-raw / uart_raw, --svr-raw / svr_raw
                        file whose bytes are sent as is instead of the generated reply
                        of fwuartget.asp / fwsvrget.asp; read at every request, so it
                        may be rewritten while running; an empty admin value clears it
Hang wins over delay. Module routes are answered with HTTP/1.0 and the connection
closed.

Picture route (GET /): the module's own start page, which the video stations frame:
a generated moving picture (a car crossing a road, the part number and a blinking
dot), so an operator can tell a live picture from a still one. Anything else
answers 404.

Admin routes (GET; never delayed, failed or held):
  /_sim/set?KEY=VALUE&...  change the settings above; answers the settings now in
                           force as a JSON object (no parameters: only report them).
                           An unknown key or a bad value answers 400 and changes nothing.
  /_sim/received           JSON list of the module-route requests received so far

Standard output: "ready <port>" once listening (the real port when 0 was given),
then one JSON line per request of any route, e.g.
  {"time": 1717000000.123456, "client": "127.0.0.1:40000",
   "path": "/asp-get/fwuartget.asp", "query": ""}
time is the arrival in epoch seconds. Keep reading standard output (or send it to a
file) so the simulator never blocks on a full pipe.

Use: start with --port 0, read the "ready" line, point the service's check at
"127.0.0.1:<port>" (several modules: one simulator each). Stop with SIGTERM or
SIGINT: exit status 0; held connections are closed without a reply.
"""

import argparse
import html
import json
import sys
import time
from urllib.parse import parse_qsl, urlsplit

import simlib
from simlib import flag, seconds

UART_PATH = "/asp-get/fwuartget.asp"
SVR_PATH = "/asp-get/fwsvrget.asp"


def status_code(text):
    value = int(text)
    if not 200 <= value <= 599:
        raise ValueError(text)
    return value


# Admin key -> parser of its value; the start options use the same parsers.
SETTERS = {"pn": str, "mac": str, "fw": str, "delay": seconds, "status": status_code,
           "hang": flag, "uart_raw": str, "svr_raw": str}


def pieces(pairs):
    return "".join(f'{name}="{value}"; \n\r' for name, value in pairs).encode()


def uart_reply(settings):
    # The keys beside SYF_STR0 and SYF_STR6 are there because a module sends them
    # too: a reader must pick its names out of the whole list.
    return pieces([("SYF_STR0", settings["pn"]), ("SYF_STR1", "B"), ("SYF_STR2", "IMX"),
                   ("SYF_STR3", ""), ("SYF_STR4", "0"), ("SYF_STR5", "1"),
                   ("SYF_STR6", settings["mac"]), ("SYF_STR7", "")])


def svr_reply(settings, uptime):
    return pieces([("SYS_NAME", "camera"), ("SYS_VER", settings["fw"]),
                   ("SYS_BUILD", "20240115"), ("SYS_UPTIME", str(uptime))])


class Module(simlib.SimState):
    """Settings and received requests, shared by the handler threads under lock."""

    def __init__(self, args):
        super().__init__(SETTERS, args)
        self.started = time.monotonic()

    def record(self, entry, keep):
        """Prints a request and, when keep is set, keeps it; returns the settings to
        answer it with."""
        with self.lock:
            print(json.dumps(entry), flush=True)
            if keep:
                self.received.append(entry)
            return dict(self.settings)


def live_page(pn):
    """The start page with the moving picture: SVG animation, no script."""
    label = html.escape(pn or "camera module")
    return f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{label}</title>
<style>body{{margin:0;background:#111}} svg{{width:100%;height:100vh;display:block}}</style></head>
<body><svg viewBox="0 0 640 360" xmlns="http://www.w3.org/2000/svg">
<rect width="640" height="360" fill="#2b3a4a"/>
<rect y="220" width="640" height="140" fill="#444"/>
<rect y="286" width="640" height="6" fill="#ddd" stroke-dasharray="30 20"/>
<g><rect x="-160" y="240" width="150" height="50" rx="10" fill="#c33"/>
<rect x="-130" y="215" width="90" height="35" rx="8" fill="#c33"/>
<rect x="-120" y="262" width="70" height="16" fill="#fff"/>
<text x="-85" y="275" font-size="12" text-anchor="middle" font-family="monospace">VEL 123</text>
<animateTransform attributeName="transform" type="translate" from="0 0" to="820 0" dur="4s" repeatCount="indefinite"/></g>
<text x="12" y="28" fill="#fff" font-size="18" font-family="monospace">{label} - simulated picture</text>
<circle cx="620" cy="22" r="8" fill="#e22"><animate attributeName="opacity" values="1;0;1" dur="1s" repeatCount="indefinite"/></circle>
</svg></body></html>
"""


class Handler(simlib.QuietHandler):
    server_version = "camera-module-sim"

    def do_GET(self):
        module = self.server.module
        url = urlsplit(self.path)
        entry = {"time": time.time(), "client": "%s:%s" % self.client_address[:2],
                 "path": url.path, "query": url.query}
        is_module_route = url.path in (UART_PATH, SVR_PATH)
        settings = module.record(entry, keep=is_module_route)
        if url.path.startswith("/_sim/"):
            self.admin(url)
        elif is_module_route:
            self.module_route(module, url.path, settings)
        elif url.path == "/":
            self.reply(200, live_page(settings["pn"]).encode(), "text/html; charset=utf-8")
        else:
            self.reply(404, b"not found\n")

    def module_route(self, module, path, settings):
        if settings["hang"]:
            simlib.hold(self.connection, module.stop)
            return
        if module.stop.wait(settings["delay"]):
            return
        raw = settings["uart_raw" if path == UART_PATH else "svr_raw"]
        status = settings["status"]
        if raw:
            try:
                with open(raw, "rb") as f:
                    body = f.read()
            except OSError as e:
                self.reply(500, f"cannot read raw reply file: {e}\n".encode())
                return
        elif status >= 300:
            body = f"{status} {self.responses.get(status, ('Error',))[0]}\n".encode()
        elif path == UART_PATH:
            body = uart_reply(settings)
        else:
            body = svr_reply(settings, int(time.monotonic() - module.started))
        self.reply(status, body, "text/html")

    def admin(self, url):
        module = self.server.module
        actions = {
            "/_sim/set": lambda: module.update(parse_qsl(url.query, keep_blank_values=True)),
            "/_sim/received": module.take_received,
        }
        simlib.answer_admin(self, actions.get(url.path))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    simlib.add_listen_arguments(p, port=0)
    p.add_argument("--pn", default="LPR-CAM-2", help="part number, SYF_STR0 (default %(default)s)")
    p.add_argument("--mac", default="3c:22:fb:12:34:56",
                   help="MAC address, SYF_STR6 (default %(default)s)")
    p.add_argument("--fw", default="2.3.1", help="firmware, SYS_VER (default %(default)s)")
    p.add_argument("--delay", type=seconds, default=0.0,
                   help="seconds to wait before answering a module route (default 0)")
    p.add_argument("--status", type=status_code, default=200,
                   help="HTTP status of module replies, 200-599 (default 200)")
    p.add_argument("--hang", action="store_true",
                   help="read module requests and never answer them")
    p.add_argument("--uart-raw", default="", metavar="FILE",
                   help="serve this file as is for fwuartget.asp")
    p.add_argument("--svr-raw", default="", metavar="FILE",
                   help="serve this file as is for fwsvrget.asp")
    return p.parse_args()


def main():
    args = parse_args()
    try:
        server = simlib.make_server(args.host, args.port, Handler)
    except OSError as e:
        sys.exit(f"cannot listen on {args.host}:{args.port}: {e}")
    server.module = Module(args)
    simlib.serve(server, server.module.stop)


if __name__ == "__main__":
    main()
