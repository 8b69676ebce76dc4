// `servoprog doctor`: whether the adapter can be used, and the exact command
// that fixes each thing that stands in the way.
#pragma once

#include "cli/verb_context.h"
#include "link/doctor.h"

namespace servoprog::cli {

// Exit 0 when the adapter can be used, 1 otherwise.
int RunDoctorVerb(VerbContext& ctx, const DoctorEnv& env = DoctorEnv{});

// The line the CLI and the window show when the adapter is on the bus but
// could not be opened.
inline constexpr const char* kDoctorAdvice =
    "The adapter is on the USB bus but cannot be opened: run 'servoprog doctor' to see why and how to fix it.";

}  // namespace servoprog::cli
