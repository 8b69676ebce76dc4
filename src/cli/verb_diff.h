// SPDX-License-Identifier: GPL-3.0-or-later
// `diff A B`: two parameter blocks (files, or the servo behind the adapter)
// compared control by control, then byte by byte where the editor writes nothing.
#pragma once

namespace servoprog::cli {

class CliSession;
struct Verb;
struct VerbContext;

int RunDiff(CliSession& session, const Verb& verb, VerbContext& ctx);

}  // namespace servoprog::cli
