// Trigger input pages (GPIO and I/O board): load the station when the page
// opens, or, where it takes the I/O board (data-start="click"), when the
// operator presses the start button, so that no other site can have the
// board taken by sending the browser here; show the input once a second in
// the page's own words (data-on, data-off, data-loading, data-loaded), and
// unload the station when the page is left.
// The board station also says how it found the I/O board: "waiting" only once
// the board confirmed the trigger mode; and when the service ended the test
// because this page stopped polling, it says so.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
  const station = document.querySelector(".trigger");
  const words = station.dataset;
  const state = document.getElementById("input-state");
  const text = document.getElementById("input-text");
  const start = document.getElementById("start");
  let started = words.start !== "click";
  let unloaded = false;
  let loading = false;  // a poll before the load's answer would show the last run
  const boardTrouble = {
    "missing": "The I/O board is not connected. Plug it in: the test goes on by itself once the board answers.",
    "no answer": "The I/O board does not answer. Unplug it and plug it back in: the test goes on by itself.",
  };

  async function poll() {
    if (loading || !started) return;
    try {
      const reply = JSON.parse(await fetchText(words.poll));
      if (loading) return;
      // An input that cannot be read is no "inactive". The raw text stays
      // one click away: shown again only when it changes, so it stays open.
      if (reply.error) {
        state.classList.remove("active");
        state.classList.add("error");
        const shown = text.querySelector("details.failure code");
        if (!shown || shown.textContent !== reply.error) {
          text.replaceChildren("The input cannot be read (", failureNode(reply.error), "). Call the service engineer.");
        }
        return;
      }
      if (reply.expired && !unloaded) {
        throw new Error("The test ended by itself: the service heard nothing from this page for 6 s, so the " +
                        "I/O board went back to normal service. Press \u201cRestart the test\u201d to take it again.");
      }
      if (reply.result !== true && reply.board && reply.board !== "ready") {
        if (boardTrouble[reply.board]) throw new Error(boardTrouble[reply.board]);
        state.classList.remove("active", "error");
        text.textContent = words.loading;
        return;
      }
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
    if (unloaded || !started) return;
    unloaded = true;
    if (!navigator.sendBeacon || !navigator.sendBeacon(words.unload)) {
      fetch(words.unload, { method: "POST", keepalive: true }).catch(function () {});
    }
  }

  function load() {
    started = true;
    if (start && start.dataset.again) start.textContent = start.dataset.again;
    unloaded = false;
    loading = true;
    state.classList.remove("active", "error");
    text.textContent = words.loading;
    fetchText(words.load, { method: "POST" })
      .then(function () { loading = false; if (words.loaded) text.textContent = words.loaded; })
      .catch(function (e) { state.classList.add("error"); text.textContent = e.message; });
  }

  // A new load ends the running one on the service's side, so no unload first.
  if (start) start.addEventListener("click", load);
  if (started) load();
  window.setInterval(poll, 1000);
  window.addEventListener("pagehide", unload);
  // A page brought back from the browser's cache was unloaded when it was left.
  window.addEventListener("pageshow", function (event) { if (event.persisted && started) load(); });
});
