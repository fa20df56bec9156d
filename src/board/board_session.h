// BoardSession: one session of the board's run loop, from enable() to
// stop(). Shared by the run thread, the reader (read failures) and whoever
// stops it.
#pragma once

#include "platform/mutex.h"
#include "platform/status.h"
#include "platform/stop_signal.h"
#include "platform/task.h"

namespace act {

struct BoardSession {
  // Ends every pause of the run at once.
  const StopSignal& stop() const { return task.stopSignal(); }

  Mutex mutex;
  CondVar changed;  // a read failure or the stop
  bool readFailed ACT_GUARDED_BY(mutex) = false;
  Status failure ACT_GUARDED_BY(mutex);
  bool settled = false;  // the board answered a lease just before: its first connect needs no settling
  Task task;  // the run thread; last, so it stops before the rest goes
};

}  // namespace act
