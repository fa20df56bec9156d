// The export forms of runs: JSON Lines for machines (one object a line, its
// fields documented in doc/INTEGRATORS.md and kept stable) and CSV for a
// spreadsheet (one row per value).
//
// Pure functions; safe for concurrent use.
#pragma once

#include <string>

#include "history/run.h"

namespace act {

// Appends run as one line of compact JSON, ending in "\n".
void appendJsonLine(const Run& run, std::string* out);

// The CSV's first row, ending in CRLF.
extern const char kCsvHeader[];
// Appends one row per value of run (a run without values: one row with the
// value columns empty), each ending in CRLF. Fields are quoted when they hold
// a comma, a quote or a line break; a text that a spreadsheet would run as a
// formula (it starts with =, +, -, @, tab or CR and is no number) gets a
// leading apostrophe.
void appendCsvRows(const Run& run, std::string* out);

}  // namespace act
