// SPDX-License-Identifier: GPL-3.0-or-later
// The parser against the verb and option table: which options each verb takes,
// what a mistyped word gets told, and each verb's help.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/verb_table.h"

namespace servoprog::cli {
namespace {

using Args = std::vector<std::string>;

// Counts newline characters only, so a message gets 1 just when it is a single line ending in a
// newline; a message with no final newline counts 0 and fails the one-line checks below.
std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Each case is one command line: accepted lines must yield a parsed command line, and refused
// lines must exit 2 with a single-line error that contains `names`.
TEST(CommandLine, EachOptionIsTakenOnlyWithAVerbThatReadsIt) {
  struct Case {
    Args args;
    bool accepted;
    std::string names;  // for a refusal: a word the message must hold
  };
  const std::vector<Case> cases = {
      {{"--simulate", "--count", "5", "read"}, false, "--count"},
      {{"--count", "5", "--preset", "x", "--plain", "read"}, false, "read"},
      {{"--verify", "info"}, false, "--verify"},
      {{"--key-len", "24", "update", "p.sfw"}, false, "--key-len"},
      {{"--plain", "package", "decrypt", "a", "b"}, false, "--plain"},
      {{"--count", "3"}, false, "no verb"},
      {{"--simulate", "--count", "5", "batch", "f.svo"}, true, ""},
      {{"batch", "update", "p.sfw", "--count", "2", "--yes"}, true, ""},
      {{"--simulate", "open", "a.svo", "write", "--verify"}, true, ""},
      {{"--plain", "package", "inspect", "s.txt"}, true, ""},
      {{"diff", "a.svo", "b.svo", "--reduced"}, true, ""},
      {{"edit", "a.svo", "b.svo", "--preset", "p.txt", "--reduced"}, true, ""},
      // Global options go with any verb, and options stand anywhere.
      {{"--json", "--timeout", "50", "show", "a.svo", "--settings", "s.json"}, true, ""},
      // An option is fine when any verb of the line reads it.
      {{"--simulate", "read", "--verify", "write"}, true, ""},
  };
  // The joined arguments (each followed by a blank) label failures, so a broken case can be seen
  // as it would be typed.
  for (const Case& c : cases) {
    const ParseOutcome o = ParseCommandLine(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    if (c.accepted) {
      EXPECT_TRUE(o.command_line.has_value()) << line << o.err;
      continue;
    }
    EXPECT_FALSE(o.command_line.has_value()) << line;
    EXPECT_EQ(o.exit_code, 2) << line;
    EXPECT_NE(o.err.find(c.names), std::string::npos) << line << "\n" << o.err;
    // A refusal is always one line, even when it also names the verbs that would take the option.
    EXPECT_EQ(LineCount(o.err), 1u) << o.err;
  }
}

// Pins the full message: it names the option, the verb that refused it, and the verbs in the table
// that do take it, then points to that verb's help.
TEST(CommandLine, CountOnAVerbThatDoesNotTakeItNamesBoth) {
  const ParseOutcome o = ParseCommandLine({"--simulate", "--count", "5", "read"});
  ASSERT_FALSE(o.command_line);
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err,
            "servoprog: --count: not an option of read (batch update and batch take it). "
            "Try 'servoprog help read'.\n");
}

// Each mistyped or malformed word gets exactly the expected text on stderr, nothing on stdout, and
// exit 2; a word with no close match, such as 'frobnicate', gets no suggestion.
TEST(CommandLine, MistypedWordsGetOneLineWithASuggestion) {
  struct Case {
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"inf"}, "servoprog: unknown verb 'inf'; did you mean 'info'? Try 'servoprog --help'.\n"},
      {{"--simulate", "raed"}, "servoprog: unknown verb 'raed'; did you mean 'read'? Try 'servoprog --help'.\n"},
      {{"--simulate", "frobnicate"}, "servoprog: unknown verb 'frobnicate'. Try 'servoprog --help'.\n"},
      {{"packge", "inspect", "p"}, "servoprog: unknown verb 'packge'; did you mean 'package'? Try 'servoprog --help'.\n"},
      {{"--cont", "5", "batch", "f"}, "servoprog: unknown option '--cont'; did you mean '--count'? Try 'servoprog --help'.\n"},
      {{"--jsno", "info"}, "servoprog: unknown option '--jsno'; did you mean '--json'? Try 'servoprog --help'.\n"},
      {{"package", "decrpyt", "a", "b"},
       "servoprog: package: unknown operation 'decrpyt'; did you mean 'package decrypt'? Try 'servoprog help package'.\n"},
      {{"show"}, "servoprog: show: expected FILE.svo. Try 'servoprog help show'.\n"},
      {{"edit", "a.svo", "b.svo"},
       "servoprog: edit: expected set CONTROL=VALUE... or --preset FILE. Try 'servoprog help edit'.\n"},
      {{"--simulate", "wait", "soon"},
       "servoprog: wait: expected a whole number of milliseconds from 0 to 86400000, not 'soon'. "
       "Try 'servoprog help wait'.\n"},
      {{"--timeout"}, "servoprog: --timeout needs a value (--timeout MS). Try 'servoprog --help'.\n"},
      {{"--json=yes", "info"}, "servoprog: --json takes no value. Try 'servoprog --help'.\n"},
      {{"--timeout", "0", "info"},
       "servoprog: --timeout: expected a whole number of milliseconds from 1 to 60000. Try 'servoprog --help'.\n"},
      {{"--count", "many", "batch", "f"},
       "servoprog: --count: expected a whole number from 1 to 1000000. Try 'servoprog --help'.\n"},
      {{"help", "updat"}, "servoprog: help: no verb 'updat'; did you mean 'update'? Try 'servoprog --help'.\n"},
      // A key typed as an option's value is never repeated.
      {{"--kee=00112233445566778899aabbccddeeff", "info"},
       "servoprog: unknown option '--kee'; did you mean '--key'? Try 'servoprog --help'.\n"},
      {{"00112233445566778899aabbccddeeff"}, "servoprog: unknown verb '<hidden>'. Try 'servoprog --help'.\n"},
  };
  // c.args[0] labels the failure; the full expected message is in the EXPECT_EQ on err.
  for (const Case& c : cases) {
    const ParseOutcome o = ParseCommandLine(c.args);
    EXPECT_FALSE(o.command_line) << c.args[0];
    EXPECT_EQ(o.exit_code, 2) << c.args[0];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

// Every option whose value has a rule in the table, given a value that breaks
// it (empty, out of range, not a number, not one of its words), alone and as
// NAME=VALUE: one line naming the option, exit 2. --key-len takes exactly the
// lengths it names.
TEST(CommandLine, TheOptionTableChecksEveryValue) {
  // A line a verb that takes `option` accepts as it is.
  const auto line_for = [](const OptionEntry& option) -> Args {
    // Global options go with any verb, so one fixed line serves all of them.
    if (option.global) return {"--simulate", "info"};
    for (const VerbEntry& v : VerbTable()) {
      // Takes the first table verb that reads the option, has a fixed operand count, and is
      // neither marked check nor needs_simulate, so the line can be built from the table alone.
      if (!VerbTakes(v, option) || v.kind != OperandKind::kFixed || v.check || v.needs_simulate) continue;
      Args line = {"--simulate"};
      const std::string name(v.name);
      // Splits a multi-word verb name on blanks: for "batch update", blank=5 gives "batch", then
      // at=6 and blank=npos give "update", and setting at to npos ends the loop.
      for (std::size_t at = 0, blank; at != std::string::npos; at = blank == std::string::npos ? blank : blank + 1) {
        blank = name.find(' ', at);
        line.push_back(name.substr(at, blank - at));
      }
      // One placeholder operand per operand the verb takes (f0, f1, ...); parsing does not open
      // them.
      for (std::size_t k = 0; k < v.count; ++k) line.push_back("f" + std::to_string(k));
      // A verb that expects pairs after a word gets that word and one pair, so its line is
      // complete.
      if (!v.pairs_after.empty()) line.insert(line.end(), {std::string(v.pairs_after), "angle=1"});
      return line;
    }
    // No verb fits the option; the ASSERT below then names that option.
    return {};
  };
  // Counts every bad value tried, once in each form, so the lower bound below shows how many
  // checks ran.
  std::size_t checked = 0;
  for (const OptionEntry& o : OptionTable()) {
    if (o.value.empty() || o.attached) continue;
    std::vector<std::string> bad;
    // An empty value breaks the rule of file options and of any option marked not_empty.
    if (o.value_kind == ValueKind::kFile || !o.not_empty.empty()) bad.push_back("");
    // A words option gets numbers, an unknown word and a word with a trailing blank, none of which
    // it may accept.
    if (o.value_kind == ValueKind::kWords) bad.insert(bad.end(), {"0", "1000", "fully", "16 "});
    // A nonzero high marks a numeric range; both neighbours outside it are tried, e.g. --timeout
    // (1 to 60000) gets "0" and "60001", plus non-numbers, a unit suffix, a plus sign and empty.
    if (o.number.high != 0) {
      bad.insert(bad.end(), {std::to_string(o.number.low - 1), std::to_string(o.number.high + 1), "ten", "5ms",
                             "+5", ""});
    }
    if (bad.empty()) continue;
    const Args line = line_for(o);
    ASSERT_FALSE(line.empty()) << o.name;
    // The base line must parse before a bad value is added, so any refusal comes from that value
    // alone.
    ASSERT_TRUE(ParseCommandLine(line).command_line) << o.name << ": " << ParseCommandLine(line).err;
    for (const std::string& value : bad) {
      // Each value is tried as a separate word and as NAME=VALUE; `shown` is the value itself in
      // the first form and the joined word in the second.
      for (const Args& given : {Args{std::string(o.name), value}, Args{std::string(o.name) + "=" + value}}) {
        Args args = line;
        args.insert(args.end(), given.begin(), given.end());
        const ParseOutcome out = ParseCommandLine(args);
        const std::string shown = given.back();
        EXPECT_FALSE(out.command_line) << shown;
        EXPECT_EQ(out.exit_code, 2) << shown;
        // rfind at position 0 checks that the message starts with the program name and then the
        // option name.
        EXPECT_EQ(out.err.rfind("servoprog: " + std::string(o.name) + ": ", 0), 0u) << shown << ": " << out.err;
        EXPECT_EQ(LineCount(out.err), 1u) << out.err;
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 30u);  // files, --adapter, --timeout, --count, --key-len, --kind
  EXPECT_EQ(ParseCommandLine({"--key-len", "0", "package", "decrypt", "a", "b"}).err,
            "servoprog: --key-len: expected 16, 24 or 32. Try 'servoprog --help'.\n");
  EXPECT_EQ(ParseCommandLine({"--kind", "half", "batch", "f"}).err,
            "servoprog: --kind: expected full or reduced. Try 'servoprog --help'.\n");
  // Each length named in the message is accepted and stored as its number.
  for (const char* len : {"16", "24", "32"}) {
    const ParseOutcome o = ParseCommandLine({"--key-len", len, "package", "decrypt", "a", "b"});
    ASSERT_TRUE(o.command_line) << o.err;
    EXPECT_EQ(o.command_line->key_len, std::stoi(len));
  }
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
  const ParseOutcome o = ParseCommandLine({"--json", "show", "--", "-odd.svo"});
  ASSERT_TRUE(o.command_line) << o.err;
  EXPECT_TRUE(o.command_line->json);
  ASSERT_EQ(o.command_line->verbs.size(), 1u);
  EXPECT_EQ(o.command_line->verbs[0].operands, std::vector<std::string>{"-odd.svo"});
  // After "--" even an option-like word is an operand, so "--json" stands where a verb is expected
  // and is refused as an unknown verb.
  EXPECT_EQ(ParseCommandLine({"--", "--json"}).err, "servoprog: unknown verb '--json'. Try 'servoprog --help'.\n");
}

// The key goes to the overrides and nowhere else; the program's own argument
// strings get it overwritten in place, so ps shows no key.
TEST(CommandLine, TheKeyIsTakenOutOfTheWordsAndHiddenInTheArguments) {
  const std::string k1 = "00112233445566778899aabbccddeeff";
  // Given in that order in the third case, the later key is the one the overrides keep, while both
  // words are masked.
  const std::string k2 = "ffeeddccbbaa99887766554433221100";
  struct Case {
    Args args;
    std::string key;     // the one the overrides hold
    Args hidden;         // the arguments after HideKeyArguments
  } cases[] = {
      {{"--key", k1, "update", "p.sfw"}, k1, {"--key", std::string(32, 'x'), "update", "p.sfw"}},
      {{"update", "p.sfw", "--key=" + k1}, k1, {"update", "p.sfw", "--key=" + std::string(32, 'x')}},
      {{"--key", k1, "--key=" + k2, "update", "p.sfw"},
       k2,
       {"--key", std::string(32, 'x'), "--key=" + std::string(32, 'x'), "update", "p.sfw"}},
      // After "--" every word is an operand: a file named --key.
      {{"show", "--", "--key"}, "", {"show", "--", "--key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ParseOutcome o = ParseCommandLine(c.args);
    ASSERT_TRUE(o.command_line.has_value()) << o.err;
    ASSERT_EQ(o.command_line->verbs.size(), 1u);  // the word after the key is no value of it
    if (c.key.empty()) {
      // With no key on the line, the overrides stay empty rather than holding an empty key.
      EXPECT_FALSE(o.command_line->overrides.package_key_hex.has_value());
    } else {
      ASSERT_TRUE(o.command_line->overrides.package_key_hex.has_value());
      EXPECT_EQ(o.command_line->overrides.package_key_hex->View(), c.key);
    }
    // HideKeyArguments writes into the argument strings themselves, so they get their own writable
    // copies; argv[0] is the program name, so expected words line up with argv[i + 1].
    std::vector<std::string> storage = c.args;
    std::vector<char*> argv = {const_cast<char*>("servoprog")};
    for (std::string& a : storage) argv.push_back(a.data());
    HideKeyArguments(static_cast<int>(argv.size()), argv.data());
    for (std::size_t i = 0; i < c.hidden.size(); ++i) EXPECT_STREQ(argv[i + 1], c.hidden[i].c_str());
  }
}

TEST(CommandLine, HelpOfAVerbShowsItsOperandsOptionsAndAnExample) {
  // The three ways of asking for a verb's help give the same checks: exit 0, nothing on stderr,
  // and the usage line first.
  for (const Args& args : {Args{"help", "update"}, Args{"update", "--help"}, Args{"-h", "update"}}) {
    const ParseOutcome o = ParseCommandLine(args);
    ASSERT_FALSE(o.command_line);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.rfind("Usage: servoprog [OPTIONS] update PKG", 0), 0u) << o.out;
    for (const char* part : {"--yes", "--no", "--key HEX", "Example:\n  servoprog update firmware.sfw --yes"}) {
      EXPECT_NE(o.out.find(part), std::string::npos) << part << "\n" << o.out;
    }
    // --count belongs to the batch verbs, so update's help must not list it.
    EXPECT_EQ(o.out.find("--count"), std::string::npos) << o.out;
  }
  // Two-word verbs, and a verb given without its operands.
  EXPECT_NE(ParseCommandLine({"help", "package", "decrypt"}).out.find("decrypt PKG OUT"), std::string::npos);
  // The family's help lists each of its verbs with their operands; the forms below must print this
  // same text.
  const std::string package = ParseCommandLine({"help", "package"}).out;
  for (const char* verb : {"package decrypt PKG OUT", "package encrypt PLAIN OUT", "package inspect PKG"}) {
    EXPECT_NE(package.find(verb), std::string::npos) << verb;
  }
  // The family's first word with --help is the family's help, not the usage.
  for (const Args& args : {Args{"package", "--help"}, Args{"--help", "package"}, Args{"-h", "package", "x.sfw"}}) {
    EXPECT_EQ(ParseCommandLine(args).out, package) << args[0];
  }
  EXPECT_NE(ParseCommandLine({"batch", "update", "--help"}).out.find("batch update PKG"), std::string::npos);
  EXPECT_NE(ParseCommandLine({"show", "--help"}).out.find("show FILE.svo"), std::string::npos);
  // Without a verb, the usage: every verb and option of the table.
  const std::string usage = ParseCommandLine({"help"}).out;
  // Bare "help" and "--help" print the same usage, which names every table verb, indented, and
  // every table option.
  EXPECT_EQ(usage, ParseCommandLine({"--help"}).out);
  for (const VerbEntry& v : VerbTable()) EXPECT_NE(usage.find("  " + std::string(v.name)), std::string::npos) << v.name;
  for (const OptionEntry& o : OptionTable()) EXPECT_NE(usage.find(std::string(o.name)), std::string::npos) << o.name;
}

// info does not wait: without an adapter it exits 3 at once.
TEST(CommandLine, HelpOfInfoPromisesNoWait) {
  const std::string help = ParseCommandLine({"help", "info"}).out;
  // "ait for" matches both "wait for" and "Wait for".
  EXPECT_EQ(help.find("ait for"), std::string::npos) << help;
  EXPECT_NE(help.find("Exit 3 when no adapter is plugged in"), std::string::npos) << help;
}

TEST(CommandLine, EveryVerbHasAnExampleThatParses) {
  for (const VerbEntry& v : VerbTable()) {
    ASSERT_TRUE(v.example.starts_with("servoprog ")) << v.name;
    Args args;
    // substr(10) drops the "servoprog " prefix checked above; the rest is split on single blanks.
    std::string rest(v.example.substr(10));
    for (std::size_t at = 0; at < rest.size();) {
      // The min turns npos for the last word into the string's end, so that word is taken whole
      // and at moves past the end.
      const std::size_t end = std::min(rest.find(' ', at), rest.size());
      args.push_back(rest.substr(at, end - at));
      at = end + 1;
    }
    const ParseOutcome o = ParseCommandLine(args);
    // Each example must parse with exit 0 and no error text.
    EXPECT_EQ(o.exit_code, 0) << v.example << "\n" << o.err;
    EXPECT_EQ(o.err, "") << v.example;
  }
}

TEST(CommandLine, VerbOptionsAreInTheOptionTable) {
  // Options listed by a verb must exist in the option table and must not be global; a fixed-count
  // verb names one kind per operand.
  for (const VerbEntry& v : VerbTable()) {
    for (std::string_view name : v.options) {
      const OptionEntry* o = FindOption(name);
      ASSERT_NE(o, nullptr) << v.name << " " << name;
      EXPECT_FALSE(o->global) << name;
    }
    if (v.kind == OperandKind::kFixed) {
      EXPECT_EQ(v.operand_kinds.size(), v.count) << v.name;
    }
  }
  // Every option that is not global is read by some verb.
  for (const OptionEntry& o : OptionTable()) {
    // Global options are skipped; every other option must be read by at least one verb, or no
    // command line could accept it.
    if (o.global) continue;
    EXPECT_TRUE(std::any_of(VerbTable().begin(), VerbTable().end(), [&](const VerbEntry& v) { return VerbTakes(v, o); }))
        << o.name;
  }
}

}  // namespace
}  // namespace servoprog::cli
