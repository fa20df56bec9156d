/*
 * Answers the history's routes: query parameters become a RunFilter, the RunStore is asked for
 * matching runs, and these become template data or export text. The helpers that check a request
 * send the error reply themselves and tell the caller, who then returns without writing to the
 * response again. Pages are built from runSummary and sent through render, while the exports
 * install a callback that fetches runs batch by batch. Paging and exporting both move by run id,
 * not by offset: the first or last run in hand gives the bound for the next query.
 */
#include "history/history_pages.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "history/run_export.h"
#include "platform/log.h"
#include "service/default_headers.h"
#include "platform/number_text.h"

namespace act {
namespace {

// Runs per piece of an export: a few hundred KiB at most.
constexpr int kExportBatch = 200;

// The history's store, or nothing with the 503 sent.
const RunStore* storeOr503(const History& history, Response& response) {
  // The caller must return on nullptr, since the reply is then already filled in.
  if (history.store() == nullptr)
    replyPlainText(response, 503, "The history is unavailable: " + history.unavailable().message());
  return history.store();
}

// Zero is accepted; a negative number, or text that parseWhole refuses, gives no id.
std::optional<int64_t> parseId(const std::string& text) {
  int64_t id = 0;
  if (!parseWhole(text, &id) || id < 0) return std::nullopt;
  return id;
}

// The filter a request names; false (with the 400 sent) for an unknown kind.
bool readFilter(const Request& request, RunFilter* filter, Response& response) {
  // An empty "kind=" counts as no filter, the same as a missing one; only a non-empty name that
  // parseKind does not know is refused.
  if (std::optional<std::string> kind = request.param("kind"); kind && !kind->empty()) {
    filter->kind = parseKind(*kind);
    if (!filter->kind) {
      std::string known;
      for (RunKind k : kRunKinds) known += (known.empty() ? "" : ", ") + std::string(kindName(k));
      replyPlainText(response, 400, "Unknown kind \"" + *kind + "\": one of " + known);
      return false;
    }
  }
  // Unlike the kind, these two are not checked against a list: an unknown station or outcome goes
  // to the store as it stands. An empty text stands for no filter, and filterQuery leaves it out.
  filter->station = request.param("station").value_or("");
  filter->outcome = request.param("outcome").value_or("");
  return true;
}

// An id a request names under key; false (with the 400 sent) when malformed.
bool readId(const Request& request, const char* key, std::optional<int64_t>* id, Response& response) {
  std::optional<std::string> text = request.param(key);
  // A missing or empty parameter is no error: the result is true with *id left unset. A route that
  // cannot do without the id has to test for it, as onHistoryRun does.
  if (!text || text->empty()) return true;
  *id = parseId(*text);
  if (!*id) replyPlainText(response, 400, std::string("\"") + key + "\" must be a run number");
  return id->has_value();
}

// The filter as a query string ("" or "kind=station&outcome=failed").
std::string filterQuery(const RunFilter& filter) {
  std::string q;
  auto add = [&q](const char* key, std::string_view value) {
    // The "&" goes in only once q holds something, so a filter by outcome alone starts directly
    // with "outcome=". Values are percent-encoded because station and outcome come from the
    // request unchecked.
    if (!value.empty()) q += (q.empty() ? "" : "&") + std::string(key) + "=" + percentEncode(value, false);
  };
  add("kind", filter.kind ? kindName(*filter.kind) : "");
  add("station", filter.station);
  add("outcome", filter.outcome);
  return q;
}

// The class a page colours an outcome with.
std::string outcomeClass(const std::string& outcome) {
  // kStopped and unknown outcomes share "other", so the result is one of five fixed words whatever
  // text the run holds.
  if (outcome == kPassed || outcome == kFailed || outcome == kInterrupted || outcome == kRunning) return outcome;
  return "other";
}

// Units are cut, not rounded, and minutes are the largest: 999 gives "999 ms", 59999 gives "59 s",
// 125000 gives "2 min 5 s" and 3600000 gives "60 min 0 s". A run without an end gives "", which
// makes setText leave the key out.
std::string durationText(const Run& run) {
  if (!run.endedMs) return "";
  const int64_t ms = *run.endedMs - run.startedMs;
  if (ms < 1000) return std::to_string(ms) + " ms";
  const int64_t s = ms / 1000;
  if (s < 60) return std::to_string(s) + " s";
  return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

// Sets key to text when there is one: the templates test {{#key}} for it (an
// empty text would count as present).
void setText(TemplateData& d, const std::string& key, const std::string& text) {
  if (!text.empty()) d.set(key, text);
}

// The fields of a run that the list, the fragment and the detail all show.
TemplateData runSummary(const Run& run) {
  TemplateData d;
  d.set("Id", std::to_string(run.id));
  d.set("Kind", std::string(kindTitle(run.kind)));
  d.set("KindName", std::string(kindName(run.kind)));
  d.set("Started", shownTime(run.startedMs));
  d.set("Outcome", run.outcome);
  d.set("OutcomeClass", outcomeClass(run.outcome));
  setText(d, "Station", run.station);
  setText(d, "Ended", run.endedMs ? shownTime(*run.endedMs) : std::string());
  setText(d, "Duration", durationText(run));
  setText(d, "SerialNumber", run.device.serialNumber);
  setText(d, "Product", run.device.product);
  setText(d, "PartNumber", run.device.partNumber);
  setText(d, "Revision", run.device.revision);
  setText(d, "Operator", run.operatorName);
  setText(d, "Activation", run.activation ? std::to_string(*run.activation) : std::string());
  d.set("Undelivered", run.undelivered);
  return d;
}

TemplateData runList(const std::vector<Run>& runs) {
  TemplateData list{TemplateData::type::list};
  for (const Run& r : runs) list.push_back(runSummary(r));
  return list;
}

// The choices of a filter's select, the chosen one marked.
TemplateData choices(const std::vector<std::pair<std::string, std::string>>& options, const std::string& chosen) {
  TemplateData list{TemplateData::type::list};
  for (const auto& [value, label] : options) {
    TemplateData o;
    o.set("Value", value);
    o.set("Label", label);
    // When nothing is chosen, or the chosen value is not among the options, no option is marked.
    o.set("Selected", value == chosen);
    list.push_back(o);
  }
  return list;
}

TemplateData filterData(const RunStore& store, const RunFilter& filter) {
  std::vector<std::pair<std::string, std::string>> kinds, stations, outcomes;
  for (RunKind k : kRunKinds) kinds.emplace_back(kindName(k), kindTitle(k));
  std::vector<std::string> keys;
  // A failed read of the stations is only logged: the page still renders, with whatever keys were
  // read as the select's choices.
  if (Status s = store.stations(&keys); !s.ok()) logln(LogLevel::error, s);
  for (const auto& key : keys) stations.emplace_back(key, key);
  for (const char* o : kRunOutcomes) outcomes.emplace_back(o, o);
  TemplateData d;
  // The chosen kind is compared by its stored name, because that is the option's value and the
  // form in which parseKind reads it back.
  d.set("Kinds", choices(kinds, filter.kind ? std::string(kindName(*filter.kind)) : ""));
  d.set("Stations", choices(stations, filter.station));
  d.set("Outcomes", choices(outcomes, filter.outcome));
  return d;
}

void render(const PageShell& shell, const std::string& name, TemplateData data, Response& response) {
  setDefaultHeaders(response);
  if (Status s = shell.render(name, std::move(data), response); !s.ok()) logln(LogLevel::error, s);
}

// Pages through the matching runs: *runs gets one page newest first, and
// whether newer or older runs are beyond it.
Status pageOf(const RunStore& store, const RunFilter& filter, std::optional<int64_t> before,
              std::optional<int64_t> after, std::vector<Run>* runs, bool* newer, bool* older) {
  // One run more than a page is asked for, so the extra one tells that more follow without
  // counting them: 51 runs back means 50 to show and more beyond.
  if (Status s = store.list(filter, before, after, kRunsPerPage + 1, runs); !s.ok()) return s;
  const bool more = runs->size() > static_cast<size_t>(kRunsPerPage);
  if (more) {
    // The runs are newest first in both directions. With after set, the surplus lies on the newer
    // side and is at the front; otherwise it is the oldest, at the back.
    if (after) {
      runs->erase(runs->begin());  // the newest, beyond the page
    } else {
      runs->pop_back();
    }
  }
  *newer = after ? more : false;
  *older = after ? true : more;
  std::vector<Run> probe;
  // Reached by an "older" link: looks for one matching run newer than the first shown. If the page
  // starts at run 70, the probe asks for a single run after 70.
  if (!runs->empty() && before && !after) {
    if (Status s = store.list(filter, std::nullopt, runs->front().id, 1, &probe); !s.ok()) return s;
    *newer = !probe.empty();
  }
  // The mirror case: *older was only assumed true, and one run before the last shown confirms or
  // corrects it. When both ids are given, after decides and the probe above is skipped.
  if (!runs->empty() && after) {
    if (Status s = store.list(filter, runs->back().id, std::nullopt, 1, &probe); !s.ok()) return s;
    *older = !probe.empty();
  }
  // An empty page has no run to probe from, so a before id is taken to mean that newer runs exist.
  // onHistory then sets "Paged" but neither link, as a link needs a run's id.
  if (runs->empty()) *newer = before.has_value();
  return Status::OK();
}

// An export of the matching runs: header, then each piece of runs newest first.
void streamExport(const History& history, const Request& request, Response& response, const char* contentType,
                  std::string header, void (*append)(const Run&, std::string*)) {
  const RunStore* store = storeOr503(history, response);
  RunFilter filter;
  if (store == nullptr || !readFilter(request, &filter, response)) return;
  response.contentType = contentType;
  response.setHeader("Cache-Control", "no-store");
  // The position starts at the largest id, so the first batch begins with the newest run. Being
  // shared, it stays one position even if the callback is copied.
  auto before = std::make_shared<int64_t>(std::numeric_limits<int64_t>::max());
  // The callback keeps a plain pointer to the store, so the History must outlive the response's
  // body.
  response.stream = [store, filter, before, header = std::move(header), append](std::string* out) mutable {
    // Puts the header before the first piece. This relies on out coming in empty: header then
    // holds the empty text, and later calls swap empty for empty.
    out->swap(header);
    std::vector<Run> runs;
    // Part of the body may already be sent, so an error reply is no longer possible; the failed
    // piece is the only signal left.
    if (Status s = store->batch(filter, *before, kExportBatch, &runs); !s.ok()) {
      logln(LogLevel::error, "History export cut short:", s);
      return BodyPiece::Failed;
    }
    for (const Run& r : runs) append(r, out);
    if (!runs.empty()) *before = runs.back().id;
    // A batch that is not full ends the export. 450 runs go out as 200, 200 and 50; exactly 400
    // need a third, empty piece to find the end.
    return runs.size() < static_cast<size_t>(kExportBatch) ? BodyPiece::Last : BodyPiece::More;
  };
}

}  // namespace

void onHistory(const History& history, const PageShell& shell, const Request& request, Response& response) {
  const RunStore* store = storeOr503(history, response);
  RunFilter filter;
  std::optional<int64_t> before, after;
  // The order matters: each check runs only when those before it passed, so a single error reply
  // is written and filterData below has a store.
  if (store == nullptr || !readFilter(request, &filter, response) || !readId(request, "before", &before, response) ||
      !readId(request, "after", &after, response))
    return;
  std::vector<Run> runs;
  bool newer = false, older = false;
  if (Status s = pageOf(*store, filter, before, after, &runs, &newer, &older); !s.ok())
    return replyPlainText(response, 503, "The history cannot be read: " + s.message());

  TemplateData page = filterData(*store, filter);
  page.set("MenuItems", shell.menuItems());
  page.set("Runs", runList(runs));
  page.set("HasRuns", !runs.empty());
  // A filtered count would read every match: only the whole history's is shown.
  page.set("Total", std::to_string(store->size()));
  const std::string query = filterQuery(filter);
  page.set("Filtered", !query.empty());
  setText(page, "Query", query);
  // Links carry the filter along with the bound: a page of station runs 120 to 71 gets
  // "kind=station&after=120" for newer and "kind=station&before=71" for older.
  const std::string prefix = query.empty() ? "" : query + "&";
  if (newer && !runs.empty()) page.set("NewerQuery", prefix + "after=" + std::to_string(runs.front().id));
  if (older && !runs.empty()) page.set("OlderQuery", prefix + "before=" + std::to_string(runs.back().id));
  page.set("Paged", newer || older);
  render(shell, "history.html", std::move(page), response);
}

void onHistoryRun(const History& history, const PageShell& shell, const Request& request, Response& response) {
  const RunStore* store = storeOr503(history, response);
  std::optional<int64_t> id;
  if (store == nullptr || !readId(request, "id", &id, response)) return;
  // readId lets a missing id through without a reply, so it is refused here before *id is read.
  if (!id) return replyPlainText(response, 400, "\"id\" must be a run number");
  std::optional<Run> run;
  // A failed read and an absent run are told apart: the status carries the first (503), an empty
  // optional the second (404).
  if (Status s = store->find(*id, &run); !s.ok())
    return replyPlainText(response, 503, "The history cannot be read: " + s.message());
  if (!run)
    return replyPlainText(response, 404,
                          "There is no run " + std::to_string(*id) + " in the history (it may have been pruned).");

  TemplateData page = runSummary(*run);
  TemplateData values{TemplateData::type::list};
  for (const RunValue& v : run->values) {
    TemplateData d;
    d.set("Name", v.name);
    setText(d, "Expected", v.expected);
    setText(d, "Measured", v.measured);
    setText(d, "Unit", v.unit);
    setText(d, "Verdict", v.verdict);
    values.push_back(d);
  }
  TemplateData steps{TemplateData::type::list};
  for (const RunStep& st : run->steps) {
    TemplateData d;
    d.set("Name", st.name);
    d.set("Outcome", st.outcome);
    d.set("Passed", st.outcome == kPassed);
    setText(d, "Detail", st.detail);
    steps.push_back(d);
  }
  TemplateData evidence{TemplateData::type::list};
  for (const RunEvidence& e : run->evidence) {
    TemplateData d;
    d.set("At", shownTime(e.atMs));
    d.set("Name", e.name);
    d.set("Value", e.value);
    evidence.push_back(d);
  }
  page.set("Values", values);
  page.set("HasValues", !run->values.empty());
  page.set("Steps", steps);
  page.set("HasSteps", !run->steps.empty());
  page.set("Evidence", evidence);
  page.set("HasEvidence", !run->evidence.empty());
  page.set("MenuItems", shell.menuItems());
  render(shell, "historyRun", std::move(page), response);
}

void onHistoryRecent(const History& history, const PageShell& shell, const Request& request, Response& response) {
  const RunStore* store = storeOr503(history, response);
  RunFilter filter;
  if (store == nullptr || !readFilter(request, &filter, response)) return;
  std::vector<Run> runs;
  // With neither bound given, the list starts at the newest run; no surplus run is asked for, as
  // the fragment has no paging.
  if (Status s = store->list(filter, std::nullopt, std::nullopt, kRecentRuns, &runs); !s.ok())
    return replyPlainText(response, 503, "The history cannot be read: " + s.message());
  TemplateData d;
  d.set("Runs", runList(runs));
  d.set("HasRuns", !runs.empty());
  setText(d, "Query", filterQuery(filter));
  render(shell, "recentRuns", std::move(d), response);
}

void onHistoryJsonl(const History& history, const Request& request, Response& response) {
  streamExport(history, request, response, "application/x-ndjson; charset=utf-8", "", appendJsonLine);
}

void onHistoryCsv(const History& history, const Request& request, Response& response) {
  response.setHeader("Content-Disposition", "attachment; filename=\"history.csv\"");
  streamExport(history, request, response, "text/csv; charset=utf-8", kCsvHeader, appendCsvRows);
}

}  // namespace act
