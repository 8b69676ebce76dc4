// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "cli/command_line.h"
#include "cli/verb_adapters.h"
#include "cli/verb_backups.h"
#include "cli/verb_batch.h"
#include "cli/verb_device.h"
#include "cli/verb_diff.h"
#include "cli/verb_doctor.h"
#include "cli/verb_edit.h"
#include "cli/verb_package.h"
#include "cli/verb_show.h"
#include "cli/verb_update.h"

namespace servoprog::cli {

namespace {

// Each adapter turns a table entry's operands into arguments for its Run function. The operand
// indexes used match the `count` the entry declares (1 for show and inspect, 2 for decrypt and
// encrypt).
int Show(CliSession&, const Verb& verb, VerbContext& ctx) { return RunShow(verb.operands[0], ctx); }
int Decrypt(CliSession&, const Verb& verb, VerbContext& ctx) {
  return RunPackageDecrypt(verb.operands[0], verb.operands[1], ctx);
}
int Encrypt(CliSession&, const Verb& verb, VerbContext& ctx) {
  return RunPackageEncrypt(verb.operands[0], verb.operands[1], ctx);
}
int Doctor(CliSession&, const Verb&, VerbContext& ctx) { return RunDoctorVerb(ctx); }
int Inspect(CliSession&, const Verb& verb, VerbContext& ctx) { return RunPackageInspect(verb.operands[0], ctx); }

// Returns an empty string for a valid operand, otherwise the message. The whole text must parse:
// "300" passes, "300ms" fails because parsing stops at 'm', "-5" parses but fails the range, and
// "+5" fails because from_chars accepts no plus sign.
std::string CheckMilliseconds(const std::vector<std::string>& operands) {
  long ms = -1;
  const std::string& text = operands[0];
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || ptr != text.data() + text.size() || ms < 0 || ms > 86400000) {
    return "expected a whole number of milliseconds from 0 to 86400000, not '" + text + "'";
  }
  return {};
}

// Short names used in the verbs' operand_kinds lists.
constexpr ValueKind kFile = ValueKind::kFile;
constexpr ValueKind kOther = ValueKind::kOther;

// Pads `left` to the column where the summaries start.
std::string Column(std::string left, std::size_t width) {
  // With width 32, a 10-character left part is padded to 32. A left part of 32 or more characters
  // gets two spaces instead, so the summary never touches it.
  if (left.size() < width) left.resize(width, ' ');
  else left += "  ";
  return left;
}

// Builds strings such as "  -h, --help", "  --simulate[=SCENARIO.json]" for an attached value, and
// "  --sim-save FILE" for a separate one.
std::string OptionLeft(const OptionEntry& o) {
  std::string left = "  ";
  if (!o.short_name.empty()) left += std::string(o.short_name) + ", ";
  left += o.name;
  if (!o.value.empty()) left += (o.attached ? "[=" : " ") + std::string(o.value) + (o.attached ? "]" : "");
  return left;
}

}  // namespace

