// Result buttons of the QC station pages: each sends its status to the update
// route named by the enclosing .verdict box and puts the menu it answers with
// in place of the page's menu. A box with data-confirm offers Passed only
// while the checkbox of that id is ticked.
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
    markMenu();
    showStatus(message, status === "passed" ? "ok" : "error", "Result recorded: " + status + ".");
    loadRecentRuns();
  } catch (e) {
    showStatus(message, "error", e.message);
  } finally {
    buttons.forEach(function (b) { b.disabled = false; });
    requireConfirmation(box);
  }
}

// Passed stays disabled until the operator confirms what it stands for.
function requireConfirmation(box) {
  const confirmBox = box.dataset.confirm && document.getElementById(box.dataset.confirm);
  if (!confirmBox) return;
  box.querySelector('button[data-status="passed"]').disabled = !confirmBox.checked;
}

document.addEventListener("DOMContentLoaded", function () {
  document.querySelectorAll(".verdict").forEach(function (box) {
    requireConfirmation(box);
    const confirmBox = box.dataset.confirm && document.getElementById(box.dataset.confirm);
    if (confirmBox) confirmBox.addEventListener("change", function () { requireConfirmation(box); });
    box.querySelectorAll("button[data-status]").forEach(function (button) {
      button.addEventListener("click", function () { sendVerdict(box, button.dataset.status); });
    });
  });
});
