// The report page: an actual value that is a failed request (to a camera
// module, say) shows in words, its raw text one click away.
"use strict";

document.addEventListener("DOMContentLoaded", function () {
  for (const cell of document.querySelectorAll("table.report td.actual")) {
    if (peerFailure(cell.textContent)) showFailure(cell, cell.textContent);
  }
});
