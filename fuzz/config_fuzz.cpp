// config.json as read at start-up.
#include "app/config.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  act::Config c;
  act::parseConfig(act::fuzz::text(data, size), &c);
  return 0;
}
