// SPDX-License-Identifier: GPL-3.0-or-later
// Verbs that work the core as the window's buttons do: info, read, write,
// default, open, save, set, wait, and the emulator's plug verbs.
#pragma once

#include <iosfwd>
#include <string>

#include "util/command_result.h"

namespace servoprog::cli {

class CliSession;
struct Verb;
struct VerbContext;

// Why no adapter is held: not plugged in, or on the bus but not openable
// (then it points to `servoprog doctor`).
void ReportNoAdapter(CliSession& session, std::ostream& err);

// After Open's or Save's error display ("Cannot open file F"): the reason on
// a line of its own. The exit code of the outcome.
// Open's or Save's failure, said the way every file the run cannot read or
// write is: "cannot open 'PATH': REASON", "cannot create 'PATH': REASON".
enum class FileUse { kInput, kOutput };
int ReportFileFailure(VerbContext& ctx, FileUse use, const std::string& path, const util::CommandResult& result);

int RunInfo(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunRead(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunWrite(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunDefault(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunOpen(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunSave(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunSet(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunWait(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunSimUnplugServo(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunSimPlugServo(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunSimUnplugAdapter(CliSession& session, const Verb& verb, VerbContext& ctx);
int RunSimPlugAdapter(CliSession& session, const Verb& verb, VerbContext& ctx);

}  // namespace servoprog::cli
