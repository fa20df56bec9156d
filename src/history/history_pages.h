// The history's routes: the list of runs and a run's detail (pages), the last
// runs of a kind or station (a fragment the station pages and the report
// fetch), and the exports.
//
// Every route takes the filters "kind" (a kind's stored name), "station" (a
// QC test key) and "outcome"; an unknown kind or a malformed run id is 400
// with the reason in plain text. While the history is unavailable, the routes
// answer 503 with why. Stateless; safe from many request threads (the store
// guards itself).
#pragma once

#include "history/history.h"
#include "service/page_shell.h"

namespace act {

inline constexpr int kRunsPerPage = 50;
inline constexpr int kRecentRuns = 5;

// "/history": the matching runs newest first, kRunsPerPage a page ("before"
// an id: the older ones; "after" an id: the newer ones), rendered with
// "history.html".
void onHistory(const History& history, const PageShell& shell, const Request& request, Response& response);
// "/history/run?id=N": one run whole (values against expected, steps,
// evidence), rendered with "historyRun"; 404 when there is no such run.
void onHistoryRun(const History& history, const PageShell& shell, const Request& request, Response& response);
// "/history/recent": the last kRecentRuns matching runs, rendered with
// "recentRuns" (no page around it).
void onHistoryRecent(const History& history, const PageShell& shell, const Request& request, Response& response);
// "/history.jsonl" and "/history.csv": every matching run, newest first,
// streamed in pieces of a few hundred runs.
void onHistoryJsonl(const History& history, const Request& request, Response& response);
void onHistoryCsv(const History& history, const Request& request, Response& response);

}  // namespace act
