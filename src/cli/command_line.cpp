// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>
#include <variant>

#include <CLI/CLI.hpp>

#include "cli/verb_context.h"
#include "cli/verb_table.h"
#include "util/text.h"
#include "util/wipe.h"
#include "version.h"

namespace servoprog::cli {

namespace {

constexpr const char* kUsageHead =
    "Usage: servoprog [OPTIONS]                 start the window\n"
    "       servoprog [OPTIONS] VERB... [OPTIONS]  run verbs in order, in one session\n"
    "       servoprog help VERB                 explain one verb\n"
    "\n"
    "Verbs:\n";

// What a user who mistyped needs: one line saying what was wrong, and where to
// look. Never the whole usage.
ParseOutcome UsageError(std::string what, const std::string& pointer = "servoprog --help") {
  ParseOutcome o;
  o.exit_code = kExitUsage;
  what = util::TerminalText(what);
  if (what.empty() || (what.back() != '?' && what.back() != '.')) what += '.';
  o.err = "servoprog: " + what + " Try '" + pointer + "'.\n";
  return o;
}

std::string HelpPointer(const VerbEntry& verb) { return "servoprog help " + std::string(verb.name); }

// The help of each verb of a two-word family ("package"), one after another.
std::string FamilyHelp(std::string_view first) {
  std::string text;
  for (const VerbEntry* v : VerbFamily(first)) text += (text.empty() ? "" : "\n") + VerbHelp(*v);
  return text;
}

std::vector<std::string_view> AllOptionNames() {
  std::vector<std::string_view> names;
  for (const OptionEntry& o : OptionTable()) names.push_back(o.name);
  return names;
}

// One option word as the scans of the line read it.
struct OptionWord {
  std::size_t index = 0;           // of the word
  std::string_view name;           // the word up to any '='
  const OptionEntry* option = nullptr;  // nullptr: no option of the table
  bool attached_value = false;     // NAME=VALUE
  bool missing_value = false;      // it takes a value of its own and none follows
};

// The one rule for reading options out of the words: a word that starts with
// '-' (a negative number aside) is an option; the word after an option that
// takes a value of its own is that value, whatever it looks like, unless it
// is missing (the line ends or an option of the table follows). Nothing after
// "--" is an option. `visit` returns false to stop.
template <class Word, class Visit>
void ScanOptionWords(const std::vector<Word>& args, Visit visit) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--") return;
    if (a.size() < 2 || a[0] != '-' || std::isdigit(static_cast<unsigned char>(a[1]))) continue;
    const std::size_t eq = a.find('=');
    OptionWord w{.index = i, .name = a.substr(0, eq), .option = FindOption(a.substr(0, eq)),
                 .attached_value = eq != std::string_view::npos};
    const bool own_value = w.option && !w.option->value.empty() && !w.option->attached && !w.attached_value;
    if (own_value) {
      const auto is_option = [](std::string_view next) {
        return next.rfind("--", 0) == 0 && FindOption(next.substr(0, next.find('=')));
      };
      w.missing_value = i + 1 >= args.size() || is_option(args[i + 1]);
    }
    if (!visit(w)) return;
    if (own_value && !w.missing_value) ++i;  // its value
  }
}

// The options as the user wrote them, checked against the table before the
// argument parser sees them, so that a mistyped one gets a suggestion and a
// missing value names its option. Nullopt when every option is known.
std::optional<ParseOutcome> CheckOptionWords(const std::vector<std::string>& args) {
  std::optional<ParseOutcome> bad;
  ScanOptionWords(args, [&](const OptionWord& w) {
    const std::string name(w.name);
    if (!w.option) {
      std::string what = "unknown option '" + name + "'";
      if (const std::string_view near = ClosestMatch(name, AllOptionNames()); !near.empty()) {
        what += "; did you mean '" + std::string(near) + "'?";
      }
      bad = UsageError(what);
    } else if (w.option->value.empty() && w.attached_value) {
      bad = UsageError(name + " takes no value");
    } else if (w.missing_value) {
      bad = UsageError(name + " needs a value (" + name + " " + std::string(w.option->value) + ")");
    }
    return !bad;
  });
  return bad;
}

// Where the values of --key are in the words: (word, offset of the value in
// it), by the rule of ScanOptionWords (none for a --key that lacks its value).
std::vector<std::pair<std::size_t, std::size_t>> KeyValuePlaces(const std::vector<std::string_view>& args) {
  std::vector<std::pair<std::size_t, std::size_t>> places;
  ScanOptionWords(args, [&](const OptionWord& w) {
    if (w.option && w.option->name == "--key" && !w.missing_value) {
      if (w.attached_value) places.emplace_back(w.index, w.name.size() + 1);
      else places.emplace_back(w.index + 1, 0);
    }
    return true;
  });
  return places;
}

