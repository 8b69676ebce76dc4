// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/firmware_script.h"

#include <algorithm>

#include "util/file_io.h"
#include "util/hex_text.h"
#include "util/wipe.h"

namespace servoprog {

// Overwrites each string's whole capacity, not just its current size, so bytes left beyond the
// present length are cleared too; clear() then drops the strings.
void FirmwareScript::Wipe() noexcept {
  for (std::string& line : lines) util::WipeBytes(line.data(), line.capacity());
  lines.clear();
}

// The old lines are wiped before the vector assignment can reuse or free their buffers; the
// self-assignment test keeps the source from being wiped before it is copied.
FirmwareScript& FirmwareScript::operator=(const FirmwareScript& other) {
  if (this != &other) {
    Wipe();
    lines = other.lines;
  }
  return *this;
}

// After the move, other.Wipe() wipes and clears whatever lines the moved-from vector still holds,
// so no plain text is left behind in `other`.
FirmwareScript& FirmwareScript::operator=(FirmwareScript&& other) noexcept {
  if (this != &other) {
    Wipe();
    lines = std::move(other.lines);
    other.Wipe();
  }
  return *this;
}

FirmwareScript LoadFirmwareScript(std::string_view text) {
  FirmwareScript script;
  // Everything from the first zero byte on is dropped, both from the line count and from the
  // split.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  // Room for every line at once: a list that grew would leave the short
  // lines it held (kept inside their strings) behind unwiped.
  std::size_t ends = 1;
  // Counts line ends: each LF, plus each CR not followed by LF, so CR LF counts once. For
  // "a\r\nb\rc" the count is 1 + 2 = 3. A final line end reserves one spare slot.
  for (std::size_t i = 0; i < text.size(); ++i)
    ends += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ? 1 : 0;
  script.lines.reserve(ends);
  // Each pass takes the characters up to the next CR or LF as one line. Because the loop ends at
  // the end of the text, "a\n" gives one line, "a\n\nb" gives "a", "" and "b", and empty text
  // gives no lines.
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t start = p;
    while (p < text.size() && text[p] != '\r' && text[p] != '\n') ++p;
    script.lines.emplace_back(text.substr(start, p - start));
    // p++ consumes the line end, whichever character it is; an LF straight after a CR is skipped
    // as well, so CR LF ends only one line.
    if (p < text.size() && text[p++] == '\r' && p < text.size() && text[p] == '\n') ++p;
  }
  return script;
}

util::Result<FirmwareScript> LoadFirmwareScriptFile(const std::string& path) {
  // A directory, a device or a file larger than a package can carry is not
  // read at all.
  const util::Result<std::string> text = util::ReadInputFile(path, kMaxScriptFileBytes);
  // Every read failure gets this one message; the reason ReadInputFile reports is not passed on.
  if (!text) return util::FileError("Cannot open file " + path);
  return LoadFirmwareScript(*text);
}

// For example, line "@0102AB", pos 6 and len 8 gives "AB". Position 0, or a position past the end,
// gives an empty view.
std::string_view ScriptField(std::string_view line, std::size_t pos, std::size_t len) {
  if (pos == 0 || pos > line.size()) return {};
  return line.substr(pos - 1, len);
}

util::Result<std::uint8_t> ConvertHexPair(std::string_view field) {
  std::uint8_t value = 0;
  // The empty field is refused before decoding. pad_left lets a one-digit field, such as a line's
  // last odd character, still fill the single byte.
  if (field.empty() || !util::DecodeHexInto(field, std::span(&value, 1), {.pad_left = true}))
    return util::InputError("'$" + std::string(field) + "' is not a valid integer value");
  return value;
}

namespace {

// Header and erase lines both carry two hex pairs at positions 2-3 and 4-5.
// Stops at the first pair that does not convert, with its error.
util::Result<std::array<std::uint8_t, 2>> ConvertLeadingPairs(std::string_view line) {
  std::array<std::uint8_t, 2> pairs{};
  for (std::size_t k = 0; k < 2; ++k) {
    // k = 0 reads positions 2-3 and k = 1 reads positions 4-5.
    const util::Result<std::uint8_t> pair = ConvertHexPair(ScriptField(line, 2 + 2 * k, 2));
    if (!pair) return pair.error();
    pairs[k] = *pair;
  }
  return pairs;
}

}  // namespace

