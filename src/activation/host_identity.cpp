/*
 * Names the device after its serial number, both as the system's host name and in an id file under
 * a home folder. The activation builds the name once with deviceName and passes it to setHostName
 * and then updateDeviceID; the second runs even when the first failed, and each reports its own
 * Status.
 */
#include "activation/host_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/command_limits.h"
#include "platform/env.h"
#include "platform/system_error.h"

namespace act {
namespace {

// Writes text into path, created (0666 before the umask) or truncated; the
// folder must exist. Returns the error unless the whole text was written.
Status writeDirectly(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return systemError("open", path, errno);
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int writeErr = written < 0 ? errno : EIO;  // a short write says nothing of its own
  // A failed close is reported ahead of a failed write; writeErr was taken earlier because close
  // may overwrite errno.
  if (::close(fd) != 0) return systemError("close", path, errno);
  if (written != static_cast<ssize_t>(text.size())) return systemError("write", path, writeErr);
  return Status::OK();
}

}  // namespace

std::string deviceName(const std::string& serialNumber) { return "VEL-" + serialNumber; }

Status setHostName(const std::string& hostname) {
  CommandRunner& commands = *env().commands;
  CommandOutput output;
  Status s = commands.run({"sudo", "hostnamectl", "set-hostname", hostname}, command_limits::kHostName, &output);
  s = withProgramWords(s, output.err);
  // Both restarts run even if the name was not set, and their results do not reach the returned
  // status.
  commands.runShell("sudo systemctl restart hostcontrol-rv1.service", command_limits::kServiceRestart);
  commands.runShell("sudo systemctl restart hostcontrol-rv2.service", command_limits::kServiceRestart);
  return s;
}

Status updateDeviceID(const std::string& hostname) {
  const std::filesystem::path root = env().paths.homeRoot;
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(".")) names.push_back(std::move(name));
  }
  // A folder that cannot be opened or read to its end stops here, before any file is written.
  if (ec) return systemStatus(ec.value(), "open " + root.string() + ": " + ec.message());
  // Directory order is unspecified; sorting fixes which home wins: if "a" and "b" both accept the
  // file, only "a" gets it.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // A home without morvo/discovery fails at open, so the next one is tried.
    if (writeDirectly((root / name / "morvo" / "discovery" / "device-id.cfg").string(), hostname + "\n").ok()) {
      return Status::OK();
    }
  }
  return Status::NotFound("Path not found");
}

}  // namespace act
