// SPDX-License-Identifier: GPL-3.0-or-later
// The bash completion and the manual page are written by hand; these tests
// hold them to the command line's verb and option table, the control names
// and the settings keys, and the window's keyboard table to the command table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/settings.h"
#include "cli/verb_table.h"
#include "params/param_editor.h"
#include "support/temp_dir.h"

namespace servoprog::cli {
namespace {

namespace fs = std::filesystem;

// The paths are resolved against SERVOPROG_SOURCE_DIR, so the tests read the completion script and
// the manual page from the source tree.
const fs::path kSource = SERVOPROG_SOURCE_DIR;
const fs::path kCompletion = kSource / "packaging" / "servoprog.bash-completion";
const fs::path kManPage = kSource / "packaging" / "servoprog.1";

// If the file cannot be opened, the result is an empty string, so callers assert non-empty before
// comparing.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returning a set makes comparisons ignore word order, duplicates and how the words were spread
// over lines.
std::set<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

// Runs `script` in bash with the completion sourced, in `dir`; its stdout.
std::string Bash(const std::string& script, const fs::path& dir = fs::temp_directory_path()) {
  // The probe script lives outside `dir`, whose file names are offered.
  std::string name = (fs::temp_directory_path() / "servoprog-probe-XXXXXX").string();
  // mkstemp rewrites the XXXXXX in place, which is why the buffer is passed mutable; the
  // descriptor is closed at once and the file is reopened by name.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  const fs::path file = name;
  // The script changes into `dir` before sourcing the completion, so file-name completion offers
  // that directory's files; `|| exit 1` stops the run rather than completing elsewhere.
  std::ofstream(file) << "cd '" << dir.string() << "' || exit 1\nsource '" << kCompletion.string() << "'\n"
                      << script;
  std::string out;
  // stderr is merged into stdout, so a bash error shows up in the output and spoils the comparison
  // instead of passing unseen.
  FILE* pipe = ::popen(("bash --norc --noprofile '" + file.string() + "' 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  fs::remove(file);
  return out;
}

std::set<std::string> TableVerbWords() {
  std::set<std::string> words;
  // Only the text before the first space is kept, so a multi-word table name counts as its first
  // word, and the set holds that word once.
  for (const VerbEntry& v : VerbTable()) words.insert(std::string(v.name.substr(0, v.name.find(' '))));
  return words;
}

// Each option gives its long name and its short name, if it has one; an option with an attached
// value also gives "name=", the form completion offers before the value.
std::set<std::string> TableOptionWords() {
  std::set<std::string> words;
  for (const OptionEntry& o : OptionTable()) {
    words.insert(std::string(o.name));
    if (!o.short_name.empty()) words.insert(std::string(o.short_name));
    if (o.attached) words.insert(std::string(o.name) + "=");
  }
  return words;
}

// Each control gives both spellings: its name in kControlNames and the editor row's name at index
// `id`.
std::set<std::string> TableControlWords() {
  std::set<std::string> words;
  for (const ControlName& n : kControlNames) {
    words.insert(std::string(n.name));
    words.insert(std::string(kEditorControls[static_cast<std::size_t>(n.id)].name));
  }
  return words;
}

// The controls set takes: those the editor ever shows.
std::set<std::string> SettableControlWords() {
  std::set<std::string> words;
  for (const ControlName& n : kControlNames) {
    const ControlRow& row = kEditorControls[static_cast<std::size_t>(n.id)];
    // Rows the editor never shows are skipped, so a hidden control such as the one the `ppm` case
    // probes is absent from completion.
    if (!row.visible) continue;
    words.insert(std::string(n.name));
    words.insert(std::string(row.name));
  }
  return words;
}

// Only kFile prints "file"; kNone, kWords and kOther all print "other". Naming every enumerator
// with no default lets -Wswitch flag a new kind.
std::string KindWord(ValueKind kind) {
  switch (kind) {
    case ValueKind::kFile:
      return "file";
    case ValueKind::kNone:
    case ValueKind::kWords:
    case ValueKind::kOther:
      break;
  }
  return "other";
}

TEST(Completion, ListsWhatTheTableHas) {
  // The four lists are printed with a line holding only '@' between them, and the loop below
  // splits at those lines.
  const std::string lists = Bash(
      "echo \"$_servoprog_verbs\"; echo @; echo \"$_servoprog_options\"; echo @; echo \"$_servoprog_controls\"; "
      "echo @; echo \"$_servoprog_value_options\"\n");
  std::vector<std::string> parts;
  std::istringstream in(lists);
  std::string part;
  for (std::string line; std::getline(in, line);) {
    if (line == "@") {
      parts.push_back(part);
      part.clear();
    } else {
      part += line + "\n";
    }
  }
  // The last list has no '@' after it, so it is pushed here; four separators would yield five
  // parts and fail the size check.
  parts.push_back(part);
  ASSERT_EQ(parts.size(), 4u) << lists;
  EXPECT_EQ(Words(parts[0]), TableVerbWords());
  EXPECT_EQ(Words(parts[1]), TableOptionWords());
  EXPECT_EQ(Words(parts[2]), SettableControlWords());
  // Only options whose value is a separate word belong to this list; attached ones are completed
  // after their '='.
  std::set<std::string> value_options;
  for (const OptionEntry& o : OptionTable()) {
    if (!o.value.empty() && !o.attached) value_options.insert(std::string(o.name));
  }
  EXPECT_EQ(Words(parts[3]), value_options);
}

TEST(Completion, OperandsAndOptionValuesAgreeWithTheTable) {
  std::string script;
  // One echo per verb and per value-taking option, in table order; the loops below read the lines
  // back in that same order, so the two orders must match.
  for (const VerbEntry& v : VerbTable()) script += "echo \"$(_servoprog_operands '" + std::string(v.name) + "')\"\n";
  for (const OptionEntry& o : OptionTable()) {
    if (o.value.empty()) continue;
    const std::string name = std::string(o.name) + (o.attached ? "=" : "");
    script += "echo \"$(_servoprog_option_values '" + name + "')\"\n";
  }
  std::istringstream out(Bash(script));
  for (const VerbEntry& v : VerbTable()) {
    std::string expected;
    // For example, a verb whose operands are two files expects "file file", and a verb with no
    // operand kinds expects an empty line.
    if (v.kind == OperandKind::kPairs) expected = "pairs";
    else if (v.kind == OperandKind::kHelp) expected = "verb";
    else
      for (ValueKind k : v.operand_kinds) expected += (expected.empty() ? "" : " ") + KindWord(k);
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, expected) << v.name;
  }
  for (const OptionEntry& o : OptionTable()) {
    if (o.value.empty()) continue;
    std::string line;
    std::getline(out, line);
    // A kWords option must print its word list exactly as the table holds it; other options print
    // their kind word.
    EXPECT_EQ(line, o.value_kind == ValueKind::kWords ? std::string(o.words) : KindWord(o.value_kind)) << o.name;
  }
}

// What pressing Tab offers after the words given, as bash splits them
// (with '=' a word of its own).
class CompletionRun : public servoprog::testing::TempDirTest {
 protected:
  void SetUp() override {
    for (const char* name : {"alpha.svo", "beta.svo", "fw.sfw"}) std::ofstream(dir_ / name) << "x";
  }
  std::set<std::string> Offered(const std::vector<std::string>& words) {
    // '=' is among the word breaks, which is why callers pass "=" as a word of its own. COMP_CWORD
    // equals words.size() because index 0 is servoprog, so it points at the last given word, e.g.
    // {"--settings",""} gives COMP_CWORD=2.
    std::string script = "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'\nCOMP_WORDS=(servoprog";
    for (const auto& w : words) script += " '" + w + "'";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n_servoprog\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::set<std::string> offered;
    std::istringstream in(Bash(script, dir_));
    // With an empty COMPREPLY, printf still prints one empty line; dropping empty lines turns that
    // into an empty set.
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) offered.insert(line);
    return offered;
  }
};

TEST_F(CompletionRun, FileOperandsAndFileOptionsCompleteFileNames) {
  const std::set<std::string> files = {"alpha.svo", "beta.svo", "fw.sfw"};
  // Every case ends where a file name is due: after a file operand, after a file-valued option
  // (with or without '='), or after leading options followed by a verb.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"diff", "alpha.svo", ""}, {"edit", "alpha.svo", ""}, {"edit", "alpha.svo", "b.svo", "set",
                                                                                          "angle", "=", "5", "show", ""},
        {"package", "decrypt", "fw.sfw", ""}, {"--settings", ""}, {"--simulate", "=", ""}, {"--json", "open", ""},
        {"--timeout", "5", "show", ""}}) {
    EXPECT_EQ(Offered(words), files) << words[0] << " ... " << words.size();
  }
  // The partial word after '=' filters the names, so only alpha.svo remains.
  EXPECT_EQ(Offered({"--simulate", "=", "al"}), std::set<std::string>{"alpha.svo"});
  EXPECT_EQ(Offered({"edit", "alpha.svo", "beta.svo", ""}), std::set<std::string>{"set"});
}

