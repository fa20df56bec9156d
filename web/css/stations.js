// Result buttons of the QC station pages: each sends its status to the update
// route named by the enclosing .verdict box and puts the menu it answers with
// in place of the page's menu.
"use strict";

async function sendVerdict(box, status) {
  const message = box.querySelector(".status");
  const buttons = box.querySelectorAll("button[data-status]");
  const url = new URL(box.dataset.update, window.location.href);
  url.searchParams.set("status", status);
  buttons.forEach(function (b) { b.disabled = true; });
  showStatus(message, "running", "Recording the result\u2026");
  try {
    const html = await fetchText(url.pathname + url.search);
    if (!html.trim()) throw new Error("The service did not record the result.");
    const menu = document.getElementById("menu");
    if (menu) menu.outerHTML = html;
    showStatus(message, status === "passed" ? "ok" : "error", "Result recorded: " + status + ".");
  } catch (e) {
    showStatus(message, "error", e.message);
  } finally {
    buttons.forEach(function (b) { b.disabled = false; });
  }
}

document.addEventListener("DOMContentLoaded", function () {
  document.querySelectorAll(".verdict").forEach(function (box) {
    box.querySelectorAll("button[data-status]").forEach(function (button) {
      button.addEventListener("click", function () { sendVerdict(box, button.dataset.status); });
    });
  });
});
