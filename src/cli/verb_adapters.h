// SPDX-License-Identifier: GPL-3.0-or-later
// Many adapters on one machine: the list of them, and a batch that runs on
// every one at once.
#pragma once

#include <ostream>

#include "app/settings.h"
#include "link/clock.h"

namespace servoprog::cli {

class CliSession;
struct CommandLine;
struct Verb;
struct VerbContext;

// `adapters`: every adapter found, with its path, serial number, first-use
// state and whether a servo answers. Nothing is written to an adapter.
int RunAdapters(CliSession& session, const Verb& verb, VerbContext& ctx);

// `batch --all-adapters` and `batch update --all-adapters`: one session per
// adapter, each in a thread of its own, sharing nothing but the output and
// the backups folder. Every line a session prints names its adapter. The
// exit code is the highest of the sessions'; ctx.result gets an "adapters"
// list with each session's result.
int RunOnAllAdapters(const CommandLine& command_line, const Verb& verb, VerbContext& ctx, Clock& clock);

}  // namespace servoprog::cli
