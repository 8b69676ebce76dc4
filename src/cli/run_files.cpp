// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/run_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "cli/verb_table.h"
#include "util/file_io.h"

namespace servoprog::cli {

namespace {

struct RunFile {
  std::string label;  // "--trace", "package decrypt OUT"
  std::string path;
  bool output = false;
  // An output that may replace a file a verb's operand reads.
  bool rewrites_input = false;
  bool operand = false;  // read whole before anything is written (a verb's operand, the scenario)
};

// The file a path names: the same device and inode for one that exists
// (through any link or second name), the same absolute path for one that
// does not yet.
struct FileIdentity {
  bool exists = false;
  bool device = false;  // a character device: written in place, any number of times
  dev_t dev = 0;
  ino_t ino = 0;
  std::string absolute;
};

FileIdentity Identify(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = S_ISCHR(st.st_mode);
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  const util::Result<std::string> target = util::ResolveSymlinks(path);
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(target ? *target : path, ec);
  id.absolute = ec ? std::filesystem::absolute(path, ec).lexically_normal().string() : resolved.string();
  return id;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return !a.device && a.dev == b.dev && a.ino == b.ino;
  return a.absolute == b.absolute;
}

// The operand words as the usage names them: "PKG OUT" -> PKG, OUT.
std::vector<std::string> OperandNames(const VerbEntry& entry) {
  std::vector<std::string> names;
  std::istringstream words{std::string(entry.operands)};
  for (std::string w; words >> w;) names.push_back(w);
  return names;
}

std::vector<RunFile> FilesOf(const CommandLine& cl) {
  std::vector<RunFile> files;
  const auto add = [&](std::string label, const std::string& path, bool output) {
    if (!path.empty()) files.push_back({std::move(label), path, output, false, false});
  };
  // Under --all-adapters each session writes its own trace, FILE.1, FILE.2, ...
  if (cl.overrides.trace_file && !cl.all_adapters) add("--trace", *cl.overrides.trace_file, true);
  add("--record", cl.record_file, true);
  // A bench's state may live in one file: the scenario is read whole before
  // the run, and the state replaces it atomically at the end.
  if (!cl.sim_save_file.empty()) files.push_back({"--sim-save", cl.sim_save_file, true, true, false});
  if (!cl.scenario_file.empty()) files.push_back({"--simulate", cl.scenario_file, false, false, true});
  if (cl.overrides.settings_file) add("--settings", *cl.overrides.settings_file, false);
  add("--preset", cl.preset, false);
  for (const Verb& verb : cl.verbs) {
    if (verb.entry == nullptr || verb.entry->kind != OperandKind::kFixed) continue;
    const VerbEntry& entry = *verb.entry;
    const std::vector<std::string> names = OperandNames(entry);
    for (std::size_t i = 0; i < verb.operands.size() && i < entry.operand_kinds.size(); ++i) {
      if (entry.operand_kinds[i] != ValueKind::kFile) continue;
      if (!entry.servo_word.empty() && verb.operands[i] == entry.servo_word) continue;
      const bool output = static_cast<int>(i) == entry.writes_operand;
      std::string label = verb.name + (i < names.size() ? " " + names[i] : "");
      files.push_back({std::move(label), verb.operands[i], output, output && entry.rewrites_input, true});
    }
  }
  return files;
}

}  // namespace

std::string CheckRunFiles(const CommandLine& command_line) {
  const std::vector<RunFile> files = FilesOf(command_line);
  for (const RunFile& f : files) {
    if (!f.output) continue;
    if (const util::Status fits = util::CheckOutputPath(f.path); !fits)
      return f.label + ": cannot create '" + f.path + "': " + fits.message();
  }
  std::vector<FileIdentity> ids;
  ids.reserve(files.size());
  for (const RunFile& f : files) ids.push_back(Identify(f.path));
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      const RunFile& a = files[i];
      const RunFile& b = files[j];
      if (!a.output && !b.output) continue;  // two inputs may well be one file
      if (!SameFile(ids[i], ids[j])) continue;
      const RunFile& out = a.output ? a : b;
      const RunFile& other = a.output ? b : a;
      if (!other.output && other.operand && out.rewrites_input) continue;
      return a.label + " and " + b.label + " name the same file '" + b.path + "'; " +
             (other.output ? "each output needs a file of its own" : "the output would replace what " +
                                                                          other.label + " reads");
    }
  }
  return {};
}

}  // namespace servoprog::cli
