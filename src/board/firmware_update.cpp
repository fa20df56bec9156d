#include "board/firmware_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <re2/re2.h>

#include "board/board.h"
#include "platform/command_limits.h"
#include "platform/env.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/system_error.h"
#include "platform/workdir_files.h"

namespace act {
namespace {

// part must not be empty, or the loop would never end. The search resumes at the cut, so text
// joined across it is not matched again: removing "ab" from "aabb" leaves "ab".
void removeAll(std::string& text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// Copies all of in to out. Returns the count copied and the first error.
Status copyDescriptor(int in, int out, const std::string& source, const std::string& destination,
                      int64_t* copied) {
  char buf[65536];
  *copied = 0;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    // A signal interrupted the call before any byte was transferred, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("read", source, errno);
    if (n == 0) return Status::OK();
    // write may take fewer bytes than offered: if it takes 4096 of 65536, the next call starts at
    // buf + 4096.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return systemError("write", destination, errno);
      done += w;
      *copied += w;
    }
  }
}

// Held by the update that runs: there is one work folder and one board.
Mutex updateMutex;

// Recreates the work folder and stores the upload in it as name. Returns the
// stored path, or the error.
Status storeUpload(const std::string& uploadPath, const std::string& name, std::string* stored) {
  std::error_code ec;
  std::filesystem::remove_all(kFirmwareWorkDir, ec);
  if (ec) return Status::IoError("remove " + std::string(kFirmwareWorkDir) + ": " + ec.message());
  if (mkdir(kFirmwareWorkDir, 0700) != 0) return systemError("mkdir", kFirmwareWorkDir, errno);
  *stored = std::string(kFirmwareWorkDir) + "/" + name;
  int64_t copied = 0;
  return copyFile(uploadPath, *stored, &copied);
}

}  // namespace

Status CheckDruv6FileName(const std::string& name) {
  static const RE2 pattern(kFirmwareNamePattern, RE2::Quiet);
  if (!pattern.ok()) {
    logf("'%s' check failed\n", name);
  } else if (RE2::PartialMatch(name, pattern)) {
    logf("'%s' is a valid firmware file\n", name);
    return Status::OK();
  } else {
    logf("'%s' is not a valid firmware file\n", name);
  }
  return Status::InvalidInput(name + " doesn't have a valid firmware file name");
}

Status CheckDruv6File(const std::string& path, const std::string& name) {
  std::string content;
  std::string version = name;
  removeAll(version, "DRUV6_V");
  removeAll(version, ".bin");
  if (Status s = readWholeFile(path, &content); !s.ok()) {
    logln(LogLevel::warning, "Check of file failed - cannot open file", s);
  } else if (content.find("DRUV6") == std::string::npos) {
    logln(LogLevel::warning, "Check of file failed - DRUV6 string not found in the file");
  } else if (content.find(version) == std::string::npos) {
    logln(LogLevel::warning, "Check of file failed - version string not found in the file");
  } else {
    return Status::OK();
  }
  return Status::InvalidInput("Is not a valid firmware file");
}

Status copyFile(const std::string& source, const std::string& destination, int64_t* copied) {
  *copied = 0;
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) return systemError("stat", source, errno);
  if (!S_ISREG(st.st_mode)) return Status::InvalidInput(source + " is not a regular file");
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return systemError("open", source, errno);
  int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    Status s = systemError("open", destination, errno);
    close(in);
    return s;
  }
  Status s = copyDescriptor(in, out, source, destination, copied);
  close(in);
  if (close(out) != 0 && s.ok()) s = systemError("close", destination, errno);
  return s;
}

bool firmwareUpdateRunning() {
  if (!updateMutex.tryLock()) return true;
  updateMutex.unlock();
  return false;
}

namespace {

FirmwareUpdateResult updateLocked(Board& board, const std::string& uploadPath, const std::string& name)
    ACT_REQUIRES(updateMutex) {
  FirmwareUpdateResult result;
  if (Status s = CheckDruv6FileName(name); !s.ok()) {
    result.err = s.message();
    return result;
  }
  std::string stored;
  if (Status s = storeUpload(uploadPath, name, &stored); !s.ok()) {
    logln(LogLevel::error, "OnDruv6UpdateFirmware failed on create file: ", s);
    result.err = s.message();
    return result;
  }
  if (Status s = CheckDruv6File(stored, name); !s.ok()) {
    result.err = s.message();
    return result;
  }

  logln("File checked successfully");
  const BoardLease lease = board.take("the firmware update");  // given back whatever the script does
  int64_t copied = 0;
  copyFile(kFlashScript, kFlashScriptCopy, &copied);
  env().commands->runShell(std::string("sudo chmod +x ") + kFlashScriptCopy, command_limits::kFileMode);
  CommandOutput output;
  Status s = env().commands->run({"sudo", kFlashScriptCopy, stored}, command_limits::kFirmwareFlash, &output);
  if (s.ok()) {
    result.out = output.out;
    result.err = output.err;
  } else {
    logln(LogLevel::error, "Error, when update firmware:", s);
    // "/n", not a line feed: the reply has always joined the two so.
    result.err = output.err + "/n" + s.message();
  }
  return result;
}

}  // namespace

Status updateDruv6Firmware(Board& board, const std::string& uploadPath, const std::string& name,
                           FirmwareUpdateResult* result) {
  if (!updateMutex.tryLock()) return Status::Unavailable(kFirmwareUpdateRunning);
  *result = updateLocked(board, uploadPath, name);
  updateMutex.unlock();
  return Status::OK();
}

}  // namespace act
