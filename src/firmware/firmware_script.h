// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware script: the plain text of a decrypted package. Every kind of
// line is recognised by one marker character anywhere in the line, and its
// fields are then read at fixed 1-based character positions:
//   header (line 0)  @MMmmNNNNNNNN...   ModelCode bytes MM mm, ModuleName N (spaces removed)
//   erase line       $AABB...           two operand bytes for the boot loader
//   data line        :nnaaaa00dd..cc    Intel HEX data record, converted pair by pair
// Nothing here throws: conversions report their failure as an error text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace servoprog {

// The plain firmware: every buffer of its lines is wiped when the script is
// dropped or assigned over.
struct FirmwareScript {
  std::vector<std::string> lines;  // index 0 first; line ends not included

  FirmwareScript() = default;
  FirmwareScript(const FirmwareScript&) = default;
  FirmwareScript(FirmwareScript&&) noexcept = default;
  FirmwareScript& operator=(const FirmwareScript& other);
  FirmwareScript& operator=(FirmwareScript&& other) noexcept;
  ~FirmwareScript() { Wipe(); }
  // Overwrites every line's buffer and drops the lines.
  void Wipe() noexcept;
};

// Splits text into lines: CR LF, LF or CR end a line, a final line end adds
// no empty line, and a zero byte ends the text.
FirmwareScript LoadFirmwareScript(std::string_view text);

// A script is at most as large as a package can carry (2 GiB).
inline constexpr std::uint64_t kMaxScriptFileBytes = 0x7FFFFFE0;

// Loads a script file: a regular file of at most kMaxScriptFileBytes. A
// directory, a device or a file that cannot be read is the error "Cannot open
// file <path>".
util::Result<FirmwareScript> LoadFirmwareScriptFile(const std::string& path);

// The field of `len` characters at 1-based position `pos`, shortened to the
// characters that exist (possibly empty).
std::string_view ScriptField(std::string_view line, std::size_t pos, std::size_t len);

// One or two hex digits (either case) to a byte; anything else, the empty
// field included, is the error "'$<field>' is not a valid integer value".
util::Result<std::uint8_t> ConvertHexPair(std::string_view field);

// The header as the update procedure reads it: both model bytes are converted
// and the name taken before "@" is looked for, so a first line without "@"
// can still fail to convert.
struct ScriptHeader {
  bool present = false;  // "@" occurs in the line
  std::array<std::uint8_t, 2> ModelCode{};
  std::string ModuleName;  // positions 6-13, spaces removed; single-byte (Windows-1252) text
};
// The conversion error of the first model byte that does not convert.
util::Result<ScriptHeader> ParseHeader(std::string_view line);

// Classification, applied in this order to every line (the header included);
// a line may be both, and then sends the erase packet first.
bool IsEraseLine(std::string_view line);  // "$" occurs in it
bool IsDataLine(std::string_view line);   // ":" occurs in it and positions 8-9 are "00"

struct EraseOperands {
  std::uint8_t first = 0;   // positions 2-3
  std::uint8_t second = 0;  // positions 4-5
};
util::Result<EraseOperands> ParseEraseLine(std::string_view line);

inline constexpr std::size_t kDataImageSize = 64;
// A data line fits the image with at most 63 pairs after the marker.
inline constexpr std::size_t kMaxDataLineLength = 2 * (kDataImageSize - 1) + 1;  // 127
using DataImage = std::array<std::uint8_t, kDataImageSize>;

struct ConvertedLine {
  DataImage image{};      // byte 0 ':', pair k at byte k+1, the rest zero
  std::size_t pairs = 0;  // (line length - 1) / 2
};
// `index` (0-based) names the line in the too-long error. A line longer than
// kMaxDataLineLength is refused before anything is converted.
// The error is the conversion's, or that the line is too long.
util::Result<ConvertedLine> BuildDataImage(std::string_view line, std::size_t index);
// The message for a data line of `length` characters that does not fit.
std::string DataLineTooLong(std::size_t length);

// Fixed places of a data record in its image.
inline constexpr std::size_t kImageCount = 1;
inline constexpr std::size_t kImageAddressHigh = 2;
inline constexpr std::size_t kImageAddressLow = 3;
inline constexpr std::size_t kImageType = 4;
inline constexpr std::size_t kImageData = 5;  // checksum at kImageData + count

// The one check of a script line: what stops an update at this line before
// anything of it is sent. Erase operands that do not convert, a data line
// that does not convert or is too long, a data record whose count puts its
// checksum past the 64-byte image, or one that ends before its checksum.
// `index` is 0-based. The update and `package inspect` both apply it.
util::Status CheckScriptLine(std::string_view line, std::size_t index);
// Its parts, for a line already classified: the erase operands, and a data
// line of `length` characters (of which `line` may hold only the first
// kMaxDataLineLength + 1).
util::Status CheckEraseOperands(std::string_view line);
util::Status CheckDataLine(std::string_view line, std::size_t index, std::size_t length);
// The rule on a converted data record (count and checksum place).
util::Status CheckDataRecord(const ConvertedLine& converted);

// A line that would stop an update; `line` is 1-based, 0 for the whole script.
struct ScriptIssue {
  std::size_t line = 0;
  std::string message;
};

// At most this many problems are kept with their line and message; the rest
// are only counted, so a file where every line is a problem needs no more
// memory than a good one.
inline constexpr std::size_t kMaxIssueDetails = 100;

struct ScriptSummary {
  std::size_t lines = 0;
  std::size_t erase_lines = 0;
  std::size_t data_lines = 0;
  std::size_t data_bytes = 0;  // sum of the data records' count bytes
  std::optional<ScriptHeader> header;  // of line 0; unset when the script is empty or line 0 does not convert
  std::optional<std::uint32_t> address_first;  // lowest load address of a non-empty record
  std::optional<std::uint32_t> address_last;   // highest address + count - 1
  std::vector<ScriptIssue> issues;  // the first kMaxIssueDetails problems, in line order
  std::size_t issue_count = 0;      // all problems
};

// Everything an update would do with the script, without sending anything.
ScriptSummary SummarizeScript(const FirmwareScript& script);

// The same summary from text fed in pieces of any size, split into lines as
// LoadFirmwareScript does. Memory stays small whatever the text holds: a line
// is kept only up to the characters the checks read.
class ScriptSummarizer {
 public:
  ScriptSummarizer() = default;
  void Feed(std::string_view text);
  // True once a zero byte has ended the text; further input is ignored.
  bool Ended() const { return ended_; }
  ScriptSummary Finish();

 private:
  void EndLine();
  void AddIssue(std::size_t line, std::string message);

  static constexpr std::size_t kKeep = kMaxDataLineLength + 1;  // enough to tell a line too long
  std::string head_;                                              // the first kKeep characters
  std::size_t length_ = 0;
  bool has_at_ = false, has_dollar_ = false, has_colon_ = false;
  bool after_cr_ = false;
  bool ended_ = false;
  bool header_failed_ = false;
  ScriptSummary s_;
};

}  // namespace servoprog
