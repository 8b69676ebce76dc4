// SPDX-License-Identifier: GPL-3.0-or-later
// The update verb: the window's UPF button with the package named on the
// command line.
#pragma once

namespace servoprog::cli {

class CliSession;
struct Verb;
struct VerbContext;

// The package is read and checked before the adapter is opened: a bad one
// exits 2 and nothing is sent to the servo. Otherwise the update runs as the
// window runs it; exit 0 on success, 1 on every other exit, 3 without an
// adapter. With --no nothing is written: the run checks the package against
// the servo and ends through its checked exit (exit 0). The JSON result gains
// "update".
int RunUpdate(CliSession& session, const Verb& verb, VerbContext& ctx);

// `batch update PKG`: the batch loop with a firmware update as each servo's
// step. The package is checked once, before the adapter is opened. The
// confirmation question is answered only by --yes (No otherwise, never asked);
// --no, which would write no servo, is a usage error.
// A run that leaves the poll stopped (an erase or write error: the servo may
// be in its boot loader) ends the batch.
int RunBatchUpdate(CliSession& session, const Verb& verb, VerbContext& ctx);

}  // namespace servoprog::cli
