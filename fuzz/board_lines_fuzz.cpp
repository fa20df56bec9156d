// Lines from the I/O board as the board's reader classifies them: events and
// tags become requests to the camera application, which must be well-formed
// URLs whatever the line held; the rest updates the mirrors.
#include <algorithm>
#include <cctype>
#include <memory>

#include "board/board_lines.h"
#include "board/event_forwarding.h"
#include "board/line_text.h"
#include "fuzz/support.h"
#include "lighting/output_mirrors.h"
#include "service/http.h"

namespace {

// Letters, digits, "-_.~", the "+" of a blank, "%XX" escapes and the separators.
bool queryText(std::string_view q) {
  for (size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    if (std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_.~+=&").find(c) != std::string_view::npos)
      continue;
    if (c != '%' || i + 2 >= q.size() || !std::isxdigit(static_cast<unsigned char>(q[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(q[i + 2])))
      return false;
  }
  return true;
}

void checkRequest(const std::string& url) {
  const size_t q = url.find('?');
  FUZZ_CHECK(q != std::string::npos);
  const std::string base = url.substr(0, q);
  FUZZ_CHECK(base == act::kTriggerUrl || base == act::kTagUrl);
  FUZZ_CHECK(queryText(std::string_view(url).substr(q + 1)));
  for (const auto& [key, value] : act::parseQuery(std::string_view(url).substr(q + 1))) {
    FUZZ_CHECK(!act::hasControlChar(value));
    if (key == "tag") FUZZ_CHECK(!value.starts_with('#') && !value.ends_with('#'));
  }
}

void checkPart(const std::string& part) {
  FUZZ_CHECK(!act::hasControlChar(part));
  FUZZ_CHECK(act::trimSpaces(part) == part);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  act::fuzz::InWorkdir here;  // the illuminator's device info file
  const std::string_view input = act::fuzz::text(data, size);
  act::OutputMirrors mirrors;
  act::DeviceInfoState deviceInfo;
  auto forwarder = std::make_unique<act::EventForwarder>();
  for (size_t start = 0; start < input.size();) {
    const size_t end = std::min(input.find('\n', start), input.size() - 1) + 1;
    const std::string line(input.substr(start, end - start));
    start = end;
    std::string head, value;
    act::getCommandFromDruv(line, ':', &head);
    act::prepareStringFromDruv(line, ':', &value);
    checkPart(head);
    checkPart(value);
    act::handleDruv6Line(line, act::fuzz::clock().now(), mirrors, deviceInfo, *forwarder);
  }
  forwarder.reset();  // sends what is queued
  for (const auto& url : act::fuzz::takeRequestedUrls()) checkRequest(url);
  return 0;
}