// Takes every value of --key out of `args` before anything else sees them
// (the option parser's storage included), leaving "--key" and an empty word
// in their place. The last one given, as for every option; the others are wiped.
std::optional<util::SecretText> TakeKeyValues(std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  const auto places = KeyValuePlaces(views);
  std::optional<util::SecretText> key;
  for (const auto& [word, offset] : places) {
    std::string& a = args[word];
    if (offset == 0) {
      key.emplace(std::move(a));  // the word's own buffer, no copy
      a.clear();
    } else {
      key.emplace(std::string_view(a).substr(offset));
      util::WipeBytes(a.data(), a.size());
      a = "--key";
    }
  }
  // "--key=" would make the parser take the next word for the value.
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    if (it->second != 0) args.insert(args.begin() + static_cast<long>(it->first) + 1, std::string());
  }
  return key;
}

ParseOutcome ParseArguments(const std::vector<std::string>& args);

}  // namespace

std::string Usage() { return kUsageHead + VerbUsage() + "\nOptions:\n" + OptionUsage(); }

ParseOutcome ParseCommandLine(std::vector<std::string> args) {
  std::optional<util::SecretText> key = TakeKeyValues(args);
  ParseOutcome outcome = ParseArguments(args);
  // A mistyped option (--kee=HEX, --kee HEX) or a key typed where a verb goes
  // must not be echoed: the one redaction of every message.
  outcome.err = util::RedactKeys(outcome.err);
  if (outcome.command_line) outcome.command_line->overrides.package_key_hex = std::move(key);
  // Whatever else the words held (a key given to a mistyped option, or in
  // place of a verb) goes no further than here.
  for (std::string& a : args) util::WipeBytes(a.data(), a.capacity());
  return outcome;
}

void HideKeyArguments(int argc, char** argv) {
  if (argc < 2) return;
  const std::vector<std::string_view> views(argv + 1, argv + argc);
  for (const auto& [word, offset] : KeyValuePlaces(views)) {
    for (char* c = argv[word + 1] + offset; *c != '\0'; ++c) *c = 'x';
  }
}

namespace {

// What the option parser made of the words before "--".
struct ParsedWords {
  std::map<std::string_view, std::optional<std::string>> values;  // options with a value
  std::map<std::string_view, bool> flags;                         // flags, and --simulate
  std::optional<std::string> scenario;                            // --simulate=FILE
  std::vector<std::string> words;  // verbs and operands, those after "--" included

