#!/usr/bin/python3
"""DRUV6 I/O board simulator on a pseudo-terminal.

Stands in for the USB-serial I/O board so the activation service can run on a
machine without one. The simulator opens a pseudo-terminal, links its slave end
at the given path and answers the board's text commands there; a control socket
lets a test or a person make the board send events, tags and other lines, go
silent, or be unplugged and plugged back in.

Run it by hand as root so the service's device scan finds it:

    sudo /usr/bin/python3 tools/board_sim.py /dev/ttyACM3 \\
        --control /tmp/board.sock --log /tmp/board.jsonl

It prints "ready /dev/ttyACM3" once the link exists, then one line per line
received ("rx") or sent ("tx"). Make the board report a trigger event or a tag:

    /usr/bin/python3 tools/board_sim.py ctl --control /tmp/board.sock event
    /usr/bin/python3 tools/board_sim.py ctl --control /tmp/board.sock tag 0012345

Stop it with Ctrl-C or SIGTERM; it removes its link on the way out. Tests import
this file and use BoardSimClient, start_board_sim (ended by simlib.end_process)
and the log helpers at the end of it. `board_sim.py --help` lists every option and control
command.
"""

import argparse
import collections
import errno
import json
import os
import selectors
import signal
import socket
import stat
import subprocess
import sys
import termios
import threading
import time
import tty

import simlib

DEFAULT_VERSION = "1.18.5"
DEFAULT_PN = "DRUV6"
DEFAULT_TARN_PN = "TARN-01"
DEFAULT_DEVICE_INFO = "ILM1 SN0001 FW1.0"

SWITCHES = ("led1", "led1_af", "led1_mi", "led2", "ilm1", "ilm2")
INTENSITIES = ("led1_int", "led2_int", "ilm1_int", "ilm2_int")
# Settings the control socket may change, with the parser of their value.
ON_OFF = {"on": True, "1": True, "off": False, "0": False}
def on_off(value):
    return ON_OFF[value]


SETTINGS = {  # control key: (BoardState attribute, parser)
    "version": ("version", str),
    "pn": ("pn", str),
    "tarn-pn": ("tarn_pn", str),
    "deviceinfo": ("device_info", str),
    "bare-version": ("bare_version", on_off),
    "illuminator": ("illuminator", on_off),
    "silent-after-versions": ("silent_after_versions", int),
}

CONTROL_HELP = """\
control commands (one per line on the --control socket; each answered by one
line, "ok", "ok <json>" for state, or "error: <reason>"):
  event [TEXT]          send "event trigger", or "event trigger TEXT"
  tag TAG               send "rs485: #TAG#"
  raw LINE              send LINE as it stands
  deviceinfo            send "rs485: DeviceInfo=<info>"
  silent | talk         stop answering commands (lines are still read and
                        logged) | answer again
  set KEY VALUE         KEY: version, pn, tarn-pn, deviceinfo (text);
                        bare-version, illuminator (on|off);
                        silent-after-versions N: answer N more version
                        queries, then go silent (as "silent")
  unplug                close the pseudo-terminal and remove the link, as a
                        pulled cable does: the port's reads then fail
  plug                  a new pseudo-terminal linked at the same path
  state                 "ok " and the board state as one JSON object

client mode: board_sim.py ctl --control PATH COMMAND [ARG...]
  sends one control command, prints the reply, exits 1 on an error reply.

board replies: "get NAME" -> "NAME: VALUE"; "set ..."/"send ..." -> "LINE: ok"
("LINE: invalid value" for a value the board rejects); "set jwd_enable 0|1" and
"clear jwd" get no reply; any other non-empty line -> "LINE: unknown command".
Lines sent while nothing holds the port open wait in the pseudo-terminal and
are read by the next opener; when its queue is full they are discarded.

log (--log): one JSON object per line, appended and flushed at once:
  {"t": <epoch seconds, 6 decimals>, "dir": "rx"|"tx"|"note", "line": "<text>"}
  "rx" a line received (line end removed), "tx" a line sent (line end not
  shown), "note" plug, unplug and discarded output.
"""


