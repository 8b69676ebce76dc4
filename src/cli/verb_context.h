// SPDX-License-Identifier: GPL-3.0-or-later
// What a command-line verb gets to work with, and the exit codes it returns.
#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "util/command_result.h"
#include "util/result.h"
#include "util/secret_text.h"

namespace servoprog::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;      // a verb ended in an error or refusal
inline constexpr int kExitUsage = 2;       // bad usage or a bad input file
inline constexpr int kExitNoAdapter = 3;   // no adapter found

// The exit code of a command's outcome.
inline int ExitCodeOf(util::CommandOutcome outcome) {
  switch (outcome) {
    case util::CommandOutcome::kDone:
    case util::CommandOutcome::kCancelled:
      return kExitOk;
    case util::CommandOutcome::kBadInput:
      return kExitUsage;
    case util::CommandOutcome::kNoAdapter:
      return kExitNoAdapter;
    case util::CommandOutcome::kDisabled:
    case util::CommandOutcome::kRefused:
    case util::CommandOutcome::kFailed:
    case util::CommandOutcome::kVerifyFailed:
    case util::CommandOutcome::kInterrupted:
      break;
  }
  return kExitFailed;
}

// The exit code of an error below the commands: bad input (an argument, a
// file) is a usage error, a refusal or a device failure a failed verb.
inline int ExitCodeOf(const util::Error& error) {
  switch (error.kind) {
    case util::ErrorKind::kInput:
    case util::ErrorKind::kFile:
      return kExitUsage;
    case util::ErrorKind::kDevice:
    case util::ErrorKind::kRefused:
      break;
  }
  return kExitFailed;
}

struct VerbContext {
  std::ostream& out;  // human-readable results (suppressed by the caller under --json)
  std::ostream& err;  // error messages, always shown
  bool json = false;  // when set, write nothing to `out`; fill `result` instead
  // This verb's entry in the final JSON object's "results" list. The caller
  // sets "verb"; the verb adds its own keys.
  nlohmann::json& result;
  // Every setting but the package key.
  const Settings& settings;
  // The package key as hex text (--key, SERVOPROG_PACKAGE_KEY, the settings
  // file, the default, in that order), held once for the whole run.
  const util::SecretText& package_key;
  // Options that only some verbs read.
  int key_len = 16;      // --key-len 16|24|32
  bool plain = false;    // --plain: the input is a plain script, not a package
  // The real standard output even under --json (batch's JSON lines).
  std::ostream* stream_out = nullptr;
  bool verify = false;
  long count = 0;
  bool reduced = false;
  std::string kind = "full";
  std::string preset = {};
  // The adapter of a session that runs beside others (--all-adapters): its
  // batch lines name it, and it leaves Ctrl-C for the others to see too.
  std::string adapter = {};
};

}  // namespace servoprog::cli
