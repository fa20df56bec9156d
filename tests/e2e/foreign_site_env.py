"""Another web site for the browser tests: a tiny HTTP server of the test's own
serving fixed pages, and the page that aims every kind of request a web page
can make at a device's routes."""
import http.server
import json
import threading
import urllib.parse

VECTORS = ("img", "iframe", "form GET", "form POST", "fetch GET", "fetch GET with credentials",
           "fetch POST", "fetch POST with credentials")

# Runs every attack of the list ATTACKS (put in front by attack_page), each
# settled once the device answered (or failed to) or after 20 s; then the title
# becomes "done" and window.outcome names how each one ended.
SCRIPT = r"""
const outcome = {};
let frames = 0;

// Resolves once frame has loaded something other than its first blank document.
function loaded(frame) {
  return new Promise((resolve) => frame.addEventListener("load", () => {
    try { if (frame.contentWindow.location.href === "about:blank") return; } catch (e) { /* another origin's */ }
    resolve();
  }));
}

function frame() {
  const f = document.createElement("iframe");
  f.name = "frame" + frames++;
  document.body.append(f);
  return f;
}

function input(form, name, value, type) {
  const i = document.createElement("input");
  i.type = type || "hidden";
  i.name = name;
  if (value !== undefined) i.value = value;
  form.append(i);
  return i;
}

function attachFile(form, file) {
  const transfer = new DataTransfer();
  transfer.items.add(new File([file.content], file.name));
  input(form, file.field, undefined, "file").files = transfer.files;
}

function submit(a, method) {
  const target = frame(), done = loaded(target);
  const form = document.createElement("form");
  form.method = method;
  form.target = target.name;
  form.action = method === "get" ? a.path : a.path + a.query;
  if (method === "post" && a.file) {
    form.enctype = "multipart/form-data";
    attachFile(form, a.file);
  } else if (method === "post" && a.text) {
    form.enctype = "text/plain";  // name=value makes the body a.text
    const cut = a.text.indexOf("=");
    input(form, a.text.slice(0, cut), a.text.slice(cut + 1));
  } else {
    for (const [name, value] of new URLSearchParams(a.query)) input(form, name, value);
  }
  document.body.append(form);
  form.submit();
  return done;
}

function body(a) {
  if (a.file) {
    const data = new FormData();
    data.append(a.file.field, new File([a.file.content], a.file.name));
    return data;
  }
  return a.text || new URLSearchParams(a.query.slice(1));
}

function send(a, method, credentials) {
  return fetch(a.path + a.query, {method, mode: "no-cors", credentials,
                                  body: method === "POST" ? body(a) : undefined});
}

const vectors = {
  "img": (a) => new Promise((resolve) => {
    const img = document.createElement("img");
    img.onload = img.onerror = resolve;
    img.src = a.path + a.query;
    document.body.append(img);
  }),
  "iframe": (a) => { const f = frame(), done = loaded(f); f.src = a.path + a.query; return done; },
  "form GET": (a) => submit(a, "get"),
  "form POST": (a) => submit(a, "post"),
  "fetch GET": (a) => send(a, "GET", "omit"),
  "fetch GET with credentials": (a) => send(a, "GET", "include"),
  "fetch POST": (a) => send(a, "POST", "omit"),
  "fetch POST with credentials": (a) => send(a, "POST", "include"),
};

function settle(name, run) {
  const timeout = new Promise((resolve) => setTimeout(resolve, 20000, "timed out"));
  return Promise.race([run().then(() => "answered", () => "failed"), timeout]).then((how) => { outcome[name] = how; });
}

Promise.all(ATTACKS.map((a) => settle(a.vector + " " + a.path, () => vectors[a.vector](a))))
  .then(() => { document.title = "done"; });
"""


def attack_page(device, targets, link, referrer=True):
    """A page that sends each target ({path, query, and text: a JSON body, or
    file: {field, name, content}}) to device (its base address) by each of
    VECTORS, and holds a link (id "link") to device + link for a click; without
    referrer its requests name no Referer."""
    attacks = [dict(target, vector=vector, path=device + target["path"]) for target in targets for vector in VECTORS]
    policy = "" if referrer else '<meta name="referrer" content="no-referrer">'
    return (f'<!doctype html><html><head><title>running</title>{policy}</head><body>'
            f'<a id="link" href="{device + link}">a link</a>'
            f'<script>const ATTACKS = {json.dumps(attacks)};\n{SCRIPT}</script></body></html>')


def framing_page(url):
    """A page that frames url (frame id "framed"); its title is "done" once the frame loaded."""
    return ('<!doctype html><html><head><title>running</title></head><body>'
            f'<iframe id="framed" src="{url}" onload="document.title = \'done\'"></iframe></body></html>')


def moving_page(url):
    """A page that sends the browser on to url at once, as a link would."""
    return f'<!doctype html><html><head><title>moving</title></head><body><script>location.href = "{url}";</script>'


class ForeignSite:
    """Serves pages ({path: HTML}) at address on a free port, in a thread;
    create it in the network namespace where it is to be reached."""

    def __init__(self, address, pages):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the base class's name)
                page = pages.get(urllib.parse.urlsplit(self.path).path)
                body = (page or "not here").encode()
                self.send_response(200 if page else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.base = f"http://{address}:{self.server.server_port}"
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path):
        return self.base + path

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self._thread.join()
