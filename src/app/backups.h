// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic backups of parameter blocks: every block read from a servo just
// before the program changes it (Write's re-read, the plug-in block before a
// Default or a firmware update) is kept as a .svo file in a folder of its own.
//
// Files are named "<name>_<firmware>_<YYYYMMDD-HHMMSS-mmm>[-N].svo" (UTC; the
// servo name reduced to letters, digits, '-' and '_'). Each is written to a
// temporary file and linked into place, so a backup is never partial and never
// replaces another. Past the size cap the oldest backups go. A folder that
// cannot be written warns once (through the warning hook) and never stops the
// caller.
//
// The folder may hold the user's own files too: only our backups are listed
// and pruned. A backup is a regular file of exactly one block whose name has
// the form above and whose modification time is the instant its name gives
// (set when it is written). A user's file does not have all three by accident.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "params/param_block.h"
#include "util/result.h"

namespace servoprog {

inline constexpr std::size_t kDefaultBackupMaxFiles = 2000;

// $XDG_DATA_HOME/servoprog/backups, else ~/.local/share/servoprog/backups;
// empty when neither variable is set.
std::string DefaultBackupFolder();

// Where the emulated servo's backups go when the real ones go to `folder`:
// "<folder>-emulated" (trailing slashes dropped first).
std::string EmulatedBackupFolder(const std::string& folder);

struct BackupEntry {
  std::string path;
  std::string file_name;
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
};

class BackupStore {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using Warn = std::function<void(const std::string&)>;

  // An empty folder turns backups off.
  BackupStore(std::string folder, std::size_t max_files, WallClock wall_clock = {}, Warn warn = {});

  bool Enabled() const { return !folder_.empty(); }
  const std::string& Folder() const { return folder_; }
  void SetWarn(Warn warn) { warn_ = std::move(warn); }
  // Backups are off for want of a folder: the first Keep warns with `message`.
  void SetOffWarning(std::string message) { off_warning_ = std::move(message); }

  // Keeps `block`. Returns the new file's path; nothing when backups are off
  // or the folder cannot be written (warned about once, never an error for
  // the caller).
  std::optional<std::string> Keep(const ParamBlock& block, const std::string& servo_name,
                                  const std::string& firmware);

  // The backups in `folder`, newest first; other files are not listed.
  static std::vector<BackupEntry> List(const std::string& folder);
  // Whether `file_name` has the form of a backup's name; its instant (ms since
  // the epoch, UTC) when it does.
  static std::optional<std::int64_t> NameTimeMs(const std::string& file_name);
  // The file name part for a servo name: letters, digits, '-' and '_' kept,
  // anything else '_', at most 32 characters; "servo" when nothing is left.
  static std::string SanitiseName(const std::string& name);

 private:
  // The new backup's path, or why none could be written.
  util::Result<std::string> WriteBackup(const ParamBlock& block, const std::string& servo_name,
                                        const std::string& firmware);
  void Prune(const std::string& just_written, std::chrono::system_clock::time_point now);
  void WarnOnce(const std::string& message);

  std::string folder_;
  std::size_t max_files_;
  WallClock wall_clock_;
  Warn warn_;
  bool warned_ = false;
  std::string off_warning_;
  bool warned_dates_ = false;
  // Backups in the folder as this run counts them; unknown until first listed.
  std::optional<std::size_t> known_files_;
};

}  // namespace servoprog
