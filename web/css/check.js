// The check section of the product page: sends the addresses and serial
// numbers to /product/check and shows each component's verdict.
"use strict";

// Each verdict's row names the component as the report and the history do
// (the titles the page was given), its catalog key one click away.
function showVerdicts(table, verdicts) {
  const titles = JSON.parse(table.dataset.titles || "{}");
  const body = table.tBodies[0];
  body.replaceChildren();
  for (const [component, verdict] of Object.entries(verdicts)) {
    const row = body.insertRow();
    row.className = verdict === "passed" ? "passed" : "failed";
    const name = row.insertCell();
    name.append(titles[component] || component);
    if (titles[component]) {
      const key = document.createElement("details");
      key.className = "key";
      const summary = document.createElement("summary");
      summary.textContent = "Catalog key";
      const code = document.createElement("code");
      code.textContent = component;
      key.append(summary, code);
      name.append(key);
    }
    const cell = row.insertCell();
    cell.className = "verdict-word";
    cell.textContent = verdict;
  }
  table.hidden = body.rows.length === 0;
}

// A camera address as host or host:port: a pasted "http://host:port/path"
// keeps its host and port only.
function normaliseAddress(text) {
  return text.trim().replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/[/?#].*$/, "");
}

async function runCheck(event) {
  event.preventDefault();
  const form = event.target;
  const button = document.getElementById("check");
  const box = document.getElementById("check-status");
  const table = document.getElementById("check-verdicts");
  for (const input of form.querySelectorAll("input[data-address]")) input.value = normaliseAddress(input.value);
  button.disabled = true;
  table.hidden = true;
  const stopClock = showElapsed(box, "Checking the I/O board, the camera modules and the data drive\u2026");
  try {
    const query = new URLSearchParams(new FormData(form)).toString();
    const text = await fetchText("/product/check?" + query);
    let verdicts;
    try {
      verdicts = JSON.parse(text);
    } catch (e) {
      throw new Error("The service sent no verdicts. Run the check again.");
    }
    stopClock();
    showVerdicts(table, verdicts);
    const failed = Object.values(verdicts).filter((v) => v !== "passed").length;
    if (failed === 0) {
      showStatus(box, "ok", "Check finished: every component passed.");
    } else {
      showStatus(box, "error", "Check finished: " + failed + (failed === 1 ? " component" : " components") +
        " failed. Open the report for the values.");
    }
    refreshUploadState();
    for (const badge of form.querySelectorAll(".badge")) badge.remove();
    document.getElementById("report-link").focus();
  } catch (e) {
    stopClock();
    showStatus(box, "error", e.message);
  } finally {
    button.disabled = false;
  }
}

document.addEventListener("DOMContentLoaded", () => {
  const form = document.getElementById("check-form");
  if (form) form.addEventListener("submit", runCheck);
});
