#include "platform/secret_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

#include "platform/file_util.h"
#include "platform/system_error.h"

namespace act {
namespace {

constexpr size_t kSecretBytes = 32;

bool isSecret(const std::string& text) {
  return text.size() == 2 * kSecretBytes &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

Status readPrivateFile(const std::string& path, std::string* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return systemError("open", path, errno, ReasonCase::lowerFirst);
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Status::InvalidInput(path + " can be read by other users (mode " + mode + "): chmod 600 it");
  }
  return readWholeFile(path, out);
}

Status loadOrCreateSecret(const std::string& path, std::string* out) {
  std::string text;
  Status read = readPrivateFile(path, &text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (read.ok() && isSecret(text)) {
    *out = text;
    return read;
  }
  unsigned char bytes[kSecretBytes];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) return systemError("getrandom", errno);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char b : bytes) secret.append({kHex[b >> 4], kHex[b & 15]});
  // A file readable by others is replaced with one that is not.
  ::unlink(path.c_str());
  if (Status s = writeFileAtomically(path, secret + "\n", 0600); !s.ok()) return s;
  *out = secret;
  return Status::OK();
}

}  // namespace act