  bool Given(std::string_view name) const {
    const OptionEntry* o = FindOption(name);
    if (!o) return false;
    if (o->name == "--simulate" && scenario) return true;
    if (o->value.empty() || o->attached) {
      const auto it = flags.find(o->name);
      return it != flags.end() && it->second;
    }
    return Value(o->name).has_value();
  }
  const std::optional<std::string>& Value(std::string_view name) const {
    static const std::optional<std::string> kNone;
    const auto it = values.find(name);
    return it == values.end() ? kNone : it->second;
  }
};

// --simulate takes its scenario only as --simulate=FILE, so that a verb after
// a bare --simulate is never taken for a file name: it becomes "--scenario
// FILE". An empty attached value would make the parser take the next word.
std::variant<std::vector<std::string>, ParseOutcome> RewriteAttachedValues(const std::vector<std::string>& args) {
  constexpr std::string_view kScenario = "--simulate=";
  std::vector<std::string> rewritten;
  for (const std::string& a : args) {
    if (a.rfind(kScenario, 0) == 0) {
      rewritten.push_back("--scenario");
      rewritten.push_back(a.substr(kScenario.size()));
      if (rewritten.back().empty()) return UsageError("--simulate=: the scenario file name is empty");
    } else if (a.size() > 1 && a.back() == '=' && a.rfind("--", 0) == 0) {
      const OptionEntry* o = FindOption(std::string_view(a).substr(0, a.size() - 1));
      if (o && !o->value.empty() && !o->attached) {
        const std::string what = CheckOptionValue(*o, "");
        if (!what.empty()) return UsageError(std::string(o->name) + ": " + what);
      }
      rewritten.push_back(a);
    } else {
      rewritten.push_back(a);
    }
  }
  return rewritten;
}

// Every option of the table, registered the same way: flags counted, values
// kept as text and checked later against the table in the tool's own words.
std::variant<ParsedWords, ParseOutcome> ReadOptions(const std::vector<std::string>& args) {
  ParsedWords parsed;
  CLI::App app{"servoprog", "servoprog"};
  app.set_help_flag();  // help is an option of the table, printed with our own text
  for (const OptionEntry& o : OptionTable()) {
    std::string names = o.short_name.empty() ? std::string(o.name) : std::string(o.short_name) + "," + std::string(o.name);
    if (o.value.empty() || o.attached) {
      app.add_flag(names, parsed.flags[o.name]);
    } else {
      app.add_option(names, parsed.values[o.name])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  app.add_option("--scenario", parsed.scenario)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("words", parsed.words);
  app.allow_extras(false);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // What is left after the table check: say it in our words.
    std::string what = e.what();
    if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return UsageError("cannot read the command line: " + what);
  }
  return parsed;
}

// --help (of the line, or of the first verb on it) and --version.
std::optional<ParseOutcome> HelpOrVersion(const ParsedWords& parsed) {
  const std::vector<std::string>& words = parsed.words;
  if (parsed.Given("--help")) {
    ParseOutcome o;
    // VERB --help: the help of the first verb on the line, whatever its operands;
    // the first word of a family alone ("package --help") gets each of its verbs'.
    o.out = Usage();
    for (std::size_t i = 0; i < words.size(); ++i) {
      const VerbEntry* entry = i + 1 < words.size() ? FindVerb(words[i] + " " + words[i + 1]) : nullptr;
      if (!entry) entry = FindVerb(words[i]);
      if (entry && entry->kind != OperandKind::kHelp) {
        o.out = VerbHelp(*entry);
        break;
      }
      if (!entry && !VerbFamily(words[i]).empty()) {
        o.out = FamilyHelp(words[i]);
        break;
      }
    }
    return o;
  }
  if (parsed.Given("--version")) {
    ParseOutcome o;
    o.out = std::string("servoprog V") + kVersion + "\n";
    // The licence, the way GNU tools state it under their version.
    o.out +=
        "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n";
    return o;
  }
  return std::nullopt;
}

// A word where a verb goes that names none: the operations of a family
// ("package"), or the closest verb.
ParseOutcome UnknownVerb(const std::vector<std::string>& words, std::size_t i) {
  const std::string& w = words[i];
  // The first word of two-word verbs ("package"): which second words there are.
  // (A family whose first word is a verb of its own, "batch", never gets here.)
  if (const std::vector<const VerbEntry*> family = VerbFamily(w); !family.empty()) {
    std::vector<std::string_view> seconds;
    for (const VerbEntry* v : family) seconds.push_back(v->name.substr(w.size() + 1));
    const std::string choices = ListOf(seconds, "or");
    const std::string family_help = "servoprog help " + w;
    if (i + 1 >= words.size()) return UsageError(w + ": expected " + choices, family_help);
    std::string what = w + ": unknown operation '" + words[i + 1] + "'";
    if (const std::string_view near = ClosestMatch(words[i + 1], seconds); !near.empty()) {
      what += "; did you mean '" + w + " " + std::string(near) + "'?";
    } else {
      what += " (" + choices + ")";
    }
    return UsageError(what, family_help);
  }
  // Every verb name, and the first word of the two-word ones ("package").
  std::vector<std::string_view> names;
  for (const VerbEntry& v : VerbTable()) {
    names.push_back(v.name);
    if (const auto blank = v.name.find(' '); blank != std::string_view::npos) names.push_back(v.name.substr(0, blank));
  }
  std::string what = "unknown verb '" + w + "'";
  if (const std::string_view near = ClosestMatch(w, names); !near.empty()) {
    what += "; did you mean '" + std::string(near) + "'?";
  }
  return UsageError(what);
}

// help [VERB]: the rest of the line (from word `i`) names the verb.
ParseOutcome HelpVerb(const std::vector<std::string>& words, std::size_t i) {
  ParseOutcome o;
  if (i == words.size()) {
    o.out = Usage();
    return o;
  }
  std::string topic = words[i];
  for (std::size_t j = i + 1; j < words.size(); ++j) topic += " " + words[j];
  const VerbEntry* about = FindVerb(topic);
  // "help package": each verb of the family.
  if (!about && !VerbFamily(topic).empty()) {
    o.out = FamilyHelp(topic);
    return o;
  }
  if (!about) {
    std::vector<std::string_view> names;
    for (const VerbEntry& v : VerbTable()) names.push_back(v.name);
    std::string what = "help: no verb '" + topic + "'";
    if (const std::string_view near = ClosestMatch(topic, names); !near.empty()) {
      what += "; did you mean '" + std::string(near) + "'?";
    }
    return UsageError(what);
  }
  o.out = VerbHelp(*about);
  return o;
}

// The operands of `verb` from word `i` on, by its entry; `i` moves past them.
std::optional<ParseOutcome> ReadOperands(const ParsedWords& parsed, std::size_t& i, Verb& verb) {
  const std::vector<std::string>& words = parsed.words;
  const VerbEntry& entry = *verb.entry;
  const std::string name(entry.name);
  const std::string pointer = HelpPointer(entry);
  const auto take_pairs = [&] {
    const std::size_t before = verb.operands.size();
    while (i < words.size() && words[i].find('=') != std::string::npos) verb.operands.push_back(words[i++]);
    return verb.operands.size() > before;
  };
  if (entry.kind == OperandKind::kPairs) {
    if (!take_pairs()) return UsageError(name + ": expected " + std::string(entry.operands), pointer);
  } else {
    if (i + entry.count > words.size()) return UsageError(name + ": expected " + std::string(entry.operands), pointer);
    verb.operands.assign(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + entry.count));
    i += entry.count;
  }
  // edit IN OUT set CONTROL=VALUE...: the pairs belong to edit (no adapter).
  if (!entry.pairs_after.empty() && i < words.size() && words[i] == entry.pairs_after) {
    ++i;
    if (!take_pairs()) {
      return UsageError(name + ": " + std::string(entry.pairs_after) + ": expected CONTROL=VALUE...", pointer);
    }
  } else if (!entry.pairs_after.empty() && !parsed.Given(entry.pairs_or_option)) {
    return UsageError(name + ": expected " + std::string(entry.pairs_after) + " CONTROL=VALUE... or " +
                          std::string(entry.pairs_or_option) + " " +
                          std::string(FindOption(entry.pairs_or_option)->value),
                      pointer);
  }
  if (!entry.servo_word.empty() &&
      std::find(verb.operands.begin(), verb.operands.end(), entry.servo_word) != verb.operands.end()) {
    verb.needs_adapter = true;
  }
  if (entry.needs_simulate && !parsed.Given("--simulate")) return UsageError(name + " needs --simulate", pointer);
  if (entry.check) {
    if (const std::string wrong = entry.check(verb.operands); !wrong.empty()) {
      return UsageError(name + ": " + wrong, pointer);
    }
  }
  return std::nullopt;
}

// The verbs and their operands, in order; or help, or what is wrong.
std::optional<ParseOutcome> ReadVerbs(const ParsedWords& parsed, CommandLine& cl) {
  const std::vector<std::string>& words = parsed.words;
  for (std::size_t i = 0; i < words.size();) {
    const VerbEntry* entry = nullptr;
    std::size_t name_words = 1;
    if (i + 1 < words.size()) {
      entry = FindVerb(words[i] + " " + words[i + 1]);
      if (entry) name_words = 2;
    }
    if (!entry) entry = FindVerb(words[i]);
    if (!entry) return UnknownVerb(words, i);
    i += name_words;
    if (entry->kind == OperandKind::kHelp) return HelpVerb(words, i);
    Verb verb{.name = std::string(entry->name), .operands = {}, .needs_adapter = entry->needs_adapter, .entry = entry};
    if (std::optional<ParseOutcome> bad = ReadOperands(parsed, i, verb)) return bad;
    cl.verbs.push_back(std::move(verb));
  }
  return std::nullopt;
}

// Each option given is read by a verb on the line (global ones by any).
std::optional<ParseOutcome> CheckOptionsTaken(const ParsedWords& parsed, const std::vector<Verb>& verbs) {
  for (const OptionEntry& o : OptionTable()) {
    if (o.global || !parsed.Given(o.name)) continue;
    if (std::any_of(verbs.begin(), verbs.end(), [&](const Verb& v) { return VerbTakes(*v.entry, o); })) continue;
    std::vector<std::string_view> takers;
    for (const VerbEntry& v : VerbTable()) {
      if (VerbTakes(v, o)) takers.push_back(v.name);
    }
    const std::string who = ListOf(takers, "and") + (takers.size() == 1 ? " takes it" : " take it");
    if (verbs.empty()) {
      return UsageError(std::string(o.name) + " is an option of a verb and no verb is given (" + who + ")");
    }
    std::vector<std::string_view> here;
    for (const Verb& v : verbs) {
      if (std::find(here.begin(), here.end(), v.entry->name) == here.end()) here.push_back(v.entry->name);
    }
    return UsageError(std::string(o.name) + ": not an option of " + ListOf(here, "and") + " (" + who + ")",
                      HelpPointer(*verbs.front().entry));
  }
  return std::nullopt;
}

// Each value given checked by its option's entry, then the options that
// depend on each other, then the values taken into the command line.
std::optional<ParseOutcome> ReadOptionValues(const ParsedWords& parsed, CommandLine& cl) {
  for (const OptionEntry& o : OptionTable()) {
    const std::optional<std::string>& text = parsed.Value(o.name);
    if (!text) continue;
    if (const std::string what = CheckOptionValue(o, *text); !what.empty()) {
      return UsageError(std::string(o.name) + ": " + what);
    }
  }
  const auto value = [&](std::string_view name) { return parsed.Value(name).value_or(""); };
  cl.simulate = parsed.Given("--simulate");
  if (parsed.scenario) cl.scenario_file = *parsed.scenario;
  cl.sim_save_file = value("--sim-save");
  if (!cl.sim_save_file.empty() && !cl.simulate) return UsageError("--sim-save needs --simulate");
  cl.adapter = value("--adapter");
  cl.record_file = value("--record");
  cl.full_packets = parsed.Given("--full-packets");
  if (cl.full_packets && cl.record_file.empty() && !parsed.Given("--trace"))
    return UsageError("--full-packets: only with --record or --trace");
  cl.all_adapters = parsed.Given("--all-adapters");
  if (cl.all_adapters) {
    // One session per adapter: one batch alone on the line, since any other
    // verb would share a session with it.
    if (cl.verbs.size() != 1) return UsageError("--all-adapters: only with one batch or batch update");
    if (!cl.adapter.empty()) return UsageError("--all-adapters and --adapter: give one, not both");
    if (!cl.sim_save_file.empty()) return UsageError("--sim-save: not with --all-adapters");
    // A recording is one adapter's.
    if (!cl.record_file.empty()) return UsageError("--record: not with --all-adapters");
  }
  if (parsed.Given("--yes") && parsed.Given("--no")) return UsageError("--yes and --no: give one answer, not both");
  // The numbers, checked above.
  if (parsed.Given("--timeout")) cl.overrides.reply_timeout = std::chrono::milliseconds(std::stol(value("--timeout")));
  if (parsed.Given("--count")) cl.count = std::stol(value("--count"));
  if (parsed.Given("--key-len")) cl.key_len = std::stoi(value("--key-len"));
  if (parsed.Given("--kind")) cl.kind = value("--kind");
  cl.preset = value("--preset");
  cl.json = parsed.Given("--json");
  cl.plain = parsed.Given("--plain");
  cl.verify = parsed.Given("--verify");
  cl.reduced = parsed.Given("--reduced");
  if (parsed.Given("--yes")) cl.update_answer = true;
  if (parsed.Given("--no")) cl.update_answer = false;
  cl.overrides.trace_file = parsed.Value("--trace");
  cl.overrides.settings_file = parsed.Value("--settings");
  cl.overrides.emulated = cl.simulate;
  return std::nullopt;
}

ParseOutcome ParseArguments(const std::vector<std::string>& all_args) {
  // "--" ends the options: every word after it is a verb or an operand (a file
  // whose name starts with '-').
  const auto dashes = std::find(all_args.begin(), all_args.end(), "--");
  const std::vector<std::string> args(all_args.begin(), dashes);
  if (std::optional<ParseOutcome> bad = CheckOptionWords(args)) return std::move(*bad);
  auto rewritten = RewriteAttachedValues(args);
  if (auto* bad = std::get_if<ParseOutcome>(&rewritten)) return std::move(*bad);
  auto read = ReadOptions(std::get<std::vector<std::string>>(rewritten));
  if (auto* bad = std::get_if<ParseOutcome>(&read)) return std::move(*bad);
  ParsedWords& parsed = std::get<ParsedWords>(read);
  parsed.words.insert(parsed.words.end(), dashes == all_args.end() ? dashes : dashes + 1, all_args.end());

  if (std::optional<ParseOutcome> shown = HelpOrVersion(parsed)) return std::move(*shown);
  CommandLine cl;
  if (std::optional<ParseOutcome> stop = ReadVerbs(parsed, cl)) return std::move(*stop);
  if (std::optional<ParseOutcome> bad = CheckOptionsTaken(parsed, cl.verbs)) return std::move(*bad);
  if (std::optional<ParseOutcome> bad = ReadOptionValues(parsed, cl)) return std::move(*bad);
  return ParseOutcome{.command_line = std::move(cl), .exit_code = 0, .out = {}, .err = {}};
}

}  // namespace

}  // namespace servoprog::cli
