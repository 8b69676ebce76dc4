// SPDX-License-Identifier: GPL-3.0-or-later
// `edit IN OUT CONTROL=VALUE...`: a parameter file changed as the window's
// editor would change it, without the adapter.
#pragma once

namespace servoprog::cli {

class CliSession;
struct Verb;
struct VerbContext;

int RunEdit(CliSession& session, const Verb& verb, VerbContext& ctx);

}  // namespace servoprog::cli
