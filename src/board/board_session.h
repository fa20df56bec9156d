// BoardSession: one session of the board's run loop, from enable() to
// stop(). Shared by the run thread, the reader (read failures) and whoever
// stops it.
#pragma once

#include <thread>

#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/stop_signal.h"

namespace act {

struct BoardSession {
  StopSignal stop;  // ends every pause of the run at once
  Mutex mutex;
  CondVar changed;  // a read failure or the stop
  bool readFailed ACT_GUARDED_BY(mutex) = false;
  Status failure ACT_GUARDED_BY(mutex);
  bool settled = false;  // the board answered a lease just before: its first connect needs no settling
  std::thread thread;
};

}  // namespace act
