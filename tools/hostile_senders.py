"""Senders that try to make the service hold memory and connections: one
place for the crowd of half-sent requests and the flood of idle connections
that the end-to-end tests and the bench both make."""
import socket

def half_sent_requests(host):
    """What each of the crowd's connections sends before it stops: a head
    left open, or a head declaring a 1 MiB body followed by only part of it."""
    half_head = f"GET /menu HTTP/1.1\r\nHost: {host}\r\nX-Pad: ".encode() + b"h" * 3000
    half_body = (f"POST /druv6/set-config HTTP/1.1\r\nHost: {host}\r\nContent-Length: 1048576\r\n\r\n".encode()
                 + b"{" * 60000)
    return half_head, half_body


def half_sent_crowd(connect, sources, host, per_source=16, after_each_source=None):
    """Opens per_source connections from each of sources (connect(source)
    returns a socket), each sending half a request; after_each_source() runs
    once a source's are open. Returns the sockets, still open on this side."""
    half_head, half_body = half_sent_requests(host)
    held = []
    for n, source in enumerate(sources):
        for i in range(per_source):
            s = connect(source)
            try:
                s.sendall(half_head if (n + i) % 2 else half_body)
            except OSError:
                pass  # answered and closed already
            held.append(s)
        if after_each_source:
            after_each_source()
    return held


def flood(connect, source, count):
    """Opens up to count idle connections from source, stopping at the first
    that cannot be made (a full backlog). Returns them."""
    held = []
    for _ in range(count):
        try:
            held.append(connect(source))
        except OSError:
            break
    return held


def still_open(s):
    """Whether the peer has not closed s (nothing sent on it yet)."""
    s.setblocking(False)
    try:
        return bool(s.recv(1, socket.MSG_PEEK))
    except BlockingIOError:
        return True
    except OSError:
        return False