util::Result<ScriptHeader> ParseHeader(std::string_view line) {
  const auto pairs = ConvertLeadingPairs(line);
  if (!pairs) return pairs.error();
  ScriptHeader h;
  h.ModelCode = *pairs;
  // A name field such as "AB CD  " becomes "ABCD".
  for (char c : ScriptField(line, 6, 8))
    if (c != ' ') h.ModuleName.push_back(c);
  // present is set from the line itself and does not depend on whether the model bytes converted.
  h.present = line.find('@') != std::string_view::npos;
  return h;
}

bool IsEraseLine(std::string_view line) { return line.find('$') != std::string_view::npos; }

bool IsDataLine(std::string_view line) {
  // In ":10010000..." the record type "00" sits at positions 8-9, after the count at 2-3 and the
  // address at 4-7.
  return line.find(':') != std::string_view::npos && ScriptField(line, 8, 2) == "00";
}

util::Result<EraseOperands> ParseEraseLine(std::string_view line) {
  const auto pairs = ConvertLeadingPairs(line);
  if (!pairs) return pairs.error();
  return EraseOperands{(*pairs)[0], (*pairs)[1]};
}

std::string DataLineTooLong(std::size_t length) {
  return "too long for a data record: " + std::to_string(length) +
         " characters, at most " + std::to_string(kMaxDataLineLength) + " fit";
}

util::Result<ConvertedLine> BuildDataImage(std::string_view line, std::size_t /*index*/) {
  if (line.size() > kMaxDataLineLength) return util::InputError(DataLineTooLong(line.size()));
  ConvertedLine r;
  r.image[0] = ':';
  // The marker is skipped and an odd trailing character is ignored: ":0A" gives one pair. Testing
  // for an empty line first keeps size() - 1 from wrapping around. A 127-character line fills
  // image bytes 1-63.
  r.pairs = line.empty() ? 0 : (line.size() - 1) / 2;
  for (std::size_t k = 0; k < r.pairs; ++k) {
    const util::Result<std::uint8_t> b = ConvertHexPair(ScriptField(line, 2 * k + 2, 2));
    if (!b) return b.error();
    r.image[k + 1] = *b;
  }
  return r;
}

util::Status CheckDataRecord(const ConvertedLine& converted) {
  // The count is image byte 1. A count of 59 or more puts the checksum at image index 64 or
  // beyond.
  const std::size_t count = converted.image[kImageCount];
  const std::size_t checksum_at = kImageData + count;
  if (checksum_at >= kDataImageSize)
    return util::InputError("the record's count " + std::to_string(count) +
                            " puts its checksum past the end of the line");
  // The checksum is pair number checksum_at. For example, count 2 puts it at 7, so the line needs
  // 7 pairs, which is at least 15 characters.
  if (checksum_at > converted.pairs)
    return util::InputError("the data record has no checksum (the line ends before it)");
  return {};
}

util::Status CheckEraseOperands(std::string_view line) {
  const auto operands = ParseEraseLine(line);
  if (!operands) return operands.error();
  return {};
}

util::Status CheckDataLine(std::string_view line, std::size_t index, std::size_t length) {
  // The length is passed separately because a caller may pass only the first part of a longer
  // line, and that line must still be refused as too long.
  if (length > kMaxDataLineLength) return util::InputError(DataLineTooLong(length));
  const util::Result<ConvertedLine> d = BuildDataImage(line, index);
  if (!d) return d.error();
  return CheckDataRecord(*d);
}

util::Status CheckScriptLine(std::string_view line, std::size_t index) {
  if (IsEraseLine(line)) {
    // A failed erase check returns before the data check runs; a line that passes it goes on to be
    // checked as data.
    if (util::Status problem = CheckEraseOperands(line); !problem) return problem;
  }
  if (IsDataLine(line)) return CheckDataLine(line, index, line.size());
  return {};
}

ScriptSummary SummarizeScript(const FirmwareScript& script) {
  ScriptSummarizer summarizer;
  for (const std::string& line : script.lines) {
    summarizer.Feed(line);
    // Each line is followed by "\n", so the summarizer splits the script back into the same lines,
    // empty ones included.
    summarizer.Feed("\n");
  }
  return summarizer.Finish();
}

