/*
 * Pauses the calling thread, negating waitFor's result so that true means uninterrupted.
 */
#include "platform/clock.h"

#include <thread>

namespace act {

bool SystemClock::sleepFor(std::chrono::milliseconds d, const StopSignal* stop) {
  if (stop == nullptr) {
    std::this_thread::sleep_for(d);
    return true;
  }
  return !stop->waitFor(d);
}

}  // namespace act
