// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_doctor.h"

#include <ostream>

namespace servoprog::cli {

// Every finding goes into the JSON result. The text lines are written only without --json: this
// verb checks the flag itself rather than relying on `out` being suppressed. An empty fix becomes
// JSON null.
int RunDoctorVerb(VerbContext& ctx, const DoctorEnv& env) {
  const DoctorReport report = RunDoctor(env);
  nlohmann::json findings = nlohmann::json::array();
  for (const Finding& f : report.findings) {
    findings.push_back({{"check", f.check},
                        {"status", FindingStatusName(f.status)},
                        {"message", f.message},
                        {"fix", f.fix.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.fix)}});
    if (!ctx.json) ctx.out << FormatFinding(f) << '\n';
  }
  ctx.result["usable"] = report.usable;
  ctx.result["nodes"] = report.nodes;
  ctx.result["findings"] = findings;
  if (!ctx.json) {
    ctx.out << (report.usable ? "The adapter can be used." : "The adapter cannot be used yet.") << '\n';
  }
  // Only report.usable decides the exit code; findings that report problems do not change it on
  // their own.
  return report.usable ? kExitOk : kExitFailed;
}

}  // namespace servoprog::cli
