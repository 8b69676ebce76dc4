// SPDX-License-Identifier: GPL-3.0-or-later
// `backups`: the backups kept in the backup folder, newest last.
#pragma once

namespace servoprog::cli {

class CliSession;
struct Verb;
struct VerbContext;

int RunBackups(CliSession& session, const Verb& verb, VerbContext& ctx);

}  // namespace servoprog::cli
