// The product page: connect, choose model / part number / revision, activate,
// deactivate. Fragments come from the service already escaped by its templates.
"use strict";

const CONNECT_FAILED = "No serial number: the manufacturing server did not answer or refused this device. " +
  "Check the network cable and the server, then connect again.";

function query(params) {
  return new URLSearchParams(params).toString();
}

// Replaces the options of select with the fragment and enables it when it
// offers more than its prompt.
function fillSelect(select, html) {
  select.innerHTML = html;
  select.disabled = select.options.length <= 1;
}

function resetSelect(select, prompt) {
  select.innerHTML = "";
  select.add(new Option(prompt, ""));
  select.disabled = true;
}

async function connect() {
  const button = document.getElementById("connect");
  const box = document.getElementById("connect-status");
  const area = document.getElementById("selection");
  button.disabled = true;
  const stopClock = showElapsed(box, "Connecting to the manufacturing server\u2026");
  try {
    area.innerHTML = await fetchText("/product/connect");
    const card = area.querySelector("[data-serial]");
    if (!card) throw new Error("The service sent no selection. Connect again.");
    const models = document.getElementById("model");
    const d = card.dataset;
    // An error in words, its raw text one click away.
    const failure = (text) => ["(", failureNode(text), ")"];
    const catalog = d.catalogError
      ? ["The catalog could not be refreshed ", ...failure(d.catalogError),
         "; the products below are those of the catalog already on the device" +
         (d.catalogDate ? ", downloaded " + d.catalogDate : "") + ". "]
      : [d.catalogDate ? "The catalog in use was downloaded " + d.catalogDate +
         (d.catalogOwnDate ? " (catalog dated " + d.catalogOwnDate + ")" : "") + ". " : ""];
    if (d.serial === "") {
      document.getElementById("serial").textContent = "none yet";
      showStatusParts(box, "error", [CONNECT_FAILED, " ", ...(d.serialError ? failure(d.serialError) : []), " ", ...catalog]);
    } else if (d.serialError || d.catalogError) {
      showStatusParts(box, "error", ["Connected in part. ",
        ...(d.serialError ? ["The serial number request failed ", ...failure(d.serialError),
                             "; the device keeps " + d.serial + ". "] : []),
        ...catalog, "Connect again to retry."]);
    } else if (models.options.length <= 1) {
      showStatusParts(box, "error", ["Connected (serial number " + d.serial + "), but the catalog holds no product. ", ...catalog]);
    } else {
      showStatusParts(box, "ok", ["Connected. Serial number " + d.serial + ". ", ...catalog, "Choose the product below."]);
    }
    if (card.dataset.historyError) {
      showStatus(box, "error", box.textContent + " This connect was not recorded in the history (" + card.dataset.historyError + ").");
    }
    wireSelection();
    models.focus();
  } catch (e) {
    showStatus(box, "error", e.message);
  } finally {
    stopClock();
    button.disabled = false;
  }
}

function wireSelection() {
  const model = document.getElementById("model");
  const partNumber = document.getElementById("part-number");
  const revision = document.getElementById("revision");
  const name = document.getElementById("name");
  const activate = document.getElementById("activate");
  const box = document.getElementById("activate-status");
  const serial = document.querySelector("[data-serial]").dataset.serial;

  function clearName() {
    name.textContent = "\u2014";
    activate.disabled = true;
  }

  async function step(action) {
    box.hidden = true;
    try {
      await action();
    } catch (e) {
      showStatus(box, "error", e.message);
    }
  }

  model.addEventListener("change", () => step(async () => {
    resetSelect(partNumber, "Choose a model first");
    resetSelect(revision, "Choose a part number first");
    clearName();
    if (!model.value) return;
    fillSelect(partNumber, await fetchText("/product/load-part-numbers?" + query({ model: model.value })));
    if (partNumber.disabled) showStatus(box, "error", "The catalog lists no part number for this model.");
  }));

  partNumber.addEventListener("change", () => step(async () => {
    resetSelect(revision, "Choose a part number first");
    clearName();
    if (!partNumber.value) return;
    fillSelect(revision, await fetchText("/product/load-revisions?" + query({ partNumber: partNumber.value })));
    if (revision.disabled) showStatus(box, "error", "The catalog lists no revision for this part number.");
  }));

  revision.addEventListener("change", () => step(async () => {
    clearName();
    if (!revision.value) return;
    name.innerHTML = await fetchText("/product/load-name?" +
      query({ partNumber: partNumber.value, revision: revision.value }));
    if (name.textContent.trim() === "") {
      name.textContent = "\u2014";
      throw new Error("This part number and revision are not in the catalog. Connect again to refresh it.");
    }
    await refreshMenu();
    if (!serial) {
      showStatus(box, "error", "Activation needs this device's serial number: connect again once the manufacturing server answers.");
      return;
    }
    activate.disabled = false;
  }));

  activate.addEventListener("click", () => runActivation(activate, box, serial));
}

