// The QC stations that hold state of their own (tasks, the board lease, the
// evidence of their sessions), owned by main for the life of the service.
// shutdown() (also each station's destructor) ends their tasks; the board must
// outlive them.
#pragma once

#include <string>

#include "board/board.h"
#include "history/history.h"
#include "platform/env.h"
#include "platform/log.h"
#include "stations/druv6_trigger_input_station.h"
#include "stations/load_test_station.h"
#include "stations/relay_station.h"
#include "stations/station_context.h"
#include "stations/trigger_input_station.h"
#include "stations/video_station.h"

namespace act {

struct StationSet {
  StationSet(Board& board, History& history, const ProductInfoStore& info, StationStore& records,
             VerdictSink& verdicts)
      : loadTest(history, info, records, &verdicts),
        triggerInput(abandoned(history, Station::TriggerInput)),
        druv6TriggerInput(board, abandoned(history, Station::Druv6TriggerInput)),
        relay(board, abandoned(history, Station::RelayTest)) {}

  // Ends every station's tasks and waits for them; calling it again does nothing.
  void shutdown() {
    druv6TriggerInput.shutdown();
    relay.shutdown();
    triggerInput.shutdown();
    loadTest.shutdown();
  }

  // Records a session its page abandoned as a run of the station of its own,
  // "stopped", with what the service did as its evidence.
  static AbandonedSession abandoned(History& history, Station station) {
    return [&history, station](const std::string& what) {
      Run run = history.start(RunKind::Station, nullptr, station);
      run.outcome = kStopped;
      run.evidence = {{unixMs(env().clock->now()), what, ""}};
      if (Status s = history.record(&run); !s.ok()) logln(LogLevel::error, "Abandoned session not recorded:", s);
    };
  }

  LoadTestStation loadTest;
  TriggerInputStation triggerInput;
  Druv6TriggerInputStation druv6TriggerInput;
  RelayStation relay;
  VideoProbes videoProbes;
};

}  // namespace act