void ScriptSummarizer::Feed(std::string_view text) {
  std::size_t p = 0;
  // after_cr_ carries across calls, so a CR at the end of one piece and an LF at the start of the
  // next still end only one line. A piece with no line end keeps its partial line for the next
  // Feed.
  while (p < text.size() && !ended_) {
    if (after_cr_) {
      after_cr_ = false;
      if (text[p] == '\n') {
        ++p;
        continue;
      }
    }
    const std::size_t stop = text.find_first_of(std::string_view("\r\n\0", 3), p);
    const std::string_view part = text.substr(p, stop == std::string_view::npos ? std::string_view::npos : stop - p);
    // Only the first kKeep (128) characters are kept, while length_ and the marker flags cover the
    // whole line.
    if (head_.size() < kKeep) head_.append(part.substr(0, kKeep - head_.size()));
    length_ += part.size();
    has_at_ = has_at_ || part.find('@') != std::string_view::npos;
    has_dollar_ = has_dollar_ || part.find('$') != std::string_view::npos;
    has_colon_ = has_colon_ || part.find(':') != std::string_view::npos;
    if (stop == std::string_view::npos) return;
    // A zero byte ends the text as LoadFirmwareScript's cut does; the partial line before it is
    // closed by Finish.
    if (text[stop] == '\0') {
      ended_ = true;
      return;
    }
    EndLine();
    after_cr_ = text[stop] == '\r';
    p = stop + 1;
  }
}

void ScriptSummarizer::AddIssue(std::size_t line, std::string message) {
  ++s_.issue_count;
  // issue_count counts every problem, but only the first kMaxIssueDetails are stored.
  if (s_.issues.size() < kMaxIssueDetails) s_.issues.push_back({line, std::move(message)});
}

void ScriptSummarizer::EndLine() {
  const std::size_t j = s_.lines++;
  const std::string_view line = head_;
  if (j == 0) {
    util::Result<ScriptHeader> header = ParseHeader(line);
    // A header that does not convert stops an update before any line is sent;
    // its fields are the first ones of line 1, so report it once.
    header_failed_ = !header;
    if (header_failed_) {
      AddIssue(1, header.error().message);
    } else {
      // has_at_ saw the whole line, so an "@" beyond the kept 128 characters still counts;
      // ParseHeader could only see head_.
      header->present = has_at_;
      if (!header->present) AddIssue(1, "No header: '@' does not occur in the first line");
      s_.header = std::move(*header);
    }
  }
  const bool quiet = j == 0 && header_failed_;
  if (has_dollar_) {
    ++s_.erase_lines;
    if (util::Status problem = CheckEraseOperands(line); !problem && !quiet)
      AddIssue(j + 1, problem.error().message);
  }
  // This is IsDataLine's test, but it uses has_colon_, which was taken from the whole line.
  if (has_colon_ && ScriptField(line, 8, 2) == "00") {
    ++s_.data_lines;
    // head_ holds the whole line whenever it is short enough to be sent.
    if (util::Status problem = CheckDataLine(line, j, length_); !problem) {
      if (!quiet) AddIssue(j + 1, problem.error().message);
    }
    // head_ is cut short only for a line too long to convert.
    const util::Result<ConvertedLine> d =
        length_ > kMaxDataLineLength ? util::Result<ConvertedLine>(util::InputError(DataLineTooLong(length_)))
                                     : BuildDataImage(line, j);
    if (d) {
      const std::uint32_t count = d->image[kImageCount];
      // The address is big-endian. For example, ":100100..." has count 16 and address 0x0100,
      // which sets address_last to 0x010F.
      const std::uint32_t address = std::uint32_t{d->image[kImageAddressHigh]} << 8 | d->image[kImageAddressLow];
      s_.data_bytes += count;
      if (count > 0) {
        s_.address_first = std::min(s_.address_first.value_or(address), address);
        s_.address_last = std::max(s_.address_last.value_or(0), address + count - 1);
      }
    }
  }
  head_.clear();
  length_ = 0;
  has_at_ = has_dollar_ = has_colon_ = false;
}

ScriptSummary ScriptSummarizer::Finish() {
  // A final line without a line end is counted only if it holds characters; an empty one adds
  // nothing.
  if (length_ > 0) EndLine();
  after_cr_ = false;
  if (s_.lines == 0) AddIssue(0, "The script has no lines");
  // The summary is handed over and s_ is left empty.
  ScriptSummary done = std::move(s_);
  s_ = ScriptSummary{};
  return done;
}

}  // namespace servoprog
