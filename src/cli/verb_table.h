// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of the command line's verbs: the parser takes their operands
// from it, the usage text is printed from it and the runner dispatches through it.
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

enum class OperandKind {
  kFixed,  // exactly `count` operands
  kPairs,  // one or more CONTROL=VALUE words (every following word with a '=')
};

struct VerbEntry {
  std::string_view name;      // "read", "package decrypt"
  std::string_view operands;  // as the usage shows them: "FILE.svo"
  std::string_view summary;   // one line for the usage
  OperandKind kind = OperandKind::kFixed;
  std::size_t count = 0;
  bool needs_adapter = false;   // the session is opened before the verb runs
  bool needs_simulate = false;  // only with --simulate (emulator verbs)
  VerbRun run = nullptr;
};

const std::vector<VerbEntry>& VerbTable();
// nullptr when no verb has that name.
const VerbEntry* FindVerb(std::string_view name);
// The verb lines of the usage text.
std::string VerbUsage();

}  // namespace servoprog::cli