// Built once on first call and returned by reference, so the pointers FindOption returns stay
// valid. An option with `.global` is accepted by every verb; any other option only by the verbs
// whose `options` list names it.
const std::vector<OptionEntry>& OptionTable() {
  using V = ValueKind;
  static const std::vector<OptionEntry> table = {
      {.name = "--simulate", .value = "SCENARIO.json", .value_kind = V::kFile,
       .summary = "use the built-in emulated adapter (a scenario only as --simulate=FILE)", .global = true,
       .attached = true},
      {.name = "--sim-save", .value = "FILE", .value_kind = V::kFile,
       .summary = "write the emulator's final state as a scenario", .global = true},
      {.name = "--adapter", .value = "SERIAL|PATH", .value_kind = V::kOther, .not_empty = "the serial number or path",
       .summary = "use this adapter (needed when several are plugged in)", .global = true},
      {.name = "--record", .value = "FILE", .value_kind = V::kFile,
       .summary = "write a recording of the run, to replay with --simulate=FILE", .global = true},
      {.name = "--trace", .value = "FILE", .value_kind = V::kFile,
       .summary = "record every report exchanged with the adapter", .global = true},
      {.name = "--full-packets",
       .summary = "--record, --trace: keep the update's boot data packets whole, not their SHA-256 (with the key "
                  "exchange beside them they give away the firmware)",
       .global = true},
      {.name = "--timeout", .value = "MS", .value_kind = V::kOther,
       .number = {.low = 1, .high = 60000, .unit = "milliseconds"},
       .summary = "bound on the wait for each reply (default 1000)", .global = true},
      {.name = "--json", .summary = "print one JSON object at the end instead of text", .global = true},
      {.name = "--settings", .value = "FILE", .value_kind = V::kFile, .summary = "read settings from FILE",
       .global = true},
      {.name = "--key", .value = "HEX", .value_kind = V::kOther,
       .summary = "package key (default: settings, then the built-in one)"},
      {.name = "--key-len", .value = "16|24|32", .value_kind = V::kWords, .words = "16 24 32",
       .summary = "package key length in bytes (default 16)"},
      {.name = "--plain", .summary = "the file is a plain script, not a package"},
      {.name = "--yes", .summary = "answer Yes to the firmware confirmation question"},
      {.name = "--no", .summary = "answer No to the firmware confirmation question"},
      {.name = "--verify", .summary = "read the block back after writing and compare"},
      {.name = "--count", .value = "N", .value_kind = V::kOther, .number = {.low = 1, .high = 1000000},
       .summary = "stop after N servos (default: until Ctrl-C)"},
      {.name = "--kind", .value = "full|reduced", .value_kind = V::kWords, .words = "full reduced",
       .summary = "the module kind the file is for (default full)"},
      {.name = "--reduced", .summary = "show files in the reduced editor"},
      {.name = "--all-adapters", .summary = "run on every adapter at once, one session each"},
      {.name = "--preset", .value = "FILE", .value_kind = V::kFile,
       .summary = "CONTROL=VALUE lines to apply before any set pairs"},
      {.name = "--help", .short_name = "-h", .summary = "show this help (with a verb: that verb's help)",
       .global = true},
      {.name = "--version", .summary = "show the version", .global = true},
  };
  return table;
}

