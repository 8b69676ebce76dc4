// SPDX-License-Identifier: GPL-3.0-or-later
// `batch FILE`: a bench of servos programmed one after the other, and the
// loop `batch update` shares.
#pragma once

#include <functional>
#include <string>

#include "util/command_result.h"

namespace servoprog::cli {

class CliSession;
struct Verb;
struct VerbContext;

int RunBatch(CliSession& session, const Verb& verb, VerbContext& ctx);

// One servo of a batch, as its line reports it.
struct BatchServoResult {
  std::string name;
  std::string firmware;
  std::string kind;
  std::string result;  // "written and verified", "refused: ...", "failed: ..."
  util::CommandOutcome outcome = util::CommandOutcome::kFailed;  // the step's, by name in the JSON line
  std::string backup;  // the backup kept before the write; empty when none
  bool ok = false;
  // Refused before anything was sent (a module of the wrong kind): counted as skipped.
  bool skipped = false;
  // The loop ends after this servo's line (a servo left in its boot loader
  // needs the user before the bench can go on).
  bool stop_batch = false;
};

// The servo the poll has just identified: refused when of another kind than
// `kind` ("full" or "reduced"), otherwise the file opened and written as Open
// then Write do, verified when asked. The firmware update's batch loop plugs
// its own step in at this point.
BatchServoResult ProgramOneServo(CliSession& session, const std::string& file, const std::string& kind, bool verify);

// The batch loop: waits for each servo the poll identifies, runs `step` on
// it, prints its line (or JSON line), waits for its removal and goes on until
// --count servos are done or SIGINT arrives (looked at between servos only).
// Exit 0 when every servo passed, 1 when one failed, 3 when the adapter went.
// `batch update PKG` is this loop with a firmware update as the step.
int RunBatchLoop(CliSession& session, VerbContext& ctx, const std::function<BatchServoResult()>& step);

}  // namespace servoprog::cli
