// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of the command line's verbs and options. The parser registers
// the options from it and checks each verb's operands and options against it;
// the usage text and each verb's help are printed from it; the runner
// dispatches through it. The bash completion and the man page are checked
// against it by a test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace servoprog::cli {

class CliSession;
struct Verb;
struct VerbContext;

using VerbRun = int (*)(CliSession& session, const Verb& verb, VerbContext& ctx);
// Checks a verb's operands beyond their count; empty when they are fine,
// otherwise what is wrong (the parser adds the verb's name).
using OperandCheck = std::string (*)(const std::vector<std::string>& operands);

enum class OperandKind {
  kFixed,  // exactly `count` operands
  kPairs,  // one or more CONTROL=VALUE words (every following word with a '=')
  kHelp,   // help [VERB]: the rest of the line names a verb
};

// What an operand or an option's value is, for completion.
enum class ValueKind {
  kNone,   // a flag: no value
  kFile,   // a file name
  kWords,  // one of `words`
  kOther,  // a number, a key: nothing to offer
};

// A value that is a whole number from `low` to `high`; high == 0: none.
struct WholeNumber {
  long low = 0;
  long high = 0;
  std::string_view unit = {};  // "milliseconds": what the number counts, for the error
};

struct OptionEntry {
  std::string_view name = {};        // "--count"
  std::string_view short_name = {};  // "-h", or empty
  std::string_view value = {};       // "N" as the usage shows it; empty for a flag
  ValueKind value_kind = ValueKind::kNone;
  std::string_view words = {};       // kWords: the values, blank-separated; no other is taken
  WholeNumber number = {};           // a number's range; a value outside it is refused
  // What an empty value lacks ("the serial number or path"), for an option
  // whose value may not be empty; a file name (kFile) may never be.
  std::string_view not_empty = {};
  std::string_view summary = {};     // one line for the usage
  // Taken on every line, with or without verbs (session, output and settings
  // options). Any other option belongs to the verbs that list it.
  bool global = false;
  // The value is given only as NAME=VALUE, and may be left out (--simulate).
  bool attached = false;
};

struct VerbEntry {
  std::string_view name = {};      // "read", "package decrypt"
  std::string_view operands = {};  // as the usage shows them: "FILE.svo"
  std::string_view summary = {};   // one line for the usage
  OperandKind kind = OperandKind::kFixed;
  std::size_t count = 0;
  // kFixed: one completion kind per operand.
  std::vector<ValueKind> operand_kinds = {};
  // Options other than the global ones that this verb reads.
  std::vector<std::string_view> options = {};
  // After the fixed operands, this word may bring CONTROL=VALUE pairs ("set"
  // for edit); unless `pairs_or_option` is given, they are required.
  std::string_view pairs_after = {};
  std::string_view pairs_or_option = {};
  // An operand that is this word stands for the plugged servo, which needs the adapter.
  std::string_view servo_word = {};
  OperandCheck check = nullptr;
  std::string_view details = {};  // the operands and what the verb does, for its help
  std::string_view example = {};  // one command line, for its help
  bool needs_adapter = false;     // the session is opened before the verb runs
  bool needs_simulate = false;    // only with --simulate (emulator verbs)
  // Under --json it prints a JSON line per item as it goes, so the final
  // document is one more line rather than an indented object.
  bool json_lines = false;
  // The operand that names the file the verb writes; -1: it writes none.
  // No other file of the run may be it (checked before the run starts);
  // with `rewrites_input` it may be a file a verb's operand reads (a
  // parameter file, read whole before anything is written: edit IN IN).
  int writes_operand = -1;
  bool rewrites_input = false;
  VerbRun run = nullptr;
};

const std::vector<VerbEntry>& VerbTable();
const std::vector<OptionEntry>& OptionTable();
// nullptr when no verb has that name.
const VerbEntry* FindVerb(std::string_view name);
// The verbs named by two words whose first word is `first` ("package").
std::vector<const VerbEntry*> VerbFamily(std::string_view first);
// nullptr when no option has that name ("--count" or "-h").
const OptionEntry* FindOption(std::string_view name);
// "a, b or c" with `last` "or"; "a, b and c" with "and".
std::string ListOf(const std::vector<std::string_view>& items, std::string_view last);
// A kWords option's values ("16", "24", "32").
std::vector<std::string_view> OptionWords(const OptionEntry& option);
// Whether `value` is one `option` takes by its table entry: empty when it is,
// otherwise what is wrong ("expected 16, 24 or 32"; the caller names the option).
std::string CheckOptionValue(const OptionEntry& option, std::string_view value);
// Whether `verb` takes `option` (global options are taken by every verb).
bool VerbTakes(const VerbEntry& verb, const OptionEntry& option);

// The verb lines and the option lines of the usage text.
std::string VerbUsage();
std::string OptionUsage();
// `servoprog help VERB`: operands, the options it takes, an example.
std::string VerbHelp(const VerbEntry& verb);

// The closest of `candidates` to a mistyped `word`, or empty when none is
// close enough to be what was meant.
std::string_view ClosestMatch(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace servoprog::cli