const std::vector<VerbEntry>& VerbTable() {
  // Built once; its order is the order of the usage listing. A name containing a space is a
  // multi-word verb that VerbFamily groups under its first word. "help" has no run function.
  static const std::vector<VerbEntry> table = {
      {.name = "adapters", .summary = "list every adapter: path, serial number, first-use state, servo",
       .details = "Lists each adapter found with its hidraw path, serial number, first-use state (ready, new,\n"
                  "no answer) and whether a servo answers. Nothing is written to an adapter.\n"
                  "Exit 3 when there is none. --adapter SERIAL|PATH picks one for the other verbs.",
       .example = "servoprog adapters", .run = RunAdapters},
      {.name = "info", .summary = "open the adapter and report it",
       .details = "Opens the adapter (real or emulated), runs its start-up and first-use check and reports it.\n"
                  "Exit 3 when no adapter is plugged in, 1 when it did not pass its first-use check.",
       .example = "servoprog --simulate info", .needs_adapter = true, .run = RunInfo},
      {.name = "read", .summary = "Read: identify the servo and show its parameters",
       .details = "The Read button: identifies the servo and fills the editor with its parameter block.",
       .example = "servoprog read save backup.svo", .needs_adapter = true, .run = RunRead},
      {.name = "write", .summary = "Write: send the editor's values to the servo", .options = {"--verify"},
       .details = "The Write button: re-reads the servo's block, puts the editor's values into it and writes\n"
                  "it back. The re-read block is kept as a backup first.",
       .example = "servoprog open tuned.svo write --verify", .needs_adapter = true, .run = RunWrite},
      {.name = "default", .summary = "Default: restore the servo's factory parameters",
       .details = "The Default button: asks the servo to restore its factory parameters.",
       .example = "servoprog default", .needs_adapter = true, .run = RunDefault},
      {.name = "open", .operands = "FILE.svo", .summary = "Open: load a parameter file into the editor",
       .count = 1, .operand_kinds = {kFile},
       .details = "FILE.svo  the parameter file; its first 95 bytes are loaded into the editor.",
       .example = "servoprog open tuned.svo write", .needs_adapter = true, .run = RunOpen},
      {.name = "save", .operands = "FILE.svo", .summary = "Save: write the editor's parameters to a file",
       .count = 1, .operand_kinds = {kFile},
       .details = "FILE.svo  the file to write; it is replaced only when the whole block was written.",
       .example = "servoprog read save backup.svo", .needs_adapter = true, .writes_operand = 0,
       .rewrites_input = true, .run = RunSave},
      {.name = "set", .operands = "CONTROL=VALUE...", .summary = "move editor controls as a user would",
       .kind = OperandKind::kPairs, .count = 1,
       .details = "CONTROL=VALUE  a control by its name (angle, neutral, narrow-band, ...) or its id\n"
                  "               (rztrAngle, ...); track bars and spin boxes take a number, check boxes\n"
                  "               0 or 1, lost-ppm an index 0 to 2. The controls' handlers run as in the\n"
                  "               window. The names are listed in servoprog(1).",
       .example = "servoprog read set angle=120 soft-start=1 write", .needs_adapter = true, .run = RunSet},
      {.name = "update", .operands = "PKG", .summary = "replace the servo's firmware with a package (--yes/--no)",
       .count = 1, .operand_kinds = {kFile}, .options = {"--key", "--yes", "--no"},
       .details = "PKG  the encrypted firmware package; it is checked before anything is sent.\n"
                  "Without --yes or --no the question is asked on a terminal and answered No otherwise.",
       .example = "servoprog update firmware.sfw --yes", .run = RunUpdate},
      {.name = "wait", .operands = "MS", .summary = "let the servo poll run for MS milliseconds", .count = 1,
       .operand_kinds = {kOther}, .check = CheckMilliseconds,
       .details = "MS  milliseconds, 0 to 86400000; the poll ticks every 300 ms.",
       .example = "servoprog --simulate sim-unplug-servo wait 300", .needs_adapter = true, .run = RunWait},
      {.name = "sim-unplug-servo", .summary = "emulator: take the servo out of the adapter",
       .details = "Only with --simulate.", .example = "servoprog --simulate sim-unplug-servo wait 300",
       .needs_adapter = true, .needs_simulate = true, .run = RunSimUnplugServo},
      {.name = "sim-plug-servo", .summary = "emulator: put the servo back", .details = "Only with --simulate.",
       .example = "servoprog --simulate sim-unplug-servo wait 300 sim-plug-servo wait 300",
       .needs_adapter = true, .needs_simulate = true, .run = RunSimPlugServo},
      {.name = "sim-unplug-adapter", .summary = "emulator: unplug the adapter", .details = "Only with --simulate.",
       .example = "servoprog --simulate sim-unplug-adapter wait 300", .needs_adapter = true,
       .needs_simulate = true, .run = RunSimUnplugAdapter},
      {.name = "sim-plug-adapter", .summary = "emulator: plug the adapter in again",
       .details = "Only with --simulate.",
       .example = "servoprog --simulate sim-unplug-adapter wait 300 sim-plug-adapter wait 300",
       .needs_adapter = true, .needs_simulate = true, .run = RunSimPlugAdapter},
      {.name = "doctor", .summary = "check why the adapter can or cannot be used, with fixes",
       .details = "Checks the USB bus, the driver, the hidraw node, its permissions and the udev rule,\n"
                  "and prints the command that fixes each problem. Exit 0 when the adapter can be used.",
       .example = "servoprog doctor", .run = Doctor},
      {.name = "backups", .summary = "list the automatic backups, newest first",
       .details = "Lists the parameter blocks kept before a write, a default or a firmware update.",
       .example = "servoprog backups", .run = RunBackups},
      {.name = "batch update", .operands = "PKG",
       .summary = "update the firmware of each servo plugged in, one after another", .count = 1,
       .operand_kinds = {kFile}, .options = {"--key", "--yes", "--no", "--count", "--all-adapters"},
       .details = "PKG  the firmware package, checked once before anything is sent.\n"
                  "Only --yes answers the confirmation question. Ctrl-C stops between servos.",
       .example = "servoprog batch update firmware.sfw --yes --count 10", .json_lines = true, .run = RunBatchUpdate},
      {.name = "batch", .operands = "FILE.svo", .summary = "write FILE to each servo plugged in, one after another",
       .count = 1, .operand_kinds = {kFile}, .options = {"--verify", "--count", "--kind", "--all-adapters"},
       .details = "FILE.svo  the parameter file whose editor fields each servo gets.\n"
                  "One line per servo; Ctrl-C stops between servos, never in the middle of a write.",
       .example = "servoprog batch tuned.svo --verify --count 20", .json_lines = true, .run = RunBatch},
      {.name = "diff", .operands = "A B", .summary = "compare two .svo files (or the word servo)", .count = 2,
       .operand_kinds = {kFile, kFile}, .options = {"--reduced"}, .servo_word = "servo",
       .details = "A, B  parameter files, or the word servo for the block of the plugged servo.\n"
                  "Exit 0 when they are equal, 1 when they differ.",
       .example = "servoprog diff backup.svo servo", .run = RunDiff},
      {.name = "edit", .operands = "IN OUT set CONTROL=VALUE...",
       .summary = "change a .svo file offline (or with --preset FILE)", .count = 2,
       .operand_kinds = {kFile, kFile}, .options = {"--reduced", "--preset"}, .pairs_after = "set",
       .pairs_or_option = "--preset",
       .details = "IN   the parameter file to start from\n"
                  "OUT  the file to write (IN itself is fine); replaced only when complete\n"
                  "set CONTROL=VALUE...  controls to move, as for the verb set (or --preset FILE).",
       .example = "servoprog edit old.svo new.svo set angle=120 narrow-band=1", .writes_operand = 1,
       .rewrites_input = true, .run = RunEdit},
      {.name = "show", .operands = "FILE.svo", .summary = "decode a parameter file", .count = 1,
       .operand_kinds = {kFile}, .details = "FILE.svo  the parameter file; every field the editor manages is shown.",
       .example = "servoprog show saved.svo", .run = Show},
      {.name = "package decrypt", .operands = "PKG OUT", .summary = "decrypt a firmware package into its script",
       .count = 2, .operand_kinds = {kFile, kFile}, .options = {"--key", "--key-len"},
       .details = "PKG  the encrypted package\n"
                  "OUT  the plain script to write; replaced only when the whole package decrypted",
       .example = "servoprog package decrypt firmware.sfw firmware.txt", .writes_operand = 1, .run = Decrypt},
      {.name = "package encrypt", .operands = "PLAIN OUT", .summary = "make a firmware package from a script",
       .count = 2, .operand_kinds = {kFile, kFile}, .options = {"--key", "--key-len"},
       .details = "PLAIN  the plain script\n"
                  "OUT    the package to write",
       .example = "servoprog package encrypt firmware.txt firmware.sfw", .writes_operand = 1, .run = Encrypt},
      {.name = "package inspect", .operands = "PKG", .summary = "check a package (or a script with --plain)",
       .count = 1, .operand_kinds = {kFile}, .options = {"--key", "--key-len", "--plain"},
       .details = "PKG  the package (or, with --plain, the script); it is checked in memory and every\n"
                  "     line that would stop an update is listed.",
       .example = "servoprog package inspect firmware.sfw", .run = Inspect},
      {.name = "help", .operands = "[VERB]", .summary = "show the help of a verb", .kind = OperandKind::kHelp,
       .details = "VERB  the verb to explain; without one, the usage.", .example = "servoprog help update"},
  };
  return table;
}

