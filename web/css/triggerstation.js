// Trigger input pages (GPIO and I/O board): load the station when the page
// opens, show the input once a second in the page's own words (data-on,
// data-off, data-loading, data-loaded), and unload the station when the page is left.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
  const station = document.querySelector(".trigger");
  const words = station.dataset;
  const state = document.getElementById("input-state");
  const text = document.getElementById("input-text");
  const restart = document.getElementById("restart");
  let unloaded = false;

  async function poll() {
    try {
      const reply = JSON.parse(await fetchText(words.poll));
      // An input that cannot be read is no "inactive".
      if (reply.error) throw new Error("The input cannot be read (" + reply.error + "). Call the service engineer.");
      state.classList.remove("error");
      state.classList.toggle("active", reply.result === true);
      text.textContent = reply.result ? words.on : words.off;
    } catch (e) {
      state.classList.remove("active");
      state.classList.add("error");
      text.textContent = e.message;
    }
  }

  function unload() {
    if (unloaded) return;
    unloaded = true;
    if (!navigator.sendBeacon || !navigator.sendBeacon(words.unload)) {
      fetch(words.unload, { method: "POST", keepalive: true }).catch(function () {});
    }
  }

  function load() {
    unloaded = false;
    state.classList.remove("active", "error");
    text.textContent = words.loading;
    fetchText(words.load, { method: "POST" })
      .then(function () { if (words.loaded) text.textContent = words.loaded; })
      .catch(function (e) { state.classList.add("error"); text.textContent = e.message; });
  }

  // A new load ends the running one on the service's side, so no unload first.
  if (restart) restart.addEventListener("click", load);
  load();
  window.setInterval(poll, 1000);
  window.addEventListener("pagehide", unload);
  // A page brought back from the browser's cache was unloaded when it was left.
  window.addEventListener("pageshow", function (event) { if (event.persisted) load(); });
});
