// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/report_transport.h"

#include <algorithm>
#include <functional>
#include <cstring>

#include "link/commands.h"

namespace servoprog {

namespace {

// Boot data starts at byte 3; anything past byte 63 would leave the report.
constexpr std::int32_t kBootDataOffset = 3;
constexpr std::int32_t kMaxBootData = static_cast<std::int32_t>(kReportSize) - kBootDataOffset;  // 61
// Reply data sits in bytes 5-63.
constexpr std::size_t kReplyDataOffset = 5;
constexpr std::int32_t kMaxReplyData = static_cast<std::int32_t>(kReportSize - kReplyDataOffset);  // 59

}  // namespace

ReportTransport::ReportTransport(Clock& clock, const LinkState& link) : clock_(clock), link_(link) {}

void ReportTransport::PutBlockHeader(std::uint8_t command, std::uint16_t address, std::uint16_t count) {
  OutReport[0] = kOutReportId;
  OutReport[1] = command;
  OutReport[2] = static_cast<std::uint8_t>(address >> 8);
  OutReport[3] = static_cast<std::uint8_t>(address & 0xFF);
  OutReport[4] = static_cast<std::uint8_t>(count);
}

bool ReportTransport::Exchange() {
  if (device_ == nullptr) return false;
  if (!device_->WriteFile(OutReport)) return false;
  return device_->ReadFile(InReport, reply_timeout_);
}

bool ReportTransport::ExchangeChunks(std::uint8_t command, std::uint16_t address, std::uint16_t length,
                                     const std::function<bool(std::size_t done, std::uint16_t n)>& chunk) {
  std::uint16_t current = address;
  std::uint16_t remaining = length;
  std::size_t done = 0;
  while (remaining > 0) {
    const std::uint16_t n = std::min(remaining, kBlockChunk);
    clock_.Sleep(kBlockPause);
    PutBlockHeader(command, current, n);
    if (!chunk(done, n)) return false;
    done += n;
    current = static_cast<std::uint16_t>(current + n);
    remaining = static_cast<std::uint16_t>(remaining - n);
  }
  return true;
}

bool ReportTransport::ReadBlock(std::uint8_t command, std::uint16_t address, std::uint8_t* buffer,
                                std::uint16_t length) {
  if (length == 0) return true;
  if (buffer == nullptr) return false;
  return ExchangeChunks(command, address, length, [&](std::size_t done, std::uint16_t n) {
    if (!Exchange()) return false;
    if (InReport[1] == 0 || InReport[2] != 0) return false;
    std::memcpy(buffer + done, InReport.data() + kReplyDataOffset, n);
    return true;
  });
}

bool ReportTransport::WriteBlock(std::uint8_t command, std::uint16_t address, const std::uint8_t* data,
                                 std::uint16_t length) {
  if (length == 0) return true;
  if (data == nullptr) return false;
  return ExchangeChunks(command, address, length, [&](std::size_t done, std::uint16_t n) {
    std::memcpy(OutReport.data() + kReplyDataOffset, data + done, n);
    if (!Exchange()) return false;
    // The adapter acknowledges a write it took; its error byte says nothing we act on.
    return InReport[1] != 0;
  });
}

bool ReportTransport::BootSend(std::uint8_t command, const std::uint8_t* data, std::int32_t count) {
  if (!link_.AdapterReady) return false;
  // A count that would run past byte 63 (or a negative one) cannot be framed: refuse it whole.
  if (count < 0 || count > kMaxBootData) return false;
  if (count > 0 && data == nullptr) return false;
  if (device_ == nullptr) return false;
  OutReport[0] = kOutReportId;
  OutReport[1] = command;
  if (count == 5) {
    // The hello goes out as four bytes; the caller's first byte is not sent.
    OutReport[2] = 4;
    std::memcpy(OutReport.data() + kBootDataOffset, data + 1, 4);
  } else {
    OutReport[2] = static_cast<std::uint8_t>(count);
    if (count > 0) std::memcpy(OutReport.data() + kBootDataOffset, data, static_cast<std::size_t>(count));
  }
  return device_->WriteFile(OutReport);
}

std::int32_t ReportTransport::BootReceive(std::uint8_t* buffer, std::int32_t length) {
  if (!link_.AdapterReady) return 0;
  if (device_ == nullptr) return 0;
  // The reply is read even for a length we cannot serve, so the next read gets the next reply.
  if (!device_->ReadFile(InReport, reply_timeout_)) return 0;
  if (InReport[1] == 0 || InReport[2] != 0) return 0;
  if (length < 0 || length > kMaxReplyData) return 0;
  if (length > 0 && buffer == nullptr) return 0;
  if (length > 0) std::memcpy(buffer, InReport.data() + kReplyDataOffset, static_cast<std::size_t>(length));
  return length;
}

void ReportTransport::SetAdapterMode(std::uint8_t mode) {
  if (device_ == nullptr) return;
  OutReport[0] = kOutReportId;
  OutReport[1] = cmdAdapterWrite;
  OutReport[2] = mode;
  // Neither result matters: the reply is read whatever the write did.
  (void)device_->WriteFile(OutReport);
  (void)device_->ReadFile(InReport, reply_timeout_);
}

}  // namespace servoprog
