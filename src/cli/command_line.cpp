// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <sstream>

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

// "a", "a and b", "a, b and c".
std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::vector<std::string_view> AllOptionNames() {
  std::vector<std::string_view> names;
  for (const OptionEntry& o : OptionTable()) names.push_back(o.name);
  return names;
}

// The options as the user wrote them, checked against the table before the
// argument parser sees them, so that a mistyped one gets a suggestion and a
// missing value names its option. Nullopt when every option is known.
std::optional<ParseOutcome> CheckOptionWords(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Words that do not start with '-', and negative numbers, are verbs and operands.
    if (a.size() < 2 || a[0] != '-' || std::isdigit(static_cast<unsigned char>(a[1]))) continue;
    const auto eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const OptionEntry* option = FindOption(name);
    if (!option) {
      std::string what = "unknown option '" + name + "'";
      if (const std::string_view near = ClosestMatch(name, AllOptionNames()); !near.empty()) {
        what += "; did you mean '" + std::string(near) + "'?";
      }
      return UsageError(what);
    }
    if (option->value.empty()) {
      if (eq != std::string::npos) return UsageError(name + " takes no value");
      continue;
    }
    if (option->attached) continue;  // --simulate[=FILE]
    if (eq != std::string::npos) continue;
    const bool missing = i + 1 >= args.size() || (args[i + 1].rfind("--", 0) == 0 && FindOption(
        args[i + 1].substr(0, args[i + 1].find('='))));
    if (missing) return UsageError(name + " needs a value (" + name + " " + std::string(option->value) + ")");
    ++i;  // its value, whatever it looks like
  }
  return std::nullopt;
}

ParseOutcome ParseArguments(const std::vector<std::string>& args);

// Where the values of --key are in the words: (word, offset of the value in
// it), by the rules of CheckOptionWords (values of other options skipped,
// nothing after "--", none for a --key that lacks its value).
std::vector<std::pair<std::size_t, std::size_t>> KeyValuePlaces(const std::vector<std::string_view>& args) {
  constexpr std::string_view kKey = "--key";
  std::vector<std::pair<std::size_t, std::size_t>> places;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-' || std::isdigit(static_cast<unsigned char>(a[1]))) continue;
    const auto eq = a.find('=');
    const OptionEntry* option = FindOption(a.substr(0, eq));
    if (!option || option->value.empty() || option->attached) continue;
    if (eq != std::string_view::npos) {
      if (option->name == kKey) places.emplace_back(i, eq + 1);
      continue;
    }
    const bool missing = i + 1 >= args.size() ||
                         (args[i + 1].rfind("--", 0) == 0 && FindOption(args[i + 1].substr(0, args[i + 1].find('='))));
    if (missing) continue;
    if (option->name == kKey) places.emplace_back(i + 1, 0);
    ++i;
  }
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

