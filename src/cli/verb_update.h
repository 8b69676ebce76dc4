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
// adapter. The JSON result gains "update".
int RunUpdate(CliSession& session, const Verb& verb, VerbContext& ctx);

}  // namespace servoprog::cli