// Shows the activated product in the page header, as a reload would.
function showDevice(name, serial) {
  const device = document.querySelector(".topbar .device");
  if (!device) return;
  const nameSpan = document.createElement("span");
  nameSpan.className = "device-name";
  nameSpan.textContent = name;
  const serialSpan = document.createElement("span");
  serialSpan.className = "device-serial";
  serialSpan.textContent = "S/N " + serial;
  device.replaceChildren(nameSpan, serialSpan);
}

// Names the steps that failed, from the outcome list of the fragment.
function failedSteps(components) {
  return Array.from(components.querySelectorAll(".outcomes li.failed strong"), (s) => s.textContent);
}

// Activates the chosen product and shows each step's outcome in the
// components area.
async function runActivation(button, box, serial) {
  const components = document.getElementById("components");
  button.disabled = true;
  components.innerHTML = "";
  const stopClock = showElapsed(box, "Activating\u2026 saving the product info, uploading it, setting the host name and starting the I/O board.");
  let done = false;
  try {
    components.innerHTML = await activationSteps();
    const outcome = components.querySelector("[data-activated]");
    stopClock();
    if (outcome.dataset.activated === "yes") {
      done = true;
      showDevice(document.getElementById("name").textContent, serial);
      box.className = "status ok";
      box.textContent = "Activated. The device is now VEL-" + serial + ". ";
      const link = document.createElement("a");
      link.href = "/product";
      link.id = "show-product";
      link.textContent = "Show the product";
      box.appendChild(link);
      await refreshMenu();
      link.focus();
    } else {
      showStatus(box, "error", "Activation incomplete: " + failedSteps(components).join("; ") +
        ". See the steps below, then activate again.");
    }
  } catch (e) {
    showStatus(box, "error", e.message);
  } finally {
    stopClock();
    // A good activation is not offered again until the choice changes.
    button.disabled = done;
  }
}

// Asks the service to activate; returns the reply's fragment, which names each
// step. Throws when there is nothing to show.
async function activationSteps() {
  const html = await fetchText("/product/activate");
  if (html.trim() === "") {
    throw new Error("Activation failed: the service could not read the product catalog. Nothing was changed; connect again.");
  }
  if (!html.includes("data-activated")) throw new Error("The service did not report the activation's steps. Activate again.");
  refreshUploadState();
  return html;
}

// "Activate again" on the product page: the page is then shown afresh with
// the steps as the service recorded them.
async function activateAgain(event) {
  const button = event.target;
  const box = document.getElementById("activate-status");
  button.disabled = true;
  const stopClock = showElapsed(box, "Activating\u2026");
  try {
    await activationSteps();
    window.location.assign("/product");
  } catch (e) {
    stopClock();
    showStatus(box, "error", e.message);
    button.disabled = false;
  }
}

function wireDeactivation() {
  const open = document.getElementById("deactivate");
  const confirmBox = document.getElementById("deactivate-confirm");
  const yes = document.getElementById("deactivate-yes");
  const no = document.getElementById("deactivate-no");
  const box = document.getElementById("deactivate-status");

  open.addEventListener("click", () => {
    confirmBox.hidden = false;
    no.focus();
  });
  no.addEventListener("click", () => {
    confirmBox.hidden = true;
    open.focus();
  });
  yes.addEventListener("click", async () => {
    yes.disabled = no.disabled = true;
    showStatus(box, "running", "Deactivating\u2026");
    try {
      await fetchText("/product/deactivate");
      showStatus(box, "ok", "Deactivated. The device keeps its serial number. Back to the product page\u2026");
      // Long enough to be read before the page changes.
      setTimeout(() => window.location.assign("/product"), 2500);
    } catch (e) {
      showStatus(box, "error", e.message);
      yes.disabled = no.disabled = false;
    }
  });
}

document.addEventListener("DOMContentLoaded", () => {
  const connectButton = document.getElementById("connect");
  if (connectButton) connectButton.addEventListener("click", connect);
  if (document.getElementById("deactivate")) wireDeactivation();
  const again = document.getElementById("activate-again");
  if (again) again.addEventListener("click", activateAgain);
});
