#include "board/device_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/system_error.h"
#include "platform/workdir_files.h"

namespace act {

namespace {

// Held over every read, write, removal and existence test of the device info file.
Mutex fileMutex;

bool existsLocked() ACT_REQUIRES(fileMutex) {
  struct stat st {};
  return stat(kDeviceInfoFile, &st) == 0 || errno != ENOENT;
}

}  // namespace

Status readDeviceInfoFile(std::string* text) {
  MutexLock lock(fileMutex);
  if (!existsLocked()) return Status::NotFound(std::string(kDeviceInfoFile) + " not found");
  Status s = readWholeFile(kDeviceInfoFile, text);
  if (!s.ok()) {
    logln(LogLevel::error, "DeviceInfo: Error reading file:", s);
    return s;
  }
  logln(LogLevel::debug, "DeviceInfo File content:");
  logln(LogLevel::debug, *text);
  return Status::OK();
}

void deleteDeviceInfoFile() {
  MutexLock lock(fileMutex);
  if (!existsLocked()) return;
  if (unlink(kDeviceInfoFile) != 0) {
    logln(LogLevel::error, "Error deleting file:", systemError("remove", kDeviceInfoFile, errno));
    return;
  }
  logf(LogLevel::debug, "File %s deleted successfully.\n", kDeviceInfoFile);
}

void writeDeviceInfoFile(const std::string& text) {
  MutexLock lock(fileMutex);
  Status s = writeFileAtomically(kDeviceInfoFile, text, 0644);
  if (!s.ok()) {
    logln(LogLevel::error, "DeviceInfo: Error writing to file:", s);
    return;
  }
  logln(LogLevel::debug, "Device Info written successfully");
}

}  // namespace act