TEST_F(CompletionRun, ControlsVerbsAndOptionValues) {
  EXPECT_EQ(Offered({"set", "narr"}), std::set<std::string>{"narrow-band="});
  EXPECT_EQ(Offered({"set", "angle", "=", "120", "wr"}), std::set<std::string>{"write"});
  EXPECT_EQ(Offered({"set", "ckN"}), std::set<std::string>{"ckNB="});
  // set refuses the hidden control: nothing to offer for it.
  EXPECT_EQ(Offered({"set", "ppm"}), std::set<std::string>{});
  EXPECT_EQ(Offered({"set", "rztrP"}), std::set<std::string>{"rztrPWM="});
  EXPECT_EQ(Offered({"inf"}), std::set<std::string>{"info"});
  EXPECT_EQ(Offered({"package", ""}), (std::set<std::string>{"decrypt", "encrypt", "inspect"}));
  EXPECT_EQ(Offered({"--kind", ""}), (std::set<std::string>{"full", "reduced"}));
  EXPECT_EQ(Offered({"--cou"}), std::set<std::string>{"--count"});
  EXPECT_EQ(Offered({"wait", ""}), std::set<std::string>{});
}

// ---- The manual page ---------------------------------------------------------

// The arguments of a roff macro line, with quotes removed and "\-" as "-".
std::vector<std::string> MacroArgs(std::string line) {
  // Each pass searches from the start again; replacing "\-" first lets option names compare as
  // plain text.
  for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
  std::vector<std::string> args;
  // The arguments start after the macro name; a line with no space yields none.
  std::size_t i = line.find(' ');
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string arg;
    // An unclosed quote takes the rest of the line as the argument and ends the loop, because `i`
    // becomes npos.
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      arg = line.substr(i + 1, end - i - 1);
      i = end == std::string::npos ? end : end + 1;
    } else {
      const std::size_t end = line.find(' ', i);
      arg = line.substr(i, end == std::string::npos ? end : end - i);
      i = end;
    }
    args.push_back(arg);
  }
  return args;
}

