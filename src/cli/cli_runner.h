// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the verbs of a command line in one session, the way a user clicks
// buttons in the window, and prints the log (or one JSON object at the end).
#pragma once

#include <iosfwd>

#include "cli/command_line.h"
#include "link/clock.h"

namespace servoprog::cli {

// The command line's key is moved to the run's one holder of it.
int RunCli(CommandLine command_line, std::ostream& out, std::ostream& err, Clock& clock);

}  // namespace servoprog::cli