class BoardState:
    """What the simulated board holds; changed only by its own event loop."""

    def __init__(self, args):
        self.version = args.version
        self.pn = args.pn
        self.tarn_pn = args.tarn_pn
        self.device_info = args.device_info
        self.bare_version = args.bare_version
        self.illuminator = not args.no_illuminator
        self.silent = False
        self.silent_after_versions = 0
        self.outputs = {name: False for name in SWITCHES}
        self.outputs.update({name: 0 for name in INTENSITIES})
        self.relay1 = "off"
        self.trigger1_mode = "off"
        self.wiegand = []
        self.jwd_enabled = False
        self.jwd_timer_ms = 0
        self.jwd_armed_at = None
        self.jwd_feeds = 0
        self.jwd_last_feed = None

    def get_value(self, name):
        """The value of a queried name as the board writes it, or None."""
        if name == "version":
            return self.version
        if name == "pn":
            return self.pn
        if name == "tarn-pn":
            return self.tarn_pn
        if name == "led1_mi":
            return "on" if self.outputs[name] else "off"
        if name in SWITCHES:
            return "1" if self.outputs[name] else "0"
        if name in INTENSITIES:
            return str(self.outputs[name])
        return None

    def set_value(self, name, value):
        """Applies "set NAME VALUE"; returns the reply value, None for unknown names."""
        if name in SWITCHES:
            if value not in ON_OFF:
                return "invalid value"
            self.outputs[name] = ON_OFF[value]
        elif name in INTENSITIES:
            if not value.isdigit():
                return "invalid value"
            self.outputs[name] = int(value)
        elif name == "relay1":
            if value not in ("on", "off"):
                return "invalid value"
            self.relay1 = value
        elif name == "trigger1_mode":
            self.trigger1_mode = value
        elif name == "jwd_timer":
            if not value.isdigit():
                return "invalid value"
            self.jwd_timer_ms = int(value)
        else:
            return None
        return "ok"

    def set_jwd_enable(self, value):
        self.jwd_enabled = value == "1"
        self.jwd_armed_at = time.time() if self.jwd_enabled else None

    def feed(self):
        self.jwd_feeds += 1
        self.jwd_last_feed = time.time()

    def to_json(self, link, pty_name):
        since = self.jwd_last_feed or self.jwd_armed_at
        expired = bool(self.jwd_enabled and self.jwd_timer_ms and since is not None
                       and (time.time() - since) * 1000 > self.jwd_timer_ms)
        return {
            "link": link,
            "pty": pty_name,
            "plugged": pty_name is not None,
            "silent": self.silent,
            "silent-after-versions": self.silent_after_versions,
            "version": self.version,
            "pn": self.pn,
            "tarn-pn": self.tarn_pn,
            "deviceinfo": self.device_info,
            "bare-version": self.bare_version,
            "illuminator": self.illuminator,
            "outputs": dict(self.outputs),
            "relay1": self.relay1,
            "trigger1_mode": self.trigger1_mode,
            "wiegand": list(self.wiegand),
            "watchdog": {
                "enabled": self.jwd_enabled,
                "timer_ms": self.jwd_timer_ms,
                "feeds": self.jwd_feeds,
                "last_feed": self.jwd_last_feed,
                "expired": expired,
            },
        }


def board_replies(state, line):
    """The lines the board answers to one received line (without line ends)."""
    words = line.split(maxsplit=2)
    if not words:
        return []
    verb = words[0]
    if verb == "get" and len(words) == 2:
        value = state.get_value(words[1])
        if value is not None:
            if words[1] == "version" and state.bare_version:
                return [value]
            return [words[1] + ": " + value]
    elif verb == "set" and len(words) == 3:
        if words[1] == "jwd_enable":
            if words[2] not in ("0", "1"):
                return [line + ": invalid value"]
            state.set_jwd_enable(words[2])
            return []
        result = state.set_value(words[1], words[2])
        if result is not None:
            return [line + ": " + result]
    elif verb == "clear" and words[1:] == ["jwd"]:
        state.feed()
        return []
    elif verb == "send" and len(words) == 3 and words[1] == "wiegand":
        if not words[2].startswith("0b"):
            return [line + ": invalid value"]
        state.wiegand.append(words[2])
        return [line + ": ok"]
    elif verb == "send" and len(words) == 3 and words[1] == "rs485":
        replies = [line + ": ok"]
        if words[2] == "DeviceInfo=?" and state.illuminator:
            replies.append("rs485: DeviceInfo=" + state.device_info)
        return replies
    return [line + ": unknown command"]


class Log:
    """JSON-lines log file plus a readable copy on standard output."""

    def __init__(self, path, quiet):
        self.file = open(path, "a", encoding="utf-8") if path else None
        self.quiet = quiet

    def write(self, direction, line, at=None):
        now = time.time() if at is None else at
        if self.file:
            entry = {"t": round(now, 6), "dir": direction, "line": line}
            self.file.write(json.dumps(entry) + "\n")
            self.file.flush()
        if not self.quiet:
            clock = time.strftime("%H:%M:%S", time.localtime(now))
            tag = {"note": "--"}.get(direction, direction)
            say("%s.%03d %s %s" % (clock, int(now * 1000) % 1000, tag, line))

    def close(self):
        if self.file:
            self.file.close()


