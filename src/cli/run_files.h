// SPDX-License-Identifier: GPL-3.0-or-later
// The files a run writes, checked before anything starts (the command line
// and the window alike): each output may be created or replaced without
// waiting (a FIFO or a socket is refused, as inputs refuse them), and no
// output names a file the run reads or writes through another name.
#pragma once

#include <string>

#include "cli/command_line.h"

namespace servoprog::cli {

// Empty when the run's files are fine; otherwise the one line that says what
// is wrong (a usage error: exit 2).
std::string CheckRunFiles(const CommandLine& command_line);

}  // namespace servoprog::cli
