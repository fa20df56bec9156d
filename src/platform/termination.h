// How the process ends when it is told to stop (SIGTERM, as systemctl stop
// sends it, or SIGINT from a terminal): one log line saying so, then the
// signal's own end, as before. Nothing is wound down in between.
//
// Install once, first in main. The handler only writes to a pipe; a thread of
// its own logs and ends the process, so no lock is taken in the handler.
#pragma once

#include <string_view>

namespace act {

// From now on SIGTERM and SIGINT log "<what> stopped: <signal> received"
// before they end the process. Started programs get the default actions.
void logStopOnSignal(std::string_view what);

}  // namespace act
