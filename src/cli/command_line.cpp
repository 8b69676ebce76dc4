// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/verb_context.h"
#include "cli/verb_table.h"
#include "util/text.h"
#include "version.h"

namespace servoprog::cli {

namespace {

constexpr const char* kUsageHead =
    "Usage: servoprog [OPTIONS]                 start the window\n"
    "       servoprog [OPTIONS] VERB... [OPTIONS]  run verbs in order, in one session\n"
    "\n"
    "Verbs:\n";

constexpr const char* kUsageOptions =
    "\n"
    "Options:\n"
    "  --simulate[=SCENARIO.json]    use the built-in emulated adapter\n"
    "  --sim-save FILE               write the emulator's final state as a scenario\n"
    "  --adapter SERIAL|PATH         use this adapter (needed when several are plugged in)\n"
    "  --all-adapters                batch: run on every adapter at once, one session each\n"
    "  --trace FILE                  record every report exchanged with the adapter\n"
    "  --record FILE                 write a recording of the run, to replay with --simulate=FILE\n"
    "  --timeout MS                  bound on the wait for each reply (default 1000)\n"
    "  --json                        print one JSON object at the end instead of text\n"
    "  --key HEX                     package key (default: settings, then the built-in one)\n"
    "  --key-len 16|24|32            package key length in bytes (default 16)\n"
    "  --plain                       package inspect: the file is a plain script\n"
    "  --verify                      write, batch: read the block back and compare\n"
    "  --count N                     batch: stop after N servos (default: until Ctrl-C)\n"
    "  --kind full|reduced           batch: the module kind the file is for (default full)\n"
    "  --reduced                     edit, diff: show files in the reduced editor\n"
    "  --preset FILE                 edit: CONTROL=VALUE lines to apply\n"
    "  --yes, --no                   update: answer the firmware confirmation question\n"
    "  --settings FILE               read settings from FILE\n"
    "  -h, --help                    show this help\n"
    "  --version                     show the version\n";

ParseOutcome UsageError(const std::string& what) {
  ParseOutcome o;
  o.exit_code = kExitUsage;
  o.err = "servoprog: " + util::TerminalText(what) + "\n\n" + Usage();
  return o;
}

// A package key is hex text. A mistyped option (--kee=HEX, --kee HEX) or a key
// typed where a verb goes must not be echoed, so no message repeats a word or
// an option value of 8 or more hex digits.
bool MayBeKey(const std::string& text) {
  if (text.size() < 8) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Redact(std::string message, const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    const auto eq = a.find('=');
    const std::string value = a.rfind("-", 0) == 0 && eq != std::string::npos ? a.substr(eq + 1) : a;
    if (!MayBeKey(value)) continue;
    for (auto at = message.find(value); at != std::string::npos; at = message.find(value, at))
      message.replace(at, value.size(), "<hidden>");
  }
  return message;
}

ParseOutcome ParseArguments(const std::vector<std::string>& args);

}  // namespace

std::string Usage() { return kUsageHead + VerbUsage() + kUsageOptions; }

ParseOutcome ParseCommandLine(const std::vector<std::string>& args) {
  ParseOutcome outcome = ParseArguments(args);
  outcome.err = Redact(std::move(outcome.err), args);
  return outcome;
}

namespace {

ParseOutcome ParseArguments(const std::vector<std::string>& args) {
  CommandLine cl;
  // --simulate takes its scenario only as --simulate=FILE, so that a verb after
  // a bare --simulate is never taken for a file name.
  std::vector<std::string> rewritten;
  for (const std::string& a : args) {
    if (a.rfind("--simulate=", 0) == 0) {
      rewritten.push_back("--scenario");
      rewritten.push_back(a.substr(std::string("--simulate=").size()));
      if (rewritten.back().empty()) return UsageError("--simulate=: the scenario file name is empty");
    } else if (a == "--adapter=") {
      // Else the parser would take the next word (a verb) for the value.
      return UsageError("--adapter: the serial number or path is empty");
    } else if (a == "--record=") {
      return UsageError("--record: the file name is empty");
    } else {
      rewritten.push_back(a);
    }
  }

  CLI::App app{"servoprog", "servoprog"};
  app.set_help_flag();  // handled below, so that help goes to stdout with our own text
  bool help = false;
  bool version = false;
  std::optional<std::string> key;
  std::optional<long> timeout_ms;
  std::optional<std::string> trace;
  std::optional<std::string> settings_file;
  std::optional<std::string> scenario;
  std::vector<std::string> words;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_flag("--simulate", cl.simulate);
  app.add_option("--scenario", scenario);
  app.add_option("--sim-save", cl.sim_save_file);
  app.add_option("--adapter", cl.adapter);
  app.add_flag("--all-adapters", cl.all_adapters);
  app.add_option("--record", cl.record_file);
  app.add_option("--trace", trace);
  app.add_option("--timeout", timeout_ms);
  app.add_flag("--json", cl.json);
  app.add_option("--key", key);
  app.add_option("--key-len", cl.key_len);
  app.add_flag("--plain", cl.plain);
  bool yes = false;
  bool no = false;
  app.add_flag("--yes", yes);
  app.add_flag("--no", no);
  app.add_option("--settings", settings_file);
  app.add_flag("--verify", cl.verify);
  std::optional<long> count;
  app.add_option("--count", count);
  app.add_flag("--reduced", cl.reduced);
  app.add_option("--kind", cl.kind);
  app.add_option("--preset", cl.preset);
  app.add_option("words", words);
  app.allow_extras(false);

  std::vector<std::string> reversed(rewritten.rbegin(), rewritten.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what());
  }

