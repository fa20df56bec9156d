// Relay page: each button switches relay 1 through the service and shows the
// step running and then done; leaving the page switches the relay off and
// gives the board back.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
  const station = document.getElementById("relay");
  const message = station.querySelector(".status");
  const buttons = station.querySelectorAll("button[data-step]");
  const words = { open: "on", close: "off" };

  async function step(name) {
    buttons.forEach(function (b) { b.disabled = true; });
    showStatus(message, "running", "Switching relay 1 " + words[name] + "\u2026");
    try {
      await fetchText(station.dataset[name], { method: "POST" });
      // The service answers alike whether or not it reached the board: the
      // contact on the fixture is the outcome that counts.
      showStatus(message, "ok", "Relay 1 \u2192 " + words[name] + ": command sent. Check the contact on the test fixture; " +
                 "if it did not follow, the board was not reached (see the service log).");
    } catch (e) {
      showStatus(message, "error", e.message);
    } finally {
      buttons.forEach(function (b) { b.disabled = false; });
    }
  }

  buttons.forEach(function (button) {
    button.addEventListener("click", function () { step(button.dataset.step); });
  });
  window.addEventListener("pagehide", function () {
    if (!navigator.sendBeacon || !navigator.sendBeacon(station.dataset.unload)) {
      fetch(station.dataset.unload, { method: "POST", keepalive: true }).catch(function () {});
    }
  });
});
