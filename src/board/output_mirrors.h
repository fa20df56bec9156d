// The board's outputs as it last reported them in status lines.
//
// Written by the board task's reader loop, read by the lighting control; each
// value is read and written whole (atomics), no common lock. All start off / 0.
#pragma once

#include <atomic>
#include <cstdint>

namespace act {

extern std::atomic<bool> gledsOn;         // led2
extern std::atomic<bool> gled1On;         // led1
extern std::atomic<bool> gled1Mi;         // led1_mi ("on")
extern std::atomic<bool> gled1Af;         // led1_af
extern std::atomic<bool> gilm2On;         // ilm2
extern std::atomic<bool> gilm1On;         // ilm1
extern std::atomic<int64_t> gilm2Intensity;  // ilm2_int
extern std::atomic<int64_t> gilm1Intensity;  // ilm1_int
extern std::atomic<int64_t> gledsIntensity;  // led2_int
extern std::atomic<int64_t> gled1Intensity;  // led1_int

}  // namespace act
