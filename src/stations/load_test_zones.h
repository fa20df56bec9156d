// The three thermal zones the load test samples (AO, CPU, GPU), reading one,
// and a temperature as the replies and log lines show it. Stateless.
#pragma once

#include <array>
#include <string>

#include "platform/status.h"

namespace act {

struct ThermalZone {
  int number;       // the zone's index in the sysfs tree and in a LoadSample
  const char* key;  // of the poll reply
};
inline constexpr ThermalZone kThermalZones[] = {{0, "tempAO"}, {1, "tempCPU"}, {2, "tempGPU"}};

// One sample of the three zones in °C, AO, CPU and GPU.
using LoadSample = std::array<float, 3>;

// The zone's value file: env().paths.thermalZonePrefix, the number, "/temp".
std::string zonePath(int zone);

// A thermal zone's temperature in °C into *celsius. When it cannot be read
// or parsed, returns why (and 0), which is logged.
Status readZone(int zone, float* celsius);

// A 32-bit number in the same shortest form as the JSON replies (80, 45.5).
std::string temperatureText(float celsius);

}  // namespace act