ParseOutcome ParseArguments(const std::vector<std::string>& all_args) {
  // "--" ends the options: every word after it is a verb or an operand (a file
  // whose name starts with '-').
  const auto dashes = std::find(all_args.begin(), all_args.end(), "--");
  const std::vector<std::string> args(all_args.begin(), dashes);
  const std::vector<std::string> after(dashes == all_args.end() ? dashes : dashes + 1, all_args.end());
  if (std::optional<ParseOutcome> bad = CheckOptionWords(args)) return std::move(*bad);

  CommandLine cl;
  // --simulate takes its scenario only as --simulate=FILE, so that a verb after
  // a bare --simulate is never taken for a file name.
  constexpr std::string_view kScenario = "--simulate=";
  std::vector<std::string> rewritten;
  for (const std::string& a : args) {
    if (a.rfind(kScenario, 0) == 0) {
      rewritten.push_back("--scenario");
      rewritten.push_back(a.substr(kScenario.size()));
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

  // Every option of the table, registered the same way: flags counted, values
  // kept as text and checked below in the tool's own words.
  CLI::App app{"servoprog", "servoprog"};
  app.set_help_flag();  // help is an option of the table, printed with our own text
  std::map<std::string_view, std::optional<std::string>> values;
  std::map<std::string_view, bool> flags;
  for (const OptionEntry& o : OptionTable()) {
    std::string names = o.short_name.empty() ? std::string(o.name) : std::string(o.short_name) + "," + std::string(o.name);
    if (o.value.empty() || o.attached) {
      app.add_flag(names, flags[o.name]);
    } else {
      app.add_option(names, values[o.name])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  std::optional<std::string> scenario;
  app.add_option("--scenario", scenario)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::vector<std::string> words;
  app.add_option("words", words);
  app.allow_extras(false);

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(rewritten.rbegin(), rewritten.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // What is left after the table check above: say it in our words.
    std::string what = e.what();
    if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return UsageError("cannot read the command line: " + what);
  }
  words.insert(words.end(), after.begin(), after.end());
  const auto given = [&](std::string_view name) {
    const OptionEntry* o = FindOption(name);
    if (name == "--simulate" && scenario) return true;
    return o && (o->value.empty() || o->attached ? flags[o->name] : values[o->name].has_value());
  };

  // ---- Help and version --------------------------------------------------------
  if (given("--help")) {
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
  if (given("--version")) {
    ParseOutcome o;
    o.out = std::string("servoprog V") + kVersion + "\n";
    // The licence, the way GNU tools state it under their version.
    o.out +=
        "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n";
    return o;
  }

  // ---- Verbs and their operands ----------------------------------------------
  std::vector<const VerbEntry*> verb_names;  // every verb's entry, for the options check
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
      // The first word of two-word verbs ("package"): which second words there are.
      // (A family whose first word is a verb of its own, "batch", never gets here.)
      if (const std::vector<const VerbEntry*> family = VerbFamily(w); !family.empty()) {
        std::vector<std::string_view> seconds;
        for (const VerbEntry* v : family) seconds.push_back(v->name.substr(w.size() + 1));
        std::string choices;
        for (std::size_t k = 0; k < seconds.size(); ++k) {
          choices += (k == 0 ? "" : k + 1 == seconds.size() ? " or " : ", ") + std::string(seconds[k]);
        }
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
    i += name_words;
    const std::string pointer = HelpPointer(*entry);

    if (entry->kind == OperandKind::kHelp) {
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

    Verb verb{.name = std::string(entry->name), .operands = {}, .needs_adapter = entry->needs_adapter, .entry = entry};
    if (entry->kind == OperandKind::kPairs) {
      while (i < words.size() && words[i].find('=') != std::string::npos) verb.operands.push_back(words[i++]);
      if (verb.operands.empty()) {
        return UsageError(std::string(entry->name) + ": expected " + std::string(entry->operands), pointer);
      }
    } else {
      if (i + entry->count > words.size()) {
        return UsageError(std::string(entry->name) + ": expected " + std::string(entry->operands), pointer);
      }
      verb.operands.assign(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + entry->count));
      i += entry->count;
    }
    // edit IN OUT set CONTROL=VALUE...: the pairs belong to edit (no adapter).
    const std::string name(entry->name);
    if (!entry->pairs_after.empty() && i < words.size() && words[i] == entry->pairs_after) {
      ++i;
      const std::size_t before = verb.operands.size();
      while (i < words.size() && words[i].find('=') != std::string::npos) verb.operands.push_back(words[i++]);
      if (verb.operands.size() == before) {
        return UsageError(name + ": " + std::string(entry->pairs_after) + ": expected CONTROL=VALUE...", pointer);
      }
    } else if (!entry->pairs_after.empty() && !given(entry->pairs_or_option)) {
      return UsageError(name + ": expected " + std::string(entry->pairs_after) + " CONTROL=VALUE... or " +
                            std::string(entry->pairs_or_option) + " " + std::string(FindOption(entry->pairs_or_option)->value),
                        pointer);
    }
    if (!entry->servo_word.empty() &&
        std::find(verb.operands.begin(), verb.operands.end(), entry->servo_word) != verb.operands.end()) {
      verb.needs_adapter = true;
    }
    if (entry->needs_simulate && !given("--simulate")) {
      return UsageError(name + " needs --simulate", pointer);
    }
    if (entry->check) {
      if (const std::string wrong = entry->check(verb.operands); !wrong.empty()) {
        return UsageError(name + ": " + wrong, pointer);
      }
    }
    verb_names.push_back(entry);
    cl.verbs.push_back(std::move(verb));
  }

  // ---- Each option is read by a verb on the line -----------------------------
  for (const OptionEntry& o : OptionTable()) {
    if (o.global || !given(o.name)) continue;
    if (std::any_of(verb_names.begin(), verb_names.end(), [&](const VerbEntry* v) { return VerbTakes(*v, o); }))
      continue;
    std::vector<std::string> takers;
    for (const VerbEntry& v : VerbTable()) {
      if (VerbTakes(v, o)) takers.push_back(std::string(v.name));
    }
    const std::string who = JoinNames(takers) + (takers.size() == 1 ? " takes it" : " take it");
    if (verb_names.empty()) {
      return UsageError(std::string(o.name) + " is an option of a verb and no verb is given (" + who + ")");
    }
    std::vector<std::string> here;
    for (const VerbEntry* v : verb_names) {
      if (std::find(here.begin(), here.end(), v->name) == here.end()) here.push_back(std::string(v->name));
    }
    return UsageError(std::string(o.name) + ": not an option of " + JoinNames(here) + " (" + who + ")",
                      HelpPointer(*verb_names.front()));
  }

  // ---- Option values -------------------------------------------------------------
  const auto value = [&](std::string_view name) -> const std::optional<std::string>& { return values[name]; };
  // An empty file name is a mistake, not "no file".
  for (std::string_view name : {"--trace", "--settings", "--sim-save", "--preset", "--record"}) {
    if (value(name) && value(name)->empty()) return UsageError(std::string(name) + ": the file name is empty");
  }
  cl.simulate = given("--simulate");
  if (scenario) cl.scenario_file = *scenario;
  cl.sim_save_file = value("--sim-save").value_or("");
  if (!cl.sim_save_file.empty() && !cl.simulate) return UsageError("--sim-save needs --simulate");
  if (value("--adapter") && value("--adapter")->empty()) return UsageError("--adapter: the serial number or path is empty");
  cl.adapter = value("--adapter").value_or("");
  cl.record_file = value("--record").value_or("");
  cl.full_packets = given("--full-packets");
  if (cl.full_packets && cl.record_file.empty() && !value("--trace"))
    return UsageError("--full-packets: only with --record or --trace");
  cl.all_adapters = given("--all-adapters");
  if (cl.all_adapters) {
    // One session per adapter: one batch alone on the line, since any other
    // verb would share a session with it.
    if (cl.verbs.size() != 1) return UsageError("--all-adapters: only with one batch or batch update");
    if (!cl.adapter.empty()) return UsageError("--all-adapters and --adapter: give one, not both");
    if (!cl.sim_save_file.empty()) return UsageError("--sim-save: not with --all-adapters");
    // A recording is one adapter's.
    if (!cl.record_file.empty()) return UsageError("--record: not with --all-adapters");
  }
  // A whole number from `low` to `high`, or nullopt.
  const auto whole = [](const std::string& text, long low, long high) -> std::optional<long> {
    long n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size() || n < low || n > high) return std::nullopt;
    return n;
  };
  if (const auto& text = value("--timeout")) {
    const std::optional<long> ms = whole(*text, 1, 60000);
    if (!ms) return UsageError("--timeout: expected a whole number of milliseconds from 1 to 60000");
    cl.overrides.reply_timeout = std::chrono::milliseconds(*ms);
  }
  if (const auto& text = value("--count")) {
    const std::optional<long> n = whole(*text, 1, 1000000);
    if (!n) return UsageError("--count: expected a whole number from 1 to 1000000");
    cl.count = *n;
  }
  if (const auto& text = value("--key-len")) {
    const std::optional<long> n = whole(*text, 0, 1000);
    if (!n) return UsageError("--key-len: expected 16, 24 or 32");
    cl.key_len = static_cast<int>(*n);
  }
  if (const auto& text = value("--kind")) {
    if (*text != "full" && *text != "reduced") return UsageError("--kind: expected full or reduced");
    cl.kind = *text;
  }
  cl.preset = value("--preset").value_or("");
  cl.json = given("--json");
  cl.plain = given("--plain");
  cl.verify = given("--verify");
  cl.reduced = given("--reduced");
  if (given("--yes") && given("--no")) return UsageError("--yes and --no: give one answer, not both");
  if (given("--yes")) cl.update_answer = true;
  if (given("--no")) cl.update_answer = false;
  cl.overrides.trace_file = value("--trace");
  cl.overrides.settings_file = value("--settings");
  cl.overrides.emulated = cl.simulate;
  return ParseOutcome{.command_line = std::move(cl), .exit_code = 0, .out = {}, .err = {}};
}

}  // namespace

}  // namespace servoprog::cli