// Compares whole names, so a multi-word verb must be looked up with its space ("batch update").
// Returns a pointer into the static table, or nullptr.
const VerbEntry* FindVerb(std::string_view name) {
  const auto& table = VerbTable();
  auto it = std::find_if(table.begin(), table.end(), [&](const VerbEntry& v) { return v.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// For "package" this collects the decrypt, encrypt and inspect entries. For "batch" it collects
// "batch update" but not "batch" itself, because the name must be longer than `first` and have a
// space right after it.
std::vector<const VerbEntry*> VerbFamily(std::string_view first) {
  std::vector<const VerbEntry*> family;
  for (const VerbEntry& v : VerbTable()) {
    if (v.name.size() > first.size() && v.name.starts_with(first) && v.name[first.size()] == ' ') family.push_back(&v);
  }
  return family;
}

// Matches the long name or the short one. The empty check stops an empty query from matching every
// option that has no short name.
const OptionEntry* FindOption(std::string_view name) {
  const auto& table = OptionTable();
  auto it = std::find_if(table.begin(), table.end(), [&](const OptionEntry& o) {
    return o.name == name || (!o.short_name.empty() && o.short_name == name);
  });
  return it == table.end() ? nullptr : &*it;
}

// {"16", "24", "32"} with "or" gives "16, 24 or 32", and two items give "full or reduced". A
// single item stands alone, and an empty list gives "".
std::string ListOf(const std::vector<std::string_view>& items, std::string_view last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " " + std::string(last) + " " : ", ";
    text += items[i];
  }
  return text;
}

// Splits the space-separated words string: "16 24 32" gives three words, and an empty string gives
// none.
std::vector<std::string_view> OptionWords(const OptionEntry& option) {
  std::vector<std::string_view> words;
  for (std::string_view rest = option.words; !rest.empty();) {
    const std::size_t blank = rest.find(' ');
    words.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return words;
}

// Returns an empty string when the value is accepted, otherwise the message. An empty value that
// is not a file and has no not_empty text goes on to the word and number checks, which then reject
// it.
std::string CheckOptionValue(const OptionEntry& option, std::string_view value) {
  if (value.empty()) {
    if (option.value_kind == ValueKind::kFile) return "the file name is empty";
    if (!option.not_empty.empty()) return std::string(option.not_empty) + " is empty";
  }
  // The value must equal one of the listed words exactly; for --kind, "Full" fails with "expected
  // full or reduced".
  if (option.value_kind == ValueKind::kWords) {
    const std::vector<std::string_view> words = OptionWords(option);
    if (std::find(words.begin(), words.end(), value) == words.end()) return "expected " + ListOf(words, "or");
  }
  // A non-zero high marks a numeric option. For example, "--timeout 0" gives "expected a whole
  // number of milliseconds from 1 to 60000", and --count, which has no unit, gives "expected a
  // whole number from 1 to 1000000".
  if (const WholeNumber& range = option.number; range.high != 0) {
    long n = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || ptr != value.data() + value.size() || n < range.low || n > range.high) {
      return "expected a whole number " + (range.unit.empty() ? std::string() : "of " + std::string(range.unit) + " ") +
             "from " + std::to_string(range.low) + " to " + std::to_string(range.high);
    }
  }
  return {};
}

// A global option is accepted by every verb; any other only when the verb lists its long name.
bool VerbTakes(const VerbEntry& verb, const OptionEntry& option) {
  return option.global || std::find(verb.options.begin(), verb.options.end(), option.name) != verb.options.end();
}

std::string VerbUsage() {
  std::string text;
  for (const VerbEntry& v : VerbTable()) {
    std::string left = "  " + std::string(v.name);
    if (!v.operands.empty()) left += " " + std::string(v.operands);
    // The verb and its operands fill the left column, with the summary starting at column 32.
    text += Column(left, 32) + std::string(v.summary) + "\n";
  }
  return text;
}

// Global options are listed with their summary alone. Every other option's summary is prefixed
// with the verbs that accept it.
std::string OptionUsage() {
  std::string text;
  for (const OptionEntry& o : OptionTable()) {
    std::string summary(o.summary);
    if (!o.global) {
      // Which verbs read it, from the verbs' own lists; "package" when all
      // three package verbs do.
      std::string verbs;
      std::vector<std::string> named;
      for (const VerbEntry& v : VerbTable()) {
        if (!VerbTakes(v, o)) continue;
        std::string name(v.name);
        // The verb's first word, which is the whole name for a single-word verb.
        const std::string first = name.substr(0, name.find(' '));
        // A multi-word verb collapses to its first word when every verb starting with that word
        // takes the option. --key gives "update, batch update, package", --key-len gives "package"
        // and --plain gives "package inspect". The "batch" family is never collapsed, because
        // "batch" is also a verb of its own with other options.
        if (first != name && first != "batch") {
          const bool all = std::all_of(VerbTable().begin(), VerbTable().end(), [&](const VerbEntry& w) {
            return !w.name.starts_with(first + " ") || VerbTakes(w, o);
          });
          if (all) name = first;
        }
        // Skips a name already listed, such as "package" from the second and third package verbs.
        if (std::find(named.begin(), named.end(), name) != named.end()) continue;
        named.push_back(name);
        verbs += (verbs.empty() ? "" : ", ") + name;
      }
      summary = verbs + ": " + summary;
    }
    text += Column(OptionLeft(o), 32) + summary + "\n";
  }
  return text;
}

// For update, the first line is "Usage: servoprog [OPTIONS] update PKG [--key HEX] [--yes]
// [--no]".
std::string VerbHelp(const VerbEntry& verb) {
  std::string text = "Usage: servoprog [OPTIONS] " + std::string(verb.name);
  if (!verb.operands.empty()) text += " " + std::string(verb.operands);
  for (std::string_view o : verb.options) {
    const OptionEntry* option = FindOption(o);
    if (option && !option->value.empty()) text += " [" + std::string(o) + " " + std::string(option->value) + "]";
    else text += " [" + std::string(o) + "]";
  }
  std::string summary(verb.summary);
  // The summary becomes a sentence: "decode a parameter file" becomes "Decode a parameter file.".
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  text += "\n\n" + summary + ".\n";
  if (!verb.details.empty()) text += std::string(verb.details) + "\n";
  if (!verb.options.empty()) {
    text += "\nOptions of " + std::string(verb.name) + ":\n";
    for (std::string_view o : verb.options) {
      // An option name missing from OptionTable still appears in brackets on the usage line but
      // gets no line here.
      if (const OptionEntry* option = FindOption(o)) {
        text += Column(OptionLeft(*option), 32) + std::string(option->summary) + "\n";
      }
    }
  }
  text += "\nThe options every verb takes (--simulate, --json, --timeout, ...): servoprog --help.\n";
  if (!verb.example.empty()) text += "\nExample:\n  " + std::string(verb.example) + "\n";
  return text;
}

// Returns the candidate closest to `word`, or an empty view when none is close enough or there are
// no candidates.
std::string_view ClosestMatch(std::string_view word, const std::vector<std::string_view>& candidates) {
  // Optimal string alignment distance: a swap of two neighbours counts once.
  const auto distance = [](std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 cost one edit per character.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        // Two neighbouring letters written in swapped order cost one edit, so "udpate" is 1 away
        // from "update".
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  std::string_view best;
  std::size_t best_distance = 0;
  for (std::string_view c : candidates) {
    // A word that starts a candidate is a name cut short ("inf" for "info").
    std::size_t dist = word.size() >= 3 && c.starts_with(word) ? 1 : distance(word, c);
    // The first candidate is always taken, and only a strictly smaller distance replaces it, so
    // ties keep the earlier candidate in list order.
    if (best.empty() || dist < best_distance) {
      best = c;
      best_distance = dist;
    }
  }
  // Close enough: at most a third of the word's letters wrong, and never more than 2.
  const std::size_t allowed = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 3));
  return best_distance <= allowed ? best : std::string_view{};
}

}  // namespace servoprog::cli
