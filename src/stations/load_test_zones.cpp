/*
 * Turns a zone's sysfs value from thousandths of a degree into °C and shows it through the JSON
 * writer, logging what could not be read or parsed.
 */
#include "stations/load_test_zones.h"

#include <cstdint>

#include "json/writer.h"
#include "platform/env.h"
#include "platform/log.h"
#include "stations/decimal_text.h"

namespace act {

std::string zonePath(int zone) { return env().paths.thermalZonePrefix + std::to_string(zone) + "/temp"; }

// *celsius is zeroed first, so both failure returns leave 0. A file holding 45500 gives 45.5.
Status readZone(int zone, float* celsius) {
  *celsius = 0;
  std::string text, output;
  if (Status s = readSysfsValue(zonePath(zone), &text, &output); !s.ok()) {
    logf(LogLevel::error, "Failed to start cmd: %s, %s", s, output);
    return s;
  }
  int64_t millidegrees = 0;
  if (Status s = parseDecimal(text, &millidegrees); !s.ok()) {
    logf(LogLevel::error, "Failed to get temperatures: %v", s);
    return s;
  }
  *celsius = static_cast<float>(millidegrees) / 1000.0f;
  return Status::OK();
}

std::string temperatureText(float celsius) {
  json::Writer w(json::Writer::Layout::Compact);
  w.float32(celsius);
  return w.text();
}

}  // namespace act
