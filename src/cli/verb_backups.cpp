// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_backups.h"

#include <ctime>
#include <string>

#include "app/backups.h"
#include "cli/verb_context.h"
#include "util/text.h"

namespace servoprog::cli {

using util::TerminalText;

// Lists each backup in the configured folder as a UTC time and path, on ctx.out and as the JSON
// "backups" array; it returns kExitOk even when the list is empty.
int RunBackups(CliSession&, const Verb&, VerbContext& ctx) {
  const std::string& folder = ctx.settings.backup_folder;
  nlohmann::json list = nlohmann::json::array();
  for (const BackupEntry& e : BackupStore::List(folder)) {
    // mtime_ns is in nanoseconds, and integer division drops the fraction, so 1500000000 ns
    // becomes 1 s.
    const std::time_t secs = static_cast<std::time_t>(e.mtime_ns / 1000000000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char when[32];
    // The formatted time takes 20 characters plus the terminator, which fits the 32-byte buffer.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    list.push_back({{"file", e.path}, {"time", when}, {"size", e.size}});
    ctx.out << when << "  " << TerminalText(e.path) << '\n';
  }
  // An empty list says why, so that it is not taken for a failure to look.
  if (list.empty()) {
    if (folder.empty()) ctx.out << "No backups: backups are off (no backup folder)\n";
    else ctx.out << "No backups in " << TerminalText(folder) << '\n';
  }
  ctx.result["folder"] = folder;
  ctx.result["backups"] = list;
  return kExitOk;
}

}  // namespace servoprog::cli
