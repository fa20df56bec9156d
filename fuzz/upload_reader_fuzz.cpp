// The streaming multipart reader of the firmware upload: the input's first
// line is the Content-Type, the rest the body. Its first byte picks the size
// of the pieces the body arrives in and the cap. Reading in pieces must store
// what reading whole stores, nothing over the cap is kept (and a body within
// it is never over it), and every temporary file is gone with its reader.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "platform/file_util.h"
#include "service/upload_reader.h"

namespace fs = std::filesystem;

namespace {

struct Stored {
  bool whole = false;
  bool overCap = false;
  std::vector<std::string> parts;  // field, file name and content of each file
  bool operator==(const Stored&) const = default;
};

Stored read(std::string_view contentType, std::string_view body, size_t step, uint64_t cap) {
  act::UploadReader reader(contentType, cap, "firmware");
  for (size_t at = 0; at < body.size(); at += step) reader.feed(body.substr(at, step));
  Stored out;
  out.whole = reader.finish();
  out.overCap = reader.overCap();
  uint64_t storedBytes = 0;
  for (const auto& file : reader.files()) {
    std::string content;
    if (!file.path.empty()) FUZZ_CHECK(act::readWholeFile(file.path, &content).ok());
    storedBytes += content.size();
    FUZZ_CHECK(file.path.empty() != file.error.empty());
    out.parts.push_back(file.field + '\0' + file.filename + '\0' + content);
  }
  FUZZ_CHECK(!out.overCap || out.parts.empty());
  FUZZ_CHECK(out.whole || out.parts.empty());
  // The files' content is part of the body: a body within the cap is never over it.
  FUZZ_CHECK(storedBytes <= cap && (body.size() > cap || !out.overCap));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path tmp = [] {
    fs::path p = fs::path(act::fuzz::workdir()) / "tmp";
    fs::create_directory(p);
    setenv("TMPDIR", p.c_str(), 1);
    return p;
  }();
  if (size == 0) return 0;
  const std::string_view input = act::fuzz::text(data + 1, size - 1);
  const size_t eol = input.find('\n');
  const std::string_view contentType = input.substr(0, eol);
  const std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  const size_t step = 1 + data[0] % 13;
  const uint64_t cap = data[0] & 0x80 ? 64 : uint64_t{64} << 20;
  FUZZ_CHECK(read(contentType, body, body.size() + 1, cap) == read(contentType, body, step, cap));
  FUZZ_CHECK(fs::is_empty(tmp));
  return 0;
}
