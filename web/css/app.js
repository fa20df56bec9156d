// Small helpers shared by the operator's pages. No libraries: the factory floor
// has no internet.
"use strict";

// Shows a state in a status box: "running" (with a spinner), "ok" or "error".
function showStatus(box, state, text) {
  box.className = "status " + state;
  box.textContent = text;
  box.hidden = false;
}

// Shows a running state whose text counts the seconds since it began, so a
// long wait is seen to go on. Returns the function that stops the count.
function showElapsed(box, text) {
  const start = Date.now();
  const tick = () => showStatus(box, "running", text + " " + Math.floor((Date.now() - start) / 1000) + " s");
  tick();
  const timer = setInterval(tick, 1000);
  return () => clearInterval(timer);
}

// A failed request to a peer (the manufacturing server, a camera module) or a
// reply that could not be read, in words an operator understands; null for a
// text that names no such failure.
function peerFailure(text) {
  const status = /^Error (\d{3})\b/.exec(text);
  if (status) return "the server answered with error " + status[1];
  const answered = /^\w[\w ]* answered HTTP \d{3}\b/.exec(text);
  if (answered) return answered[0];
  if (/not a zip archive|zip archive inconsistent|premature end of file/i.test(text)) return "the catalog received is not a readable archive";
  if (/parse error|syntax error|invalid json|cannot read "/i.test(text)) return "the server's answer could not be read";
  if (/^parsing "[^"]*": invalid syntax/.test(text)) return "the value read is not a number";
  if (!/^(get|post) "[^"]*": /i.test(text)) return null;
  if (/timed out|timeout|too slow/i.test(text)) {
    const waited = /(?:after|the last) (\d+) (milliseconds|seconds)/i.exec(text);
    if (!waited) return "no answer in time";
    const seconds = waited[2].toLowerCase() === "seconds" ? Number(waited[1]) : Math.round(Number(waited[1]) / 1000);
    return "no answer within " + seconds + " s";
  }
  if (/connect|resolve|refused|unreachable/i.test(text)) return "could not be reached: check the address and the network cable";
  return "the connection failed";
}

// A <details> element that shows words and keeps the raw text one click away.
function wordsWithRaw(words, text) {
  const details = document.createElement("details");
  details.className = "failure";
  const summary = document.createElement("summary");
  summary.textContent = words;
  const raw = document.createElement("code");
  raw.textContent = text;
  details.append(summary, raw);
  return details;
}

// A peer failure's words with its raw text one click away, or the text as it
// is: a node to show.
function failureNode(text) {
  const words = peerFailure(text);
  return words ? wordsWithRaw(words, text) : document.createTextNode(text);
}

// Fills el with failureNode(text).
function showFailure(el, text) {
  el.replaceChildren(failureNode(text));
}

// Shows a state in a status box made of texts and nodes, in order.
function showStatusParts(box, state, parts) {
  showStatus(box, state, "");
  box.append(...parts);
}

// The operator's name, kept by this browser and sent with every action so the
// service records who ran it. Optional.
const OPERATOR_KEY = "operatorName";

function operatorName() {
  try {
    return (localStorage.getItem(OPERATOR_KEY) || "").trim();
  } catch (e) {
    return "";
  }
}

// Fetches url and returns its text; throws an Error with a readable message.
// Sends the operator's name (percent-encoded: a header holds no other text).
async function fetchText(url, options) {
  let reply;
  const init = Object.assign({ cache: "no-store" }, options || {});
  const name = operatorName();
  if (name) init.headers = Object.assign({ "X-Operator-Name": encodeURIComponent(name) }, init.headers || {});
  try {
    reply = await fetch(url, init);
  } catch (e) {
    throw new Error("The service did not answer (" + e.message + ").");
  }
  if (!reply.ok) {
    // A refusal in plain text says why; anything else is named by its status.
    const plain = (reply.headers.get("Content-Type") || "").startsWith("text/plain");
    const reason = plain ? (await reply.text()).trim() : "";
    // A refused action (the page is older than the device's cookie, say) has
    // a way on: reloading the page.
    const again = reply.status === 403 ? " Reload the page (F5) and try again." : "";
    throw new Error((reason || "The service answered " + reply.status + " " + reply.statusText + ".") + again);
  }
  return reply.text();
}

// Marks the menu entry of this page and keeps in the legend only the marks
// that the menu shows.
function markMenu() {
  const menu = document.getElementById("menu");
  if (!menu) return;
  const links = Array.from(menu.querySelectorAll("nav a"));
  for (const a of links) {
    if (new URL(a.href).pathname === window.location.pathname) a.setAttribute("aria-current", "page");
  }
  const shown = (cls) => links.some((a) => a.classList.contains(cls));
  const stations = links.slice(1).filter((a) => !a.classList.contains("menu-report"));
  const legend = {
    ".legend-passed": shown("menu-item-passed"),
    ".legend-failed": shown("menu-item-failed"),
    ".legend-none": stations.some((a) => !a.classList.contains("menu-item-passed") && !a.classList.contains("menu-item-failed")),
  };
  for (const [selector, visible] of Object.entries(legend)) {
    const mark = menu.querySelector(selector);
    if (mark) mark.hidden = !visible;
  }
  const box = menu.querySelector(".legend");
  if (box) box.hidden = !Object.values(legend).some(Boolean);
  const toggle = menu.querySelector(".menu-toggle");
  const here = links.find((a) => a.hasAttribute("aria-current"));
  if (toggle) toggle.textContent = "Menu" + (here ? ": " + here.textContent : "");
}

// On a narrow screen the menu is folded to one line; its button opens it.
document.addEventListener("click", (event) => {
  const toggle = event.target.closest && event.target.closest(".menu-toggle");
  if (!toggle) return;
  const open = toggle.parentElement.classList.toggle("open");
  toggle.setAttribute("aria-expanded", String(open));
});

// Replaces the menu with a fresh copy from the service.
async function refreshMenu() {
  const html = await fetchText("/menu");
  const menu = document.getElementById("menu");
  if (menu) menu.outerHTML = html;
  markMenu();
}

// The operator field of the header: shows the kept name and keeps each change.
function wireOperator() {
  const field = document.getElementById("operator-name");
  if (!field) return;
  field.value = operatorName();
  field.addEventListener("input", function () {
    try {
      localStorage.setItem(OPERATOR_KEY, field.value.trim());
    } catch (e) {
      // Private windows may refuse storage; the name then goes with nothing.
    }
  });
}

// Fills each box with data-recent (a history filter) with the last runs it names.
async function loadRecentRuns() {
  for (const box of document.querySelectorAll("[data-recent]")) {
    try {
      box.innerHTML = await fetchText("/history/recent?" + box.dataset.recent);
    } catch (e) {
      box.textContent = "The recent runs could not be loaded: " + e.message;
    }
  }
}

// The header's upload state of the product record: asked of the service after
// a save and every 10 s while an upload is pending, until it is accepted.
// Returns the state ({pending, state, note}), or null when it could not be read.
let uploadTimer = null;
async function refreshUploadState() {
  const box = document.getElementById("upload-state");
  let reply = null;
  try {
    reply = JSON.parse(await fetchText("/product/upload-state"));
  } catch (e) {
    return null;
  }
  if (box) {
    box.textContent = reply.state ? "Product record " + reply.state : "";
    box.hidden = !reply.state;
    box.classList.toggle("pending", reply.pending);
  }
  clearTimeout(uploadTimer);
  if (reply.pending) uploadTimer = setTimeout(refreshUploadState, 10000);
  return reply;
}

document.addEventListener("DOMContentLoaded", function () {
  markMenu();
  wireOperator();
  loadRecentRuns();
  const upload = document.getElementById("upload-state");
  if (upload && upload.classList.contains("pending")) uploadTimer = setTimeout(refreshUploadState, 10000);
});
