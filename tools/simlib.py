"""Plumbing shared by the HTTP simulators in this folder: option and setting
parsers, the settings and requests a simulator keeps, the request handler base,
serving until SIGTERM or SIGINT, and ending a simulator (or any child process)
for the scripts that start them.

Standard library only. The simulators import it as "simlib": run as scripts,
their folder is on sys.path already.
"""

import ipaddress
import json
import select
import signal
import socket
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


# --- option and setting parsers (raise ValueError, so argparse reports them too)

def loopback(text):
    """Returns text when it is a loopback address."""
    if not ipaddress.ip_address(text).is_loopback:
        raise ValueError(text)
    return text


def seconds(text):
    """Returns text as a number of seconds, zero or more."""
    value = float(text)
    if not value >= 0:  # also rejects nan
        raise ValueError(text)
    return value


def flag(text):
    """Returns "0" or "1" as a bool."""
    if text not in ("0", "1"):
        raise ValueError(text)
    return text == "1"


def add_listen_arguments(parser, port):
    """Adds --host (loopback only) and --port, port being the default."""
    parser.add_argument("--host", type=loopback, default="127.0.0.1",
                        help="loopback address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=port,
                        help=f"port to listen on; 0 picks a free one (default {port})")


class SimState:
    """Settings changed through the admin API and the requests kept, shared by the
    handler threads under lock; stop is set when the simulator stops."""

    def __init__(self, parsers, args):
        """parsers maps each setting to the parser of its admin value; the start
        values are the attributes of args of the same names."""
        self.parsers = parsers
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.settings = {key: getattr(args, key) for key in parsers}
        self.received = []

    def update(self, pairs):
        """Applies (key, text) pairs all or none; returns the settings now in force,
        raises ValueError naming the unknown key or the bad value."""
        changes = {}
        for key, text in pairs:
            if key not in self.parsers:
                raise ValueError(f"unknown setting: {key}")
            try:
                changes[key] = self.parsers[key](text)
            except ValueError:
                raise ValueError(f"bad value for {key}: {text!r}") from None
        with self.lock:
            self.settings.update(changes)
            return dict(self.settings)

    def take_received(self, clear=False):
        """Returns the requests kept, oldest first; forgets them when clear is set."""
        with self.lock:
            records = list(self.received)
            if clear:
                self.received.clear()
            return records


# --- serving ---------------------------------------------------------------

class QuietHandler(BaseHTTPRequestHandler):
    """A request handler that logs nothing itself (each simulator reports its
    requests in its own form) and answers with reply()."""

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="text/plain"):
        """Sends a whole reply; a client that gave up waiting is let go quietly."""
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


def answer_admin(handler, action):
    """Answers an admin request: 404 when action is None, 400 with the text of the
    ValueError action raises, else 200 and what it returns as JSON."""
    if action is None:
        handler.reply(404, b"not found\n")
        return
    try:
        reply = action()
    except ValueError as e:
        handler.reply(400, f"{e}\n".encode())
        return
    handler.reply(200, json.dumps(reply).encode(), "application/json")


def hold(conn, stop):
    """Keeps a connection open without answering until the client leaves or stop is set."""
    while not stop.wait(0.2):
        if select.select([conn], [], [], 0)[0]:
            try:
                if not conn.recv(1, socket.MSG_PEEK):
                    return
            except OSError:
                return


def make_server(host, port, handler):
    """Returns a threaded HTTP server listening on host:port (IPv4 or IPv6 by the
    form of host); raises OSError when it cannot listen."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    server_class = type("Server", (ThreadingHTTPServer,),
                        {"daemon_threads": True, "address_family": family})
    return server_class((host, port), handler)


def on_stop_signals(handler):
    """Makes handler(signum, frame) the answer to SIGTERM and SIGINT."""
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, handler)


def serve(server, stop=None, note=None):
    """Prints "ready <port>" as the first line of standard output (then note, when
    given, on standard error) and serves until SIGTERM or SIGINT; then sets stop
    (an Event, when given), closes the listener and exits with status 0. Handler
    threads still busy end with the process: their connections close unanswered."""
    def end(signum, frame):
        if stop is not None:
            stop.set()
        raise SystemExit(0)

    on_stop_signals(end)
    print(f"ready {server.server_address[1]}", flush=True)
    if note:
        print(note, file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()


def end_process(proc, grace=10.0):
    """Ends proc (a Popen) with SIGTERM, then SIGKILL after grace seconds, and reaps it."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
