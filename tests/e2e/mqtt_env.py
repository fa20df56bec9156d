"""A Mosquitto broker of the test's own on the network namespace's loopback
(a free port, a config file, a password file and a persistence folder of its
own), and a subscriber that keeps what the broker delivers to it."""
import json
import pathlib
import socket
import subprocess
import threading
import time

from conftest import end_process

USER, PASSWORD = "device", "s3cret-broker-pass"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """Mosquitto with persistence, so a subscriber's session and its queued
    messages outlive a stop and a start of the broker."""

    def __init__(self, folder, tls=False):
        self.folder = pathlib.Path(folder)
        self.port = free_port()
        self.tls = tls
        tls_lines = ""
        if tls:  # a certificate of its own for 127.0.0.1, which the service is given as its CA
            self.cert = self.folder / "broker.crt"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-keyout", str(self.folder / "broker.key"), "-out", str(self.cert),
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                           check=True, capture_output=True)
            tls_lines = f"certfile {self.cert}\nkeyfile {self.folder / 'broker.key'}\n"
        self.passwords = self.folder / "passwords"
        subprocess.run(["mosquitto_passwd", "-c", "-b", str(self.passwords), USER, PASSWORD], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.passwords.chmod(0o600)
        self.conf = self.folder / "mosquitto.conf"
        self.conf.write_text(
            # root stays root: the folder and the password file are the test's
            f"user root\nlistener {self.port} 127.0.0.1\n{tls_lines}"
            f"allow_anonymous false\npassword_file {self.passwords}\n"
            f"persistence true\npersistence_location {self.folder}/\n"
            f"log_dest file {self.folder}/broker.log\n")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", str(self.conf)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return self
            time.sleep(0.05)
        raise AssertionError("mosquitto did not listen")

    def stop(self):
        if self.proc:
            end_process(self.proc, grace=5)
            self.proc = None

    def settings(self, password_file):
        settings = {"url": f"mqtt{'s' if self.tls else ''}://127.0.0.1:{self.port}", "username": USER,
                    "password_file": str(password_file)}
        if self.tls:
            settings["ca_file"] = str(self.cert)
        return settings

    def client_options(self):
        """mosquitto_sub's options to reach the broker."""
        options = ["-h", "127.0.0.1", "-p", str(self.port), "-u", USER, "-P", PASSWORD]
        return options + (["--cafile", str(self.cert)] if self.tls else [])


class Subscriber:
    """mosquitto_sub with a lasting session (QoS 1), collecting "topic
    payload" lines; it reconnects by itself when the broker comes back."""

    def __init__(self, broker, topic, client_id="e2e-subscriber"):
        self.messages = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["mosquitto_sub", *broker.client_options(), "-q", "1", "-c", "-i", client_id, "-t", topic, "-v"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            topic, _, payload = line.rstrip("\n").partition(" ")
            with self.lock:
                self.messages.append((topic, json.loads(payload)))

    def received(self, topic_end=""):
        with self.lock:
            return [payload for topic, payload in self.messages if topic.endswith(topic_end)]

    def wait_for(self, condition, bound=60):
        deadline = time.time() + bound
        while not condition():
            assert time.time() < deadline, "not received within %d s: %r" % (bound, self.received())
            time.sleep(0.1)

    def stop(self):
        end_process(self.proc, grace=5)


def retained(broker, topic):
    """The retained message of topic, or None."""
    out = subprocess.run(["mosquitto_sub", *broker.client_options(), "-t", topic, "-C", "1", "-W", "3",
                          "--retained-only"],
                         capture_output=True, text=True)
    return json.loads(out.stdout) if out.stdout.strip() else None