std::string Trim(const std::string& s) {
  // This strips spaces and commas at both ends, e.g. " --json," becomes "--json"; a string of only
  // those characters becomes empty.
  const auto a = s.find_first_not_of(" ,");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" ,") - a + 1);
}

// The bold words of the tagged paragraphs' tags in one section: the first of
// a .B or .BI tag, each of a .BR tag's bold words.
std::set<std::string> TagWords(const std::string& page, const std::string& section) {
  std::set<std::string> words;
  std::istringstream in(page);
  bool inside = false;
  bool tag = false;
  for (std::string line; std::getline(in, line);) {
    // Every .SH line resets `inside`, so only the section with exactly this heading is read.
    if (line.rfind(".SH ", 0) == 0) inside = line == ".SH " + section;
    if (!inside) continue;
    // A .TP starts a tagged paragraph, and only the one line after it, the tag, is examined.
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    const std::vector<std::string> args = MacroArgs(line);
    if (args.empty()) continue;
    if (line.rfind(".BR ", 0) == 0) {
      // .BR alternates bold and roman, so the bold words are at even indices: for args {a, b, c},
      // a and c are taken.
      for (std::size_t k = 0; k < args.size(); k += 2)
        if (!Trim(args[k]).empty()) words.insert(Trim(args[k]));
    } else if (line.rfind(".B", 0) == 0) {
      words.insert(Trim(args[0]));
    }
  }
  return words;
}

