/*
 * Debug builds register one quick handler that sleeps on the thread that runs it; with NDEBUG
 * defined the function does nothing.
 */
#include "app/debug_routes.h"

#ifndef NDEBUG
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log.h"
#endif

namespace act {

#ifdef NDEBUG
void addDebugRoutes(Router&) {}
#else
void addDebugRoutes(Router& r) {
  r.handleQuick("/_debug/block-io-thread", [](const Request& request, Response& response) {
    const std::string& from = request.remoteAddress;
    if (from != "127.0.0.1" && from != "::1" && from != "::ffff:127.0.0.1") return false;
    int seconds = 0;
    try {
      // The clamp turns 90 into 60 and -5 into 0; text that stoi cannot parse, or a number too big
      // for int, throws and gives 1.
      seconds = std::clamp(std::stoi(request.param("seconds").value_or("1")), 0, 60);
    } catch (const std::exception&) {
      seconds = 1;
    }
    logln(LogLevel::warning, "Debug route: blocking an HTTP I/O thread for", seconds, "s");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    response.body = "blocked";
    return true;
  });
}
#endif

}  // namespace act