  if (help) {
    ParseOutcome o;
    o.out = Usage();
    return o;
  }
  if (version) {
    ParseOutcome o;
    o.out = std::string("servoprog V") + kVersion + "\n";
    // The licence, the way GNU tools state it under their version.
    o.out +=
        "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n";
    return o;
  }

  // An empty file name is a mistake, not "no file".
  if (trace && trace->empty()) return UsageError("--trace: the file name is empty");
  if (settings_file && settings_file->empty()) return UsageError("--settings: the file name is empty");
  if (app.count("--sim-save") > 0 && cl.sim_save_file.empty()) return UsageError("--sim-save: the file name is empty");
  if (scenario) {
    cl.simulate = true;
    cl.scenario_file = *scenario;
  }
  if (!cl.sim_save_file.empty() && !cl.simulate) return UsageError("--sim-save needs --simulate");
  if (app.count("--adapter") > 0 && cl.adapter.empty()) return UsageError("--adapter: the serial number or path is empty");
  if (cl.all_adapters && !cl.adapter.empty()) return UsageError("--all-adapters and --adapter: give one, not both");
  if (cl.all_adapters && !cl.sim_save_file.empty()) return UsageError("--sim-save: not with --all-adapters");
  if (app.count("--record") > 0 && cl.record_file.empty()) return UsageError("--record: the file name is empty");
  // A recording is one adapter's.
  if (cl.all_adapters && !cl.record_file.empty()) return UsageError("--record: not with --all-adapters");
  if (timeout_ms) {
    if (*timeout_ms < 1 || *timeout_ms > 60000) {
      return UsageError("--timeout: expected a whole number of milliseconds from 1 to 60000");
    }
    cl.overrides.reply_timeout = std::chrono::milliseconds(*timeout_ms);
  }
  if (count) {
    if (*count < 1 || *count > 1000000) return UsageError("--count: expected a whole number from 1 to 1000000");
    cl.count = *count;
  }
  if (cl.kind != "full" && cl.kind != "reduced") return UsageError("--kind: expected full or reduced");
  if (app.count("--preset") > 0 && cl.preset.empty()) return UsageError("--preset: the file name is empty");
  if (yes && no) return UsageError("--yes and --no: give one answer, not both");
  if (yes) cl.update_answer = true;
  if (no) cl.update_answer = false;
  cl.overrides.package_key_hex = key;
  cl.overrides.trace_file = trace;
  cl.overrides.settings_file = settings_file;
  cl.overrides.emulated = cl.simulate;

  for (std::size_t i = 0; i < words.size();) {
    const std::string& w = words[i];
    const VerbEntry* entry = nullptr;
    std::size_t name_words = 1;
    if (i + 1 < words.size()) {
      entry = FindVerb(w + " " + words[i + 1]);
      if (entry) name_words = 2;
    }
    if (!entry) entry = FindVerb(w);
    if (!entry) {
      if (w == "package") {
        if (i + 1 >= words.size()) return UsageError("package: expected decrypt, encrypt or inspect");
        return UsageError("package: unknown operation '" + words[i + 1] + "' (decrypt, encrypt or inspect)");
      }
      return UsageError("unknown verb '" + w + "'");
    }
    i += name_words;
    Verb verb{std::string(entry->name), {}, entry->needs_adapter, entry};
    if (entry->kind == OperandKind::kPairs) {
      while (i < words.size() && words[i].find('=') != std::string::npos) verb.operands.push_back(words[i++]);
      if (verb.operands.empty()) {
        return UsageError(std::string(entry->name) + ": expected " + std::string(entry->operands));
      }
    } else {
      if (i + entry->count > words.size()) {
        return UsageError(std::string(entry->name) + ": expected " + std::string(entry->operands));
      }
      verb.operands.assign(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + entry->count));
      i += entry->count;
    }
    // edit IN OUT set CONTROL=VALUE...: the pairs belong to edit (no adapter).
    if (verb.name == "edit" && i < words.size() && words[i] == "set") {
      ++i;
      const std::size_t before = verb.operands.size();
      while (i < words.size() && words[i].find('=') != std::string::npos) verb.operands.push_back(words[i++]);
      if (verb.operands.size() == before) return UsageError("edit: set: expected CONTROL=VALUE...");
    }
    if (verb.name == "edit" && verb.operands.size() == 2 && cl.preset.empty()) {
      return UsageError("edit: expected set CONTROL=VALUE... or --preset FILE");
    }
    // diff reads the servo when an operand is the word "servo".
    if (verb.name == "diff" && (verb.operands[0] == "servo" || verb.operands[1] == "servo")) {
      verb.needs_adapter = true;
    }
    if (entry->needs_simulate && !cl.simulate) {
      return UsageError(std::string(entry->name) + " needs --simulate");
    }
    if (verb.name == "wait") {
      long ms = -1;
      const std::string& text = verb.operands[0];
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (ec != std::errc() || ptr != text.data() + text.size() || ms < 0 || ms > 86400000) {
        return UsageError("wait: expected a whole number of milliseconds from 0 to 86400000, not '" + text + "'");
      }
    }
    cl.verbs.push_back(std::move(verb));
  }
  if (cl.all_adapters) {
    // One session per adapter: the batch verbs alone, since every other verb
    // would share a session with them.
    const bool only_batch = !cl.verbs.empty() && std::all_of(cl.verbs.begin(), cl.verbs.end(), [](const Verb& v) {
      return v.name == "batch" || v.name == "batch update";
    });
    if (!only_batch || cl.verbs.size() != 1) return UsageError("--all-adapters: only with one batch or batch update");
  }
  return ParseOutcome{cl, 0, {}, {}};
}

}  // namespace

}  // namespace servoprog::cli
