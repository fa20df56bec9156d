// GPIO trigger input page: loads the station when the page opens, shows the
// input's state once a second, and unloads the station when the page is left.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
  const station = document.getElementById("trigger");
  const state = document.getElementById("input-state");
  const text = document.getElementById("input-text");
  let unloaded = false;

  async function poll() {
    try {
      const reply = JSON.parse(await fetchText(station.dataset.poll));
      state.classList.remove("error");
      state.classList.toggle("active", reply.result === true);
      text.textContent = reply.result ? "Input active" : "Input inactive";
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
    fetchText(station.dataset.load, { method: "POST" })
      .then(function () { text.textContent = "Waiting for the first reading\u2026"; })
      .catch(function (e) { state.classList.add("error"); text.textContent = e.message; });
  }

  load();
  window.setInterval(poll, 1000);
  window.addEventListener("pagehide", unload);
  // A page brought back from the browser's cache was unloaded when it was left.
  window.addEventListener("pageshow", function (event) { if (event.persisted) load(); });
});
