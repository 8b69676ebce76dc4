// SPDX-License-Identifier: GPL-3.0-or-later
// What a command did: the one shape every core command returns (Read, Write,
// Default, Open, Save, the batch step, the firmware update, ...).
//
// The outcome is a closed set; front ends decide on it (the command line's
// exit code, a batch's count) and never on log text. `lines` are the log lines
// the command appended, in order: the log panel shows them as they come, the
// command line prints them. `message` says why a command failed or was refused
// when that is no log line of the command's own (the error display, stderr).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace servoprog::util {

enum class CommandOutcome {
  kDone,          // did what it was asked
  kCancelled,     // the user cancelled a dialog or declined the question
  kDisabled,      // its button is disabled: the click is not taken
  kNoAdapter,     // refused: no adapter is held
  kRefused,       // refused before any exchange (adapter not ready, poll busy, no module)
  kFailed,        // an exchange failed or the device said no
  kVerifyFailed,  // written, but the block read back differs or could not be read
  kBadInput,      // a file or package that cannot be used: missing, unreadable, malformed
  kInterrupted,   // stopped by a signal through the command's own exit
};

// A short stable name ("done", "verify-failed") for JSON output.
inline const char* OutcomeName(CommandOutcome outcome) {
  switch (outcome) {
    case CommandOutcome::kDone: return "done";
    case CommandOutcome::kCancelled: return "cancelled";
    case CommandOutcome::kDisabled: return "disabled";
    case CommandOutcome::kNoAdapter: return "no-adapter";
    case CommandOutcome::kRefused: return "refused";
    case CommandOutcome::kFailed: return "failed";
    case CommandOutcome::kVerifyFailed: return "verify-failed";
    case CommandOutcome::kBadInput: return "bad-input";
    case CommandOutcome::kInterrupted: return "interrupted";
  }
  return "failed";
}

struct CommandResult {
  CommandOutcome outcome = CommandOutcome::kDone;
  std::vector<std::string> lines;
  std::string message;

  bool Ok() const { return outcome == CommandOutcome::kDone; }
  explicit operator bool() const { return Ok(); }
  // The line that reports the failure: the last line logged when the command
  // did not succeed, else empty.
  std::string FailureLine() const { return Ok() || lines.empty() ? std::string() : lines.back(); }
};

// A command that also returns data (the block Read got, the path Save wrote).
template <typename T>
struct CommandResultOf : CommandResult {
  T data{};
};

}  // namespace servoprog::util
