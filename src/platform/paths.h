// Fixed absolute locations on the device, gathered so tests can point them at a
// temporary folder. Plain data, read-only after start-up.
#pragma once

#include <string>

namespace act {

struct Paths {
  std::string serialDevicePrefix = "/dev/ttyACM";  // followed by 0..11
  std::string homeRoot = "/home/";
  std::string thermalZonePrefix = "/sys/devices/virtual/thermal/thermal_zone";  // + N + "/temp"
  std::string gpioRoot = "/sys/class/gpio";
};

}  // namespace act
