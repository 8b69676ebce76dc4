// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend/hidapi_wire.h"

#include <algorithm>
#include <string_view>

#include "backend/doctor.h"

namespace servoprog {

// Only byte 0 ever changes between the two cases. The payload never shifts, so bytes 1-63 sit at
// the same offsets on the wire as in the report, and the wire buffer always stays kReportSize
// long.
std::array<std::uint8_t, kReportSize> ToWire(const HidReport& report, bool numbered) {
  std::array<std::uint8_t, kReportSize> wire = report;
  if (!numbered) wire[0] = 0x00;
  return wire;
}

HidReport FromWire(std::span<const std::uint8_t> wire, bool numbered) {
  HidReport report{};
  // Example: an unnumbered device whose hid_read returned 63 bytes gives offset 1 and n = min(63,
  // 63) = 63, filling bytes 1-63. A 10-byte read fills bytes 1-10 and leaves the rest zero from
  // the value-initialised report. A 70-byte read is cut to 63.
  const std::size_t offset = numbered ? 0 : 1;
  const std::size_t n = std::min(wire.size(), kReportSize - offset);
  std::copy_n(wire.begin(), n, report.begin() + static_cast<std::ptrdiff_t>(offset));
  return report;
}

std::string Utf8FromWide(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) {
    auto cp = static_cast<std::uint32_t>(*text);
    // Surrogate halves and values above U+10FFFF have no UTF-8 form, so they are replaced before
    // the length branches below pick a byte count.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Example: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string ReportDescriptorPath(const std::string& device_node) {
  constexpr std::string_view kPrefix = "/dev/";
  if (!device_node.starts_with(kPrefix)) return {};
  // A name of exactly six characters is a bare "hidraw" with no digits, and it is refused.
  const std::string name = device_node.substr(kPrefix.size());
  // hidraw followed by digits only: nothing else may reach the sysfs path.
  if (!name.starts_with("hidraw") || name.size() == 6 ||
      !std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  return "/sys/class/hidraw/" + name + "/device/report_descriptor";
}

// The device node is named in the text, so the user can see which node was refused.
std::string PermissionHintText(const std::string& device_node) {
  return "No permission to open " + device_node + ". Install the udev rule " + kUdevRuleName +
         " into /usr/lib/udev/rules.d/, run "
         "'sudo udevadm control --reload-rules && sudo udevadm trigger', then replug the adapter.";
}

}  // namespace servoprog
