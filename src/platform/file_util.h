// Whole-file reads and crash-safe whole-file writes.
//
// A file is replaced through a temporary file beside it, named
// "<name>.tmp-<pid>-<n>", and a rename: a crash or a power cut leaves the old
// file or the new one, and at worst a temporary file, which the next start-up
// removes (removeLeftoverTempFiles). Stateless but for a process-wide counter
// of temporary names; safe for concurrent use.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/status.h"

namespace act {

// Reads the whole file into *out. Returns the open or read error, e.g.
// "open config.json: no such file or directory".
Status readWholeFile(const std::string& path, std::string* out);

// The time path's content last changed, as "YYYY-MM-DD HH:MM UTC"; empty when
// path cannot be examined.
std::string modifiedTimeText(const std::string& path);
// The same time as a time point; none when path cannot be examined.
std::optional<std::chrono::system_clock::time_point> modifiedTime(const std::string& path);

// Sets the time path's content last changed to now (a download that brought
// the same content again). Returns the error.
Status markChangedNow(const std::string& path);

// The file that path finally names: path itself when it is no symbolic link,
// else the end of its chain of links (which need not exist yet). Links that
// loop, or more than 40 in a row, leave the last one reached.
std::string followLinks(const std::string& path);

// Replaces the file that path names with text (through a temporary file in the
// same folder and a rename). A symbolic link stays a link: its target is
// replaced, in the target's folder (links that loop are an error). An
// existing file keeps its permission bits; a new one gets mode (before umask).
Status writeFileAtomically(const std::string& path, const std::string& text, mode_t mode = 0666);

// Removes the temporary files that replacements killed half-way left in the
// folders where the given files are replaced (the folder of each file's link
// target, see followLinks), and in each of extraFolders. Only names of the
// service's own pattern, only regular files, and only those of processes that
// no longer run. Returns the paths removed.
std::vector<std::string> removeLeftoverTempFiles(const std::vector<std::string>& files,
                                                 const std::vector<std::string>& extraFolders = {});

// The folder that holds path ("." for a bare name).
std::string folderOf(const std::string& path);

// Flushes folder's entries (a rename or a new name in it) to the disk.
// Returns the open or sync error.
Status syncFolder(const std::string& folder);

// A new file that replaces path once committed: written into a temporary file
// beside path, which commit() renames over path itself (a link at path is
// replaced, not followed). Dropped uncommitted, the temporary file is removed.
// One object per thread.
class FileReplacement {
 public:
  explicit FileReplacement(std::string path) : path_(std::move(path)) {}
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary file with the bits of the file at path when there
  // is one, else with mode (before umask). Returns the open error.
  Status open(mode_t mode);
  // Appends data. Returns the write error.
  Status append(std::string_view data);
  // Closes the temporary file, first flushing it to the disk when sync (a
  // file that only stands in for a moment need not wait for the disk).
  // Returns the error.
  Status finish(bool sync = true);
  // finish(sync), then renames the temporary file over path and, when sync,
  // flushes path's folder. Returns the error; when the rename failed the
  // temporary file is then removed (a failed folder flush leaves the new file
  // in place, perhaps not yet on the disk).
  Status commit(bool sync = true);

  const std::string& path() const { return path_; }
  const std::string& tempPath() const { return temp_; }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace act
