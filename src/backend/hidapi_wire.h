// SPDX-License-Identifier: GPL-3.0-or-later
// How our 64-byte reports travel through hidapi's hidraw backend. Pure
// functions, so the mapping is testable without a device.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "link/hid_device.h"

namespace servoprog {

// What hid_write gets: always 64 bytes. Byte 0 is the report number hidraw
// passes to the kernel. A numbered device takes our report as it stands (byte
// 0 = 0x04 is its number); an unnumbered one gets 0x00 (no number) followed by
// our bytes 1-63.
std::array<std::uint8_t, kReportSize> ToWire(const HidReport& report, bool numbered);

// What hid_read returned, back into our layout. A numbered device returns its
// number and 63 bytes, kept as they are; an unnumbered one returns only the
// payload, which goes to bytes 1-63 with byte 0 = 0. Either way reply data keeps
// its offsets. Bytes the device did not send are zero; extra bytes are dropped.
HidReport FromWire(std::span<const std::uint8_t> wire, bool numbered);

// A hidapi wide string (UTF-32 on Linux) as UTF-8; invalid code points become U+FFFD.
std::string Utf8FromWide(const wchar_t* text);

// The sysfs file holding the report descriptor of a hidraw node
// ("/dev/hidraw3" -> "/sys/class/hidraw/hidraw3/device/report_descriptor");
// empty for a path that is not a hidraw node.
std::string ReportDescriptorPath(const std::string& device_node);

// The message that tells the user how to grant access to a hidraw node.
std::string PermissionHintText(const std::string& device_node);

}  // namespace servoprog