TEST(ManPage, VerbsAndOptionsAreTheTables) {
  const std::string page = Slurp(kManPage);
  ASSERT_FALSE(page.empty());
  std::set<std::string> verbs;
  for (const VerbEntry& v : VerbTable()) verbs.insert(std::string(v.name));
  EXPECT_EQ(TagWords(page, "VERBS"), verbs);

  std::set<std::string> options;
  for (const std::string& tag : TagWords(page, "OPTIONS")) {
    // "--simulate=" (the attached value) and "--key-len" alike name the option;
    // "|" between the values of --key-len is none.
    if (tag.starts_with("-")) options.insert(tag.substr(0, tag.find('=')));
  }
  std::set<std::string> expected;
  for (const OptionEntry& o : OptionTable()) {
    // The expected set has no "name=" forms, since tags are cut at '=' above.
    expected.insert(std::string(o.name));
    if (!o.short_name.empty()) expected.insert(std::string(o.short_name));
  }
  EXPECT_EQ(options, expected);
}

TEST(ManPage, NamesEveryControlBothWaysAndEverySettingsKey) {
  std::string page = Slurp(kManPage);
  // The whole page is unescaped so that names containing '-' can be found by plain search.
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  for (const std::string& name : TableControlWords()) EXPECT_NE(page.find(name), std::string::npos) << name;
  // Settings keys must appear from the FILES heading onward; control names may appear anywhere.
  const std::string files = page.substr(page.find(".SH FILES"));
  for (std::string_view key : kSettingsKeys) EXPECT_NE(files.find(std::string(key)), std::string::npos) << key;
}

// docs/settings.md is the settings' reference: a row for every key.
TEST(SettingsDoc, HasARowForEveryKey) {
  const std::string doc = Slurp(kSource / "docs" / "settings.md");
  ASSERT_FALSE(doc.empty());
  // Only the exact table cell counts, so a mention of the key in prose does not satisfy the test.
  for (std::string_view key : kSettingsKeys) EXPECT_NE(doc.find("| `" + std::string(key) + "` |"), std::string::npos) << key;
}

// docs/gui.md's keyboard table: a row per command, in the column's order,
// with its button and its shortcut.
TEST(GuiDoc, KeyboardTableIsTheCommandTable) {
  const std::string doc = Slurp(kSource / "docs" / "gui.md");
  ASSERT_FALSE(doc.empty());
  std::size_t previous = 0;
  for (const CommandRow& c : kCommands) {
    // The button and shortcut cells are matched together, after the caption cell.
    const std::string cells = " | `" + std::string(SlotName(c.button)) + "` | Ctrl+" + c.window_key + " |";
    const std::size_t at = doc.find(cells);
    ASSERT_NE(at, std::string::npos) << cells;
    // On the first line, rfind gives npos and npos + 1 wraps to 0, so the row start is still
    // correct.
    const std::size_t row = doc.rfind('\n', at) + 1;
    EXPECT_EQ(doc.compare(row, c.caption.size() + 2, "| " + std::string(c.caption)), 0) << cells;
    // Strictly rising positions require the doc rows to follow kCommands' order.
    EXPECT_GT(at, previous) << cells;
    previous = at;
  }
}

}  // namespace
}  // namespace servoprog::cli
