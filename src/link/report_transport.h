// SPDX-License-Identifier: GPL-3.0-or-later
// Frames block, boot and mode exchanges into 64-byte reports on the held device.
// Logs nothing: callers turn results into log lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "link/clock.h"
#include "link/hid_device.h"
#include "link/link_state.h"

namespace servoprog {

// Data bytes one block report carries (bytes 5-63).
inline constexpr std::uint16_t kBlockChunk = 59;
// Pause before every block report.
inline constexpr std::chrono::milliseconds kBlockPause{25};
// Default bound on the wait for a reply.
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{1000};

class ReportTransport {
 public:
  ReportTransport(Clock& clock, const LinkState& link);

  // The device every transfer goes to (held by the adapter session); nullptr for none.
  void SetDevice(HidDevice* device) { device_ = device; }
  HidDevice* Device() const { return device_; }
  void SetReplyTimeout(std::chrono::milliseconds timeout) { reply_timeout_ = timeout; }
  std::chrono::milliseconds ReplyTimeout() const { return reply_timeout_; }

  // Reads `length` bytes at `address` under `command` into `buffer`, in reports
  // of at most 59 bytes, each after a 25 ms pause. True when all arrived.
  bool ReadBlock(std::uint8_t command, std::uint16_t address, std::uint8_t* buffer, std::uint16_t length);
  // Sends `length` bytes of `data`; true when every report was acknowledged
  // (the error byte is not examined here).
  bool WriteBlock(std::uint8_t command, std::uint16_t address, const std::uint8_t* data, std::uint16_t length);
  // One boot-form report; false without touching the device unless AdapterReady.
  // A count of exactly 5 sends data bytes 1-4 with count byte 4.
  bool BootSend(std::uint8_t command, const std::uint8_t* data, std::int32_t count);
  // Reads one reply and copies `length` data bytes; returns `length`, or 0 on failure.
  std::int32_t BootReceive(std::uint8_t* buffer, std::int32_t length);
  // One mode-form report and its reply, neither examined.
  void SetAdapterMode(std::uint8_t mode);

  // The shared output and input buffers; operations write only the bytes they own.
  HidReport OutReport{};
  HidReport InReport{};

 private:
  bool Exchange();  // WriteFile(OutReport) then ReadFile(InReport)
  // A block in chunks of kBlockChunk, each after the block pause and with its
  // header in OutReport; `chunk` does the exchange and says whether to go on.
  bool ExchangeChunks(std::uint8_t command, std::uint16_t address, std::uint16_t length,
                      const std::function<bool(std::size_t done, std::uint16_t n)>& chunk);
  // Bytes 0-4 of a block report; the rest of OutReport is left as it is.
  void PutBlockHeader(std::uint8_t command, std::uint16_t address, std::uint16_t count);

  Clock& clock_;
  const LinkState& link_;
  HidDevice* device_ = nullptr;
  std::chrono::milliseconds reply_timeout_ = kDefaultReplyTimeout;
};

}  // namespace servoprog
