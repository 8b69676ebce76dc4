// SPDX-License-Identifier: GPL-3.0-or-later
// The link flags, process-wide booleans, all false at start.
#pragma once

namespace servoprog {

struct LinkState {
  // Owned by the adapter session.
  bool AdapterReady = false;
  bool AdapterCheckedOut = false;
  bool AdapterAnnounced = false;
  // Owned by the servo poll; the session clears the servo flags too.
  bool PollBusy = false;
  bool ServoPresent = false;
  bool ServoWasPresent = false;
};

}  // namespace servoprog
