// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware scripts and packages for the update tests: a header, data records
// with their checksums, and the package file made with the cipher.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/package_cipher.h"

namespace servoprog::testing {

inline std::string Hex2(unsigned v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", v & 0xFFu);
  return text;
}

// "@" model bytes, then the module name (positions 6-13).
inline std::string HeaderLine(const std::string& model = "0A1B", const std::string& name = "SV*2020*") {
  return "@" + model + name;
}

// An Intel HEX data record of `data` at `address`, with its checksum.
inline std::string DataRecord(std::uint16_t address, const std::vector<std::uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
  std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(address >> 8) + Hex2(address) + "00";
  for (std::uint8_t b : data) {
    line += Hex2(b);
    sum += b;
  }
  return line + Hex2(0x100 - (sum & 0xFF));
}

// Sixteen bytes for record k, different from record to record.
inline std::vector<std::uint8_t> RecordBytes(std::size_t k) {
  std::vector<std::uint8_t> data(16);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(k * 7 + i * 13 + 1);
  return data;
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

inline std::vector<std::uint8_t> DefaultKey() {
  std::vector<std::uint8_t> key(16);
  StrToHex(kDefaultPackageKeyHex, key);
  return key;
}

// The package bytes of `text`.
inline std::vector<std::uint8_t> PackageBytes(const std::string& text,
                                              const std::vector<std::uint8_t>& key = DefaultKey()) {
  TXAes cipher;
  std::vector<std::uint8_t> package;
  const bool ok = cipher.EncryptPackage(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key, package);
  EXPECT_TRUE(ok);
  return package;
}

inline std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A package file of the script `lines`.
inline std::string WritePackage(const std::string& name, const std::vector<std::string>& lines,
                                const std::vector<std::uint8_t>& key = DefaultKey()) {
  return WriteBytes(name, PackageBytes(JoinLines(lines), key));
}

}  // namespace servoprog::testing
