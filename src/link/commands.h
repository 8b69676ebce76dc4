// SPDX-License-Identifier: GPL-3.0-or-later
// Command codes that we send to the adapter (byte 1 of an output report).
#pragma once

#include <cstdint>

namespace servoprog {

inline constexpr std::uint8_t cmdStatus = 0x8A;
inline constexpr std::uint8_t cmdReadParams = 0xCD;
inline constexpr std::uint8_t cmdWriteParams = 0xCB;
inline constexpr std::uint8_t cmdDefaults = 0x5A;
inline constexpr std::uint8_t cmdAdapterRead = 0x91;
inline constexpr std::uint8_t cmdAdapterWrite = 0x90;
inline constexpr std::uint8_t cmdBootHello = 0x80;
inline constexpr std::uint8_t cmdBootKey = 0x81;
inline constexpr std::uint8_t cmdBootData = 0x82;
inline constexpr std::uint8_t cmdBootExit = 0x83;

// Report identifier we put in byte 0 of every output report.
inline constexpr std::uint8_t kOutReportId = 0x04;

}  // namespace servoprog
