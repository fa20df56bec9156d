// I/O board trigger input page: takes the board for the test when the page
// opens, shows once a second whether the board reported a trigger event, and
// gives the board back when the page is left.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
  const station = document.getElementById("board-trigger");
  const state = document.getElementById("input-state");
  const text = document.getElementById("input-text");
  let unloaded = false;

  async function poll() {
    try {
      const reply = JSON.parse(await fetchText(station.dataset.poll));
      state.classList.remove("error");
      state.classList.toggle("active", reply.result === true);
      text.textContent = reply.result ? "Event seen: the board reported a trigger" : "Waiting for a trigger event\u2026";
    } catch (e) {
      state.classList.remove("active");
      state.classList.add("error");
      text.textContent = e.message;
    }
  }

  function unload() {
    if (unloaded) return;
    unloaded = true;
    if (!navigator.sendBeacon || !navigator.sendBeacon(station.dataset.unload)) {
      fetch(station.dataset.unload, { method: "POST", keepalive: true }).catch(function () {});
    }
  }

  function load() {
    unloaded = false;
    state.classList.remove("active", "error");
    text.textContent = "Taking the I/O board for the test\u2026";
    fetchText(station.dataset.load, { method: "POST" })
      .catch(function (e) { state.classList.add("error"); text.textContent = e.message; });
  }

  // A new load ends the running one on the service's side, so no unload first.
  document.getElementById("restart").addEventListener("click", load);
  load();
  window.setInterval(poll, 1000);
  window.addEventListener("pagehide", unload);
  // A page brought back from the browser's cache was unloaded when it was left.
  window.addEventListener("pageshow", function (event) { if (event.persisted) load(); });
});