def say(text):
    try:
        print(text, flush=True)
    except (BrokenPipeError, ValueError):
        pass  # nobody reads standard output any more; the log file keeps going


class Port:
    """The pseudo-terminal and its link; the slave end stays open here so the
    terminal outlives every close by the service."""

    def __init__(self, link):
        self.link = link
        self.master = None
        self.slave = None
        self.pty_name = None
        self.pending = b""

    def plug(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        os.set_blocking(master, False)
        name = os.ttyname(slave)
        try:
            make_link(name, self.link)
        except OSError:
            os.close(master)
            os.close(slave)
            raise
        self.master, self.slave, self.pty_name = master, slave, name

    def unplug(self):
        master, slave, name = self.master, self.slave, self.pty_name
        self.master = self.slave = self.pty_name = None
        self.pending = b""
        remove_link(self.link, name)
        os.close(master)
        os.close(slave)

    def read_lines(self):
        """Complete lines read so far, "\\r\\n" or "\\n" ended, decoded."""
        try:
            data = os.read(self.master, 4096)
        except (BlockingIOError, InterruptedError):
            return []
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        return [raw.rstrip(b"\r").decode("utf-8", "replace") for raw in lines]

    def write(self, data):
        """Writes all of data; returns "sent", "flushed" (sent after discarding
        the unread lines that filled the queue) or "dropped"."""
        outcome = "sent"
        while data:
            try:
                data = data[os.write(self.master, data):]
            except BlockingIOError:
                if outcome == "flushed":
                    return "dropped"
                # The queue is full because nothing reads the port.
                termios.tcflush(self.slave, termios.TCIFLUSH)
                outcome = "flushed"
        return outcome


def make_link(target, link):
    """Links link to target; replaces only a dangling link into /dev/pts/."""
    try:
        os.symlink(target, link)
        return
    except FileExistsError:
        if not is_stale_pty_link(link):
            raise FileExistsError(errno.EEXIST, "exists and is not a stale pty link", link)
    os.unlink(link)
    os.symlink(target, link)


def is_stale_pty_link(path):
    if not os.path.islink(path):
        return False
    return os.readlink(path).startswith("/dev/pts/") and not os.path.exists(path)


def remove_link(link, target):
    """Removes link only while it still points at target."""
    try:
        if os.path.islink(link) and os.readlink(link) == target:
            os.unlink(link)
    except OSError:
        pass


def listen_control(path):
    """A listening Unix socket at path; a stale socket left by a killed run is replaced."""
    if os.path.lexists(path):
        if not stat.S_ISSOCK(os.lstat(path).st_mode):
            raise FileExistsError(errno.EEXIST, "exists and is not a socket", path)
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(path)
            raise FileExistsError(errno.EEXIST, "another simulator listens there", path)
        except (ConnectionRefusedError, FileNotFoundError):
            os.unlink(path)
        finally:
            probe.close()
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    server.setblocking(False)
    return server


class Terminate(Exception):
    pass


def on_signal(signum, frame):
    raise Terminate()


class Simulator:
    def __init__(self, args):
        self.args = args
        self.state = BoardState(args)
        self.log = Log(args.log, args.quiet)
        self.port = Port(args.link)
        self.line_end = b"\n" if args.lf else b"\r\n"
        self.selector = selectors.DefaultSelector()
        self.control = None
        self.clients = {}

    def run(self):
        try:
            self.port.plug()
            self.selector.register(self.port.master, selectors.EVENT_READ, "pty")
            if self.args.control:
                self.control = listen_control(self.args.control)
                self.selector.register(self.control, selectors.EVENT_READ, "listen")
            say("ready " + self.args.link)
            self.log.write("note", "plugged %s at %s" % (self.port.pty_name, self.args.link))
            while True:
                for key, _ in self.selector.select():
                    self.dispatch(key)
        finally:
            self.shutdown()

    def dispatch(self, key):
        if key.data == "pty":
            for line in self.port.read_lines():
                self.log.write("rx", line)
                if not self.state.silent:
                    for reply in board_replies(self.state, line):
                        self.send(reply)
                    if self.state.silent_after_versions and line == "get version":
                        self.state.silent_after_versions -= 1
                        self.state.silent = not self.state.silent_after_versions
        elif key.data == "listen":
            conn, _ = self.control.accept()
            conn.setblocking(False)
            self.clients[conn] = b""
            self.selector.register(conn, selectors.EVENT_READ, "client")
        else:
            self.serve_client(key.fileobj)

    def serve_client(self, conn):
        try:
            data = conn.recv(4096)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.selector.unregister(conn)
            del self.clients[conn]
            conn.close()
            return
        *lines, self.clients[conn] = (self.clients[conn] + data).split(b"\n")
        for raw in lines:
            reply = self.control_command(raw.rstrip(b"\r").decode("utf-8", "replace"))
            conn.setblocking(True)
            conn.settimeout(2)
            try:
                conn.sendall(reply.encode() + b"\n")
            except OSError:
                pass
            conn.setblocking(False)

    def send(self, line):
        at = time.time()  # a sent line is logged with the moment its write began
        outcome = self.port.write(line.encode("utf-8") + self.line_end)
        if outcome == "flushed":
            self.log.write("note", "queue full, unread lines discarded")
        if outcome == "dropped":
            self.log.write("note", "discarded (nothing reads the port): " + line)
        else:
            self.log.write("tx", line, at)

    def control_command(self, text):
        """Runs one control command; returns its reply line."""
        # event, tag and raw keep their text as given, blanks included.
        verb, _, rest = text.partition(" ")
        arg = rest.strip()
        plugged = self.port.master is not None
        if verb in ("event", "tag", "raw", "deviceinfo") and not plugged:
            return "error: unplugged"
        if verb == "event":
            self.send("event trigger" + (" " + rest if rest else ""))
        elif verb == "tag" and arg:
            self.send("rs485: #" + rest + "#")
        elif verb == "raw" and arg:
            self.send(rest)
        elif verb == "deviceinfo" and not arg:
            self.send("rs485: DeviceInfo=" + self.state.device_info)
        elif verb in ("silent", "talk") and not arg:
            self.state.silent = verb == "silent"
        elif verb == "set":
            return self.control_set(arg)
        elif verb == "unplug" and not arg:
            if not plugged:
                return "error: already unplugged"
            self.selector.unregister(self.port.master)
            self.port.unplug()
            self.log.write("note", "unplugged")
        elif verb == "plug" and not arg:
            if plugged:
                return "error: already plugged"
            try:
                self.port.plug()
            except OSError as e:
                return "error: " + str(e)
            self.selector.register(self.port.master, selectors.EVENT_READ, "pty")
            self.log.write("note", "plugged %s at %s" % (self.port.pty_name, self.args.link))
        elif verb == "state" and not arg:
            return "ok " + json.dumps(self.state.to_json(self.args.link, self.port.pty_name))
        else:
            return "error: unknown control command: " + text
        return "ok"

    def control_set(self, rest):
        key, _, value = rest.partition(" ")
        value = value.strip()
        if key not in SETTINGS or not value:
            return "error: usage: set KEY VALUE, KEY one of " + ", ".join(SETTINGS)
        attribute, parse = SETTINGS[key]
        try:
            setattr(self.state, attribute, parse(value))
        except (KeyError, ValueError):
            return "error: %s takes %s" % (key, "a number" if parse is int else "on or off")
        return "ok"

    def shutdown(self):
        simlib.on_stop_signals(signal.SIG_IGN)
        if self.port.master is not None:
            self.port.unplug()
        if self.control is not None:
            self.control.close()
            try:
                os.unlink(self.args.control)
            except OSError:
                pass
        for conn in self.clients:
            conn.close()
        self.log.close()


# ---------------------------------------------------------------- client side

class BoardSimError(Exception):
    pass


class BoardSimClient:
    """Drives a running simulator through its control socket, one connection
    per command. Every method raises BoardSimError on an error reply."""

    def __init__(self, control_path, timeout=5.0):
        self.control_path = control_path
        self.timeout = timeout

    def command(self, text):
        """Sends one control command; returns the reply after "ok" (often empty)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.settimeout(self.timeout)
            conn.connect(self.control_path)
            conn.sendall(text.encode("utf-8") + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    break
                reply += chunk
        reply = reply.decode("utf-8").rstrip("\n")
        if reply != "ok" and not reply.startswith("ok "):
            raise BoardSimError(reply or "no reply to " + text)
        return reply[3:]

    def event(self, text=""):
        self.command("event " + text if text else "event")

    def tag(self, tag):
        self.command("tag " + tag)

    def raw(self, line):
        self.command("raw " + line)

    def device_info(self):
        self.command("deviceinfo")

    def silent(self):
        self.command("silent")

    def talk(self):
        self.command("talk")

    def set(self, key, value):
        """key: version, pn, tarn-pn, deviceinfo, bare-version or illuminator."""
        if isinstance(value, bool):
            value = "on" if value else "off"
        self.command("set %s %s" % (key, value))

    def unplug(self):
        self.command("unplug")

    def plug(self):
        self.command("plug")

    def state(self):
        return json.loads(self.command("state"))


def read_log(log_path, direction=None):
    """The log's entries as dicts, oldest first; only those of direction when given."""
    try:
        with open(log_path, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return []
    return [e for e in entries if direction is None or e["dir"] == direction]


def wait_for_log(log_path, match, direction="rx", timeout=10.0, after=0.0):
    """Waits for an entry whose line equals match (a text) or satisfies it (a
    callable), logged at time after or later; returns it, or raises TimeoutError."""
    test = match if callable(match) else (lambda line: line == match)
    deadline = time.monotonic() + timeout
    while True:
        for entry in read_log(log_path, direction):
            if entry["t"] >= after and test(entry["line"]):
                return entry
        if time.monotonic() > deadline:
            raise TimeoutError("no %s line %r in %s" % (direction, match, log_path))
        time.sleep(0.05)


def start_board_sim(link, control, log, *extra_args, timeout=10.0, prefix=()):
    """Starts the simulator as a child process and returns its Popen once it
    printed "ready". extra_args are further options, e.g. "--version", "1.17";
    prefix is put before the command, e.g. ["nsenter", "--mount=..."] to run
    it in another namespace. Its standard output and error are drained into
    proc.output (the last 1000 lines)."""
    proc = subprocess.Popen(
        [*prefix, sys.executable, os.path.abspath(__file__), link, "--control", control,
         "--log", log, *extra_args],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    proc.output = collections.deque(maxlen=1000)
    deadline = time.monotonic() + timeout
    ready = threading.Event()

    def drain():
        for line in proc.stdout:
            if line.startswith("ready "):
                ready.set()
            proc.output.append(line.rstrip("\n"))
    drainer = threading.Thread(target=drain, daemon=True)
    drainer.start()
    while not ready.wait(0.05):
        if proc.poll() is not None or time.monotonic() > deadline:
            simlib.end_process(proc, 5.0)
            drainer.join(1)
            raise BoardSimError("board simulator did not start: " + " | ".join(proc.output))
    return proc


# ---------------------------------------------------------------- command line

def run_parser():
    parser = argparse.ArgumentParser(
        prog="board_sim.py",
        description="Simulated DRUV6 I/O board on a pseudo-terminal linked at LINK.",
        epilog=CONTROL_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("link", metavar="LINK", help="path of the link to the pseudo-terminal, such as "
                        "/dev/ttyACM3 (as root); refused when anything but a dangling "
                        "link into /dev/pts/ exists there")
    parser.add_argument("--control", metavar="PATH",
                        help="Unix socket for control commands (none without it)")
    parser.add_argument("--log", metavar="PATH", help="JSON-lines log, appended")
    parser.add_argument("--version", default=DEFAULT_VERSION,
                        help="firmware version answered (default %(default)s)")
    parser.add_argument("--bare-version", action="store_true",
                        help='answer "get version" with the bare version line')
    parser.add_argument("--pn", default=DEFAULT_PN,
                        help="part number answered (default %(default)s)")
    parser.add_argument("--tarn-pn", default=DEFAULT_TARN_PN,
                        help="second part number answered (default %(default)s)")
    parser.add_argument("--device-info", default=DEFAULT_DEVICE_INFO,
                        help="illuminator device info text (default %(default)r)")
    parser.add_argument("--no-illuminator", action="store_true",
                        help="no device info line after \"send rs485 DeviceInfo=?\"")
    parser.add_argument("--lf", action="store_true",
                        help='end sent lines with "\\n" instead of "\\r\\n"')
    parser.add_argument("--quiet", action="store_true",
                        help='print only the "ready" line on standard output')
    return parser


def ctl_main(argv):
    parser = argparse.ArgumentParser(
        prog="board_sim.py ctl", description="Send one control command to a simulator.",
        epilog=CONTROL_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--control", metavar="PATH", required=True)
    parser.add_argument("words", nargs="+", metavar="COMMAND")
    args = parser.parse_args(argv)
    try:
        reply = BoardSimClient(args.control).command(" ".join(args.words))
    except (BoardSimError, OSError) as e:
        print(e, file=sys.stderr)
        return 1
    print(reply or "ok")
    return 0


def main(argv):
    if argv[:1] == ["ctl"]:
        return ctl_main(argv[1:])
    args = run_parser().parse_args(argv)
    simlib.on_stop_signals(on_signal)
    try:
        Simulator(args).run()
    except Terminate:
        pass
    except OSError as e:
        print("board_sim: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
