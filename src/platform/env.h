// Env: everything through which the service reaches the host (LevelDB-style).
//
// The process uses one Env, the production one unless a test installs its own
// with setEnv before starting the code under test. The members are safe for
// concurrent use; the Env itself is read-only once installed.
#pragma once

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/file_reader.h"
#include "platform/http_client.h"
#include "platform/network.h"
#include "platform/paths.h"

namespace act {

struct Env {
  Clock* clock = nullptr;
  CommandRunner* commands = nullptr;
  Network* network = nullptr;
  HttpClient* http = nullptr;
  FileReader* files = nullptr;
  Paths paths;
};

// The Env in use.
Env& env();
// Installs e for the whole process (tests); nullptr goes back to production.
void setEnv(Env* e);

}  // namespace act
