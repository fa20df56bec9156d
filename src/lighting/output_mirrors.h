// The board's outputs as it last reported them in status lines ("led1: 1").
//
// Written by the board's reader thread, read by the lighting control; each
// value is read and written whole (atomics), no common lock. All start off / 0.
#pragma once

#include <atomic>
#include <cstdint>

namespace act {

struct OutputMirrors {
  std::atomic<bool> led1On{false};
  std::atomic<bool> led1Af{false};
  std::atomic<bool> led1Mi{false};  // reported "on"/"off"
  std::atomic<bool> led2On{false};
  std::atomic<bool> ilm1On{false};
  std::atomic<bool> ilm2On{false};
  std::atomic<int64_t> led1Intensity{0};
  std::atomic<int64_t> led2Intensity{0};
  std::atomic<int64_t> ilm1Intensity{0};
  std::atomic<int64_t> ilm2Intensity{0};
};

}  // namespace act
