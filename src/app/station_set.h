// The QC stations that hold state of their own (tasks, the board lease), owned
// by main for the life of the service. shutdown() (also each station's
// destructor) ends their tasks; the board must outlive them.
#pragma once

#include "board/board.h"
#include "history/history.h"
#include "stations/druv6_trigger_input_test.h"
#include "stations/jetson_load_test.h"
#include "stations/relay_test.h"
#include "stations/trigger_input_test.h"

namespace act {

struct StationSet {
  StationSet(Board& board, History& history) : loadTest(history), druv6TriggerInput(board), relay(board) {}

  // Ends every station's tasks and waits for them; calling it again does nothing.
  void shutdown() {
    druv6TriggerInput.shutdown();
    triggerInput.shutdown();
    loadTest.shutdown();
  }

  LoadTestStation loadTest;
  TriggerInputStation triggerInput;
  Druv6TriggerInputStation druv6TriggerInput;
  RelayStation relay;
};

}  // namespace act
