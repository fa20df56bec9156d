/*
 * Appends one run to the caller's text, either as a line of JSON or as rows of CSV. The JSON
 * object nests the values, steps and evidence; the CSV form repeats the run's own fields before
 * each value and leaves steps and evidence out. Neither clears the text first, so a batch of runs
 * can be gathered in one string.
 */
#include "history/run_export.h"


#include "json/writer.h"
#include "platform/number_text.h"

namespace act {
namespace {

void optionalTime(json::Writer& w, const std::optional<int64_t>& ms) {
  if (ms) {
    w.string(isoTime(*ms));
  } else {
    w.null();
  }
}

bool isNumber(std::string_view text) {
  double d = 0;
  return parseWhole(text, &d);
}

void appendField(std::string_view text, std::string* out) {
  // Spreadsheets take a field with such a first character for a formula, so an apostrophe goes in
  // front: "-A1" becomes "'-A1". Numbers are exempt, so a measured "-12" stays a number; a leading
  // plus is taken off for that test only.
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
                       !isNumber(text.front() == '+' ? text.substr(1) : text);
  const std::string field = (formula ? "'" : "") + std::string(text);
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out->append(field);
    return;
  }
  out->push_back('"');
  // Inside quotes a quote is written twice: a"b becomes "a""b".
  for (char c : field) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace

// Texts that are empty are written as "", while a missing end or activation is null. The compact
// layout keeps the object on one line, which the closing newline ends.
void appendJsonLine(const Run& run, std::string* out) {
  json::Writer w(json::Writer::Layout::Compact);
  w.beginObject();
  w.key("id").integer(run.id);
  w.key("kind").string(kindName(run.kind));
  w.key("station").string(run.station);
  w.key("started").string(isoTime(run.startedMs));
  w.key("ended");
  optionalTime(w, run.endedMs);
  w.key("outcome").string(run.outcome);
  w.key("serial_number").string(run.device.serialNumber);
  w.key("product").string(run.device.product);
  w.key("part_number").string(run.device.partNumber);
  w.key("revision").string(run.device.revision);
  w.key("operator").string(run.operatorName);
  w.key("activation");
  if (run.activation) {
    w.integer(*run.activation);
  } else {
    w.null();
  }
  w.key("values").beginArray();
  for (const RunValue& v : run.values) {
    w.beginObject().key("name").string(v.name).key("expected").string(v.expected);
    w.key("measured").string(v.measured).key("unit").string(v.unit).key("verdict").string(v.verdict).endObject();
  }
  w.endArray();
  w.key("steps").beginArray();
  for (const RunStep& s : run.steps)
    w.beginObject().key("name").string(s.name).key("outcome").string(s.outcome).key("detail").string(s.detail).endObject();
  w.endArray();
  w.key("evidence").beginArray();
  for (const RunEvidence& e : run.evidence)
    w.beginObject().key("at").string(isoTime(e.atMs)).key("name").string(e.name).key("value").string(e.value).endObject();
  w.endArray();
  w.endObject();
  out->append(w.text()).push_back('\n');
}

// The columns must stay in the order appendCsvRows writes them: twelve fields of the run, then
// five of the value.
const char kCsvHeader[] =
    "run_id,kind,station,started,ended,outcome,serial_number,product,part_number,revision,operator,activation,"
    "value_name,expected,measured,unit,verdict\r\n";

void appendCsvRows(const Run& run, std::string* out) {
  const std::string fields[] = {std::to_string(run.id), std::string(kindName(run.kind)), run.station,
                                isoTime(run.startedMs), run.endedMs ? isoTime(*run.endedMs) : "", run.outcome,
                                run.device.serialNumber, run.device.product, run.device.partNumber,
                                run.device.revision, run.operatorName,
                                run.activation ? std::to_string(*run.activation) : ""};
  std::string head;
  for (const std::string& f : fields) {
    appendField(f, &head);
    head.push_back(',');
  }
  const RunValue none;
  // A run without values still gets one row, its last five cells empty; a run with three values
  // gets three rows with the same head.
  const size_t rows = std::max<size_t>(1, run.values.size());
  for (size_t i = 0; i < rows; ++i) {
    const RunValue& v = run.values.empty() ? none : run.values[i];
    out->append(head);
    const std::string_view cells[] = {v.name, v.expected, v.measured, v.unit, v.verdict};
    for (size_t c = 0; c < std::size(cells); ++c) {
      if (c > 0) out->push_back(',');
      appendField(cells[c], out);
    }
    out->append("\r\n");
  }
}

}  // namespace act
