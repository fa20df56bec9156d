// A camera module's name=value reply, with the names the product check asks for.
#include <algorithm>

#include "check/camera_probe.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> kNames = {"SYF_STR0", "SYF_STR6", "SYS_VER"};
  const act::CameraValues values = act::parseCameraReply(act::fuzz::text(data, size), kNames);
  for (const auto& [name, value] : values) {
    FUZZ_CHECK(std::find(kNames.begin(), kNames.end(), name) != kNames.end());
    FUZZ_CHECK(value.find(' ') == std::string::npos);  // blanks are dropped
  }
  return 0;
}
