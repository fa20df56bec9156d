// Relay page: each button switches relay 1 through the service and shows the
// step running, then what the I/O board said: confirmed, no answer or not
// found. Leaving the page switches the relay off and gives the board back.
// The page polls the service every 2 s, which keeps the board taken; when the
// service ended the test because the polls stopped, the page says so.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
  const station = document.getElementById("relay");
  const message = station.querySelector(".status");
  const buttons = station.querySelectorAll("button[data-step]");
  const words = { open: "on", close: "off" };
  // What the service's "board" answer means to the operator.
  const boardTrouble = {
    "missing": "The I/O board was not found. Check its USB cable, then press the button again.",
    "no answer": "The I/O board does not answer. Unplug it and plug it back in, then press the button again.",
  };

  let stepping = false;
  let tookBoard = false;   // a step of this page took the board
  let toldExpiry = false;  // the expiry of the last session is shown

  // Polls go on during a step too: a step that scans for a silent board can
  // take longer than the service waits for the page.
  async function poll() {
    try {
      const reply = JSON.parse(await fetchText(station.dataset.poll));
      if (reply.expired && !reply.holding && tookBoard && !toldExpiry && !stepping) {
        toldExpiry = true;
        showStatus(message, "error", "The relay test ended by itself: the service heard nothing from this page " +
                   "for 6 s, so it switched relay 1 off and gave the I/O board back. Press a button to take it again.");
      }
    } catch (e) {
      // The next step says what is wrong; a missed poll is no news.
    }
  }

  async function step(name) {
    stepping = true;
    tookBoard = true;
    toldExpiry = false;
    buttons.forEach(function (b) { b.disabled = true; });
    showStatus(message, "running", "Switching relay 1 " + words[name] + "\u2026");
    try {
      const reply = JSON.parse(await fetchText(station.dataset[name], { method: "POST" }));
      if (reply.board !== "ready") {
        throw new Error("Relay 1 was not switched " + words[name] + ". " +
                        (boardTrouble[reply.board] || "The service did not say whether the I/O board answered."));
      }
      showStatus(message, "ok", "Relay 1 \u2192 " + words[name] + ": the I/O board confirmed. " +
                 "Check the contact on the test fixture.");
    } catch (e) {
      showStatus(message, "error", e.message);
    } finally {
      stepping = false;
      buttons.forEach(function (b) { b.disabled = false; });
    }
  }

  buttons.forEach(function (button) {
    button.addEventListener("click", function () { step(button.dataset.step); });
  });
  window.setInterval(poll, 2000);
  window.addEventListener("pagehide", function () {
    if (!navigator.sendBeacon || !navigator.sendBeacon(station.dataset.unload)) {
      fetch(station.dataset.unload, { method: "POST", keepalive: true }).catch(function () {});
    }
  });
});
