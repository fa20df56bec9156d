// Result buttons of the QC station pages: each sends its status to the update
// route named by the enclosing .verdict box and puts the menu it answers with
// in place of the page's menu. A box with data-confirm offers Passed only
// while the checkbox of that id is ticked. A verdict the service refuses (no
// evidence of its own, a device not activated) is shown with its reason.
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
    const upload = await refreshUploadState();
    const note = upload && upload.note ? " Record saved; " + upload.note + "." : "";
    showStatus(message, status === "passed" ? "ok" : "error", "Result recorded: " + status + "." + note);
    loadRecentRuns();
  } catch (e) {
    // A reply that says what was not kept ("Not saved: ...", "Not recorded in
    // the history ...") stands as it is.
    showStatus(message, "error", /^Not /.test(e.message) ? e.message : "Not recorded: " + e.message + ".");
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

// No picture can show: the frame goes, and so does the confirmation that
// Passed needs.
function withoutPicture() {
  const frame = document.querySelector(".camera-frame");
  if (frame) frame.remove();
  const seen = document.getElementById("picture-seen");
  if (seen) {
    seen.checked = false;
    seen.disabled = true;
  }
  document.querySelectorAll(".verdict").forEach(requireConfirmation);
}

// Video pages: asks the service whether the camera module answers at its
// address, and says so in words when it does not (the raw error one click away).
async function checkCamera(box) {
  try {
    const reply = JSON.parse(await fetchText(box.dataset.probe));
    if (reply.reachable) return;
    withoutPicture();
    const words = document.createElement("p");
    words.textContent = "The camera module at " + box.dataset.address + " does not answer, so its picture " +
      "cannot show. Check the camera's cable, and its address: run the product check with the right address.";
    const raw = document.createElement("p");
    showFailure(raw, reply.error);
    box.replaceChildren(words, raw);
    box.className = "status error";
    box.hidden = false;
  } catch (e) {
    showStatus(box, "error", e.message);
  }
}

document.addEventListener("DOMContentLoaded", function () {
  const camera = document.getElementById("camera-check");
  if (camera) checkCamera(camera);
  document.querySelectorAll(".verdict").forEach(function (box) {
    requireConfirmation(box);
    const confirmBox = box.dataset.confirm && document.getElementById(box.dataset.confirm);
    if (confirmBox) confirmBox.addEventListener("change", function () { requireConfirmation(box); });
    box.querySelectorAll("button[data-status]").forEach(function (button) {
      button.addEventListener("click", function () { sendVerdict(box, button.dataset.status); });
    });
  });
});
