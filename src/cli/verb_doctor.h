// SPDX-License-Identifier: GPL-3.0-or-later
// `servoprog doctor`: whether the adapter can be used, and the exact command
// that fixes each thing that stands in the way.
#pragma once

#include "cli/verb_context.h"
#include "backend/doctor.h"

namespace servoprog::cli {

// Exit 0 when the adapter can be used, 1 otherwise.
int RunDoctorVerb(VerbContext& ctx, const DoctorEnv& env = DoctorEnv{});

}  // namespace servoprog::cli
