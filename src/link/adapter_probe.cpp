// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/adapter_probe.h"

#include <array>
#include <cstdio>

#include "link/commands.h"
#include "link/link_state.h"
#include "link/report_transport.h"

namespace servoprog {

// Reads the 32-byte first-use block at address 0 through a transport and link state of its own, so
// no session's transport or flags change. The block fits one report, sent after a single 25 ms
// pause. Only a ready adapter then gets one status report, written straight to the device.
AdapterProbe ProbeAdapter(HidDevice& device, Clock& clock, std::chrono::milliseconds reply_timeout) {
  AdapterProbe probe;
  LinkState link;
  ReportTransport transport(clock, link);
  transport.SetDevice(&device);
  transport.SetReplyTimeout(reply_timeout);
  std::array<std::uint8_t, 32> memory{};
  if (!transport.ReadBlock(cmdAdapterRead, 0x0000, memory.data(), static_cast<std::uint16_t>(memory.size()))) {
    return probe;
  }
  probe.answered = true;
  probe.state = memory[0];
  if (probe.state != 1) return probe;  // a servo is only asked of a ready adapter

  // The status report as the poll sends it, and the poll's reading of it.
  HidReport request{};
  request[0] = kOutReportId;
  request[1] = cmdStatus;
  request[4] = 4;
  HidReport reply{};
  // A failed write or read leaves servo_present false, while answered and state keep what the
  // first read found.
  if (!device.WriteFile(request) || !device.ReadFile(reply, reply_timeout)) return probe;
  const bool acknowledged = reply[1] == 1 && reply[2] == 0;
  const bool module = reply[5] == 3 || reply[5] == 4;
  probe.servo_present = acknowledged && module && reply[7] == 1;
  return probe;
}

std::string FirstUseStateName(const AdapterProbe& probe) {
  if (!probe.answered) return "no answer";
  if (probe.state == 1) return "ready";
  if (probe.state == 0) return "new";
  // A byte such as 7 becomes "unknown (0x07)", well within the 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "unknown (0x%02X)", static_cast<unsigned>(probe.state));
  return text;
}

}  // namespace servoprog
