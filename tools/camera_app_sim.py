#!/usr/bin/python3
"""Camera application simulator: stands in for the local HTTP interface of the
device's main application, which receives the board's trigger events and RS485 tags.

Recorded routes (GET), answered 200 "OK" (text/plain):
  /api/v2/trigger   /api/v2/tag

Each request to them becomes one record, appended as one JSON line to the --log
file (flushed at once), printed on standard output and kept in memory:
  {"time": 1717000000.123456, "client": "127.0.0.1:40000", "route": "trigger",
   "path": "/api/v2/trigger",
   "query": "trigger_timestamp=2024-05-29T17%3A06%3A40.123%2B02%3A00&trigger_source=DRUV6",
   "params": {"trigger_timestamp": "2024-05-29T17:06:40.123+02:00",
              "trigger_source": "DRUV6"},
   "fault": null}
  time    arrival, epoch seconds
  route   "trigger" or "tag"
  query   the raw query as sent: order, repeats and escaping as on the wire
  params  the query decoded ("+" is a blank, %XX a byte, UTF-8), first value of each
          name, in order of first appearance
  fault   null when answered, else "refuse" or "hang" (the fault it met)

Faults (start option / admin key), checked in this order:
  --refuse / refuse=0|1   read and record the request, then reset the connection
                          without any reply: the sender gets a connection error.
                          (For a refused connect, do not start the simulator or stop
                          it: the admin routes need the listener.)
  --hang / hang=0|1       read and record the request and never answer: the
                          connection is held open until the client leaves or the
                          simulator stops
  --delay / delay=S       wait S seconds before answering

Connections (start option / admin key; for connections accepted afterwards):
  --keep-alive / keep=0|1 answer HTTP/1.1 and keep the connection for the next
                          request; without it every reply is HTTP/1.0 and closes
                          its connection
  --idle / idle=S         with keep-alive, close a kept connection that waits more
                          than S seconds for its next request (0: never)

Admin routes (GET; never refused, held or delayed):
  /_sim/set?KEY=VALUE&...  change the faults above; answers the settings now in force
                           as a JSON object (no parameters: only report them). An
                           unknown key or a bad value answers 400 and changes nothing.
  /_sim/received           JSON list of the records kept in memory, oldest first
  /_sim/clear              empty that list and answer what it held (the --log file
                           is left alone)
Any other path answers 404 and is printed but not recorded.

Standard output: "ready <port>" once listening (the real port when 0 was given), then
one JSON line per request of any route, in the record form above ("route": null for
the routes that are not recorded). Keep reading standard output (or send it to a file)
so the simulator never blocks on a full pipe.

Use: the service sends to http://localhost/..., that is port 80, so run as root (or in
a network namespace of the test) with the default port; use --port 0 to test the
simulator itself. Stop with SIGTERM or SIGINT: exit status 0; held connections are
closed without a reply.
"""

import argparse
import json
import socket
import struct
import sys
import time
from urllib.parse import parse_qsl, urlsplit

import simlib
from simlib import flag, seconds

ROUTES = {"/api/v2/trigger": "trigger", "/api/v2/tag": "tag"}

# Admin key -> parser of its value; the start options use the same parsers.
SETTERS = {"refuse": flag, "hang": flag, "delay": seconds, "keep": flag, "idle": seconds}


def reset(conn):
    """Closes with a reset rather than a FIN, so the sender sees an error, not an empty reply."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class App(simlib.SimState):
    """Faults, records and the log file, shared by the handler threads under lock."""

    def __init__(self, args):
        super().__init__(SETTERS, args)
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None

    def record(self, entry):
        """Notes the fault a recorded route meets, prints the request, keeps and logs it
        when its route is recorded; returns the settings to answer it with."""
        with self.lock:
            settings = dict(self.settings)
            if entry["route"] and settings["refuse"]:
                entry["fault"] = "refuse"
            elif entry["route"] and settings["hang"]:
                entry["fault"] = "hang"
            line = json.dumps(entry)
            print(line, flush=True)
            if entry["route"]:
                self.received.append(entry)
                if self.log:
                    self.log.write(line + "\n")
                    self.log.flush()
            return settings


class Handler(simlib.QuietHandler):
    server_version = "camera-app-sim"

    def setup(self):
        with self.server.app.lock:
            settings = dict(self.server.app.settings)
        if settings["keep"]:
            self.protocol_version = "HTTP/1.1"
            self.timeout = settings["idle"] or None  # a wait for the next request that times out closes
        super().setup()

    def do_GET(self):
        app = self.server.app
        url = urlsplit(self.path)
        arrived = time.time()
        route = ROUTES.get(url.path)
        params = {}
        for name, value in parse_qsl(url.query, keep_blank_values=True):
            params.setdefault(name, value)
        entry = {"time": arrived, "client": "%s:%s" % self.client_address[:2],
                 "route": route, "path": url.path, "query": url.query,
                 "params": params, "fault": None}
        settings = app.record(entry)
        if url.path.startswith("/_sim/"):
            self.admin(url)
        elif not route:
            self.reply(404, b"not found\n")
        elif entry["fault"] == "refuse":
            reset(self.connection)
        elif entry["fault"] == "hang":
            simlib.hold(self.connection, app.stop)
        elif not app.stop.wait(settings["delay"]):
            self.reply(200, b"OK")

    def admin(self, url):
        app = self.server.app
        actions = {
            "/_sim/set": lambda: app.update(parse_qsl(url.query, keep_blank_values=True)),
            "/_sim/received": app.take_received,
            "/_sim/clear": lambda: app.take_received(clear=True),
        }
        simlib.answer_admin(self, actions.get(url.path))


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    simlib.add_listen_arguments(p, port=80)
    p.add_argument("--log", metavar="FILE", default="",
                   help="append every record to FILE as a JSON line")
    p.add_argument("--refuse", action="store_true",
                   help="reset recorded routes' connections without a reply")
    p.add_argument("--hang", action="store_true",
                   help="never answer recorded routes")
    p.add_argument("--delay", type=seconds, default=0.0,
                   help="seconds to wait before answering recorded routes (default 0)")
    p.add_argument("--keep-alive", dest="keep", action="store_true",
                   help="answer HTTP/1.1 and keep connections for the next request")
    p.add_argument("--idle", type=seconds, default=0.0,
                   help="with --keep-alive, close a connection idle for more than this many seconds (0: never)")
    return p.parse_args()


def main():
    args = parse_args()
    try:
        server = simlib.make_server(args.host, args.port, Handler)
        server.app = App(args)
    except OSError as e:
        sys.exit(f"cannot start on {args.host}:{args.port}: {e}")
    simlib.serve(server, server.app.stop)


if __name__ == "__main__":
    main()
