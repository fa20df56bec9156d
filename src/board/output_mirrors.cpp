/*
 * Defines the shared atomics that mirror the board's outputs; each stands alone, so reading two
 * gives no joint snapshot.
 */
#include "board/output_mirrors.h"

namespace act {

std::atomic<bool> gledsOn{false};
std::atomic<bool> gled1On{false};
std::atomic<bool> gled1Mi{false};
std::atomic<bool> gled1Af{false};
std::atomic<bool> gilm2On{false};
std::atomic<bool> gilm1On{false};
std::atomic<int64_t> gilm2Intensity{0};
std::atomic<int64_t> gilm1Intensity{0};
std::atomic<int64_t> gledsIntensity{0};
std::atomic<int64_t> gled1Intensity{0};

}  // namespace act
