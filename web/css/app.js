// Small helpers shared by the operator's pages. No libraries: the factory floor
// has no internet.
"use strict";

// Shows a state in a status box: "running" (with a spinner), "ok" or "error".
function showStatus(box, state, text) {
  box.className = "status " + state;
  box.textContent = text;
  box.hidden = false;
}

// Fetches url and returns its text; throws an Error with a readable message.
async function fetchText(url, options) {
  let reply;
  try {
    reply = await fetch(url, Object.assign({ cache: "no-store" }, options || {}));
  } catch (e) {
    throw new Error("The service did not answer (" + e.message + ").");
  }
  if (!reply.ok) {
    // A refusal in plain text says why; anything else is named by its status.
    const plain = (reply.headers.get("Content-Type") || "").startsWith("text/plain");
    const reason = plain ? (await reply.text()).trim() : "";
    throw new Error(reason || "The service answered " + reply.status + " " + reply.statusText + ".");
  }
  return reply.text();
}

// Replaces the menu with a fresh copy from the service.
async function refreshMenu() {
  const html = await fetchText("/menu");
  const menu = document.getElementById("menu");
  if (menu) menu.outerHTML = html;
}
