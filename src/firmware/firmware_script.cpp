// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/firmware_script.h"

#include <algorithm>

#include "util/file_io.h"

namespace servoprog {

FirmwareScript LoadFirmwareScript(std::string_view text) {
  FirmwareScript script;
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t start = p;
    while (p < text.size() && text[p] != '\r' && text[p] != '\n') ++p;
    script.lines.emplace_back(text.substr(start, p - start));
    if (p < text.size() && text[p++] == '\r' && p < text.size() && text[p] == '\n') ++p;
  }
  return script;
}

util::Result<FirmwareScript> LoadFirmwareScriptFile(const std::string& path) {
  // A directory, a device or a file larger than a package can carry is not
  // read at all.
  std::string text;
  std::string error;
  if (!util::ReadInputFile(path, kMaxScriptFileBytes, text, error)) return util::FileError("Cannot open file " + path);
  return LoadFirmwareScript(text);
}

std::string_view ScriptField(std::string_view line, std::size_t pos, std::size_t len) {
  if (pos == 0 || pos > line.size()) return {};
  return line.substr(pos - 1, len);
}

HexPairResult ConvertHexPair(std::string_view field) {
  HexPairResult r;
  unsigned value = 0;
  bool ok = !field.empty() && field.size() <= 2;
  for (char c : field) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else {
      ok = false;
      break;
    }
    value = value * 16 + d;
  }
  if (!ok) {
    r.error = "'$" + std::string(field) + "' is not a valid integer value";
    return r;
  }
  r.value = static_cast<std::uint8_t>(value);
  return r;
}

namespace {

// Header and erase lines both carry two hex pairs at positions 2-3 and 4-5.
// Stops at the first pair that does not convert, with its message in `error`.
bool ConvertLeadingPairs(std::string_view line, std::uint8_t& first, std::uint8_t& second, std::string& error) {
  for (auto [position, out] : {std::pair<std::size_t, std::uint8_t*>{2, &first}, {4, &second}}) {
    const HexPairResult pair = ConvertHexPair(ScriptField(line, position, 2));
    if (!pair.ok()) {
      error = pair.error;
      return false;
    }
    *out = pair.value;
  }
  return true;
}

}  // namespace

ScriptHeader ParseHeader(std::string_view line) {
  ScriptHeader h;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  if (!ConvertLeadingPairs(line, first, second, h.error)) return h;
  h.ModelCode = {first, second};
  for (char c : ScriptField(line, 6, 8))
    if (c != ' ') h.ModuleName.push_back(c);
  h.present = line.find('@') != std::string_view::npos;
  return h;
}

bool IsEraseLine(std::string_view line) { return line.find('$') != std::string_view::npos; }

bool IsDataLine(std::string_view line) {
  return line.find(':') != std::string_view::npos && ScriptField(line, 8, 2) == "00";
}

EraseOperands ParseEraseLine(std::string_view line) {
  EraseOperands e;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  if (!ConvertLeadingPairs(line, first, second, e.error)) return e;
  e.first = first;
  e.second = second;
  return e;
}

std::string DataLineTooLong(std::size_t index, std::size_t length) {
  return "Line " + std::to_string(index + 1) + " is too long for a data record: " + std::to_string(length) +
         " characters, at most " + std::to_string(kMaxDataLineLength) + " fit";
}

DataImageResult BuildDataImage(std::string_view line, std::size_t index) {
  DataImageResult r;
  if (line.size() > kMaxDataLineLength) {
    r.error = DataLineTooLong(index, line.size());
    return r;
  }
  r.image[0] = ':';
  r.pairs = line.empty() ? 0 : (line.size() - 1) / 2;
  for (std::size_t k = 0; k < r.pairs; ++k) {
    const HexPairResult b = ConvertHexPair(ScriptField(line, 2 * k + 2, 2));
    if (!b.ok()) {
      r.error = b.error;
      r.image = {};
      return r;
    }
    r.image[k + 1] = b.value;
  }
  return r;
}

std::string CheckDataRecord(const DataImageResult& converted) {
  const std::size_t count = converted.image[kImageCount];
  const std::size_t checksum_at = kImageData + count;
  if (checksum_at >= kDataImageSize)
    return "the record's count " + std::to_string(count) + " puts its checksum past the end of the line";
  if (checksum_at > converted.pairs) return "the data record has no checksum (the line ends before it)";
  return {};
}

std::string CheckEraseOperands(std::string_view line) { return ParseEraseLine(line).error; }

std::string CheckDataLine(std::string_view line, std::size_t index, std::size_t length) {
  if (length > kMaxDataLineLength) return DataLineTooLong(index, length);
  const DataImageResult d = BuildDataImage(line, index);
  if (!d.ok()) return d.error;
  return CheckDataRecord(d);
}

std::string CheckScriptLine(std::string_view line, std::size_t index) {
  if (IsEraseLine(line)) {
    if (std::string problem = CheckEraseOperands(line); !problem.empty()) return problem;
  }
  if (IsDataLine(line)) return CheckDataLine(line, index, line.size());
  return {};
}

ScriptSummary SummarizeScript(const FirmwareScript& script) {
  ScriptSummarizer summarizer;
  for (const std::string& line : script.lines) {
    summarizer.Feed(line);
    summarizer.Feed("\n");
  }
  return summarizer.Finish();
}

void ScriptSummarizer::Feed(std::string_view text) {
  std::size_t p = 0;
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
    if (head_.size() < kKeep) head_.append(part.substr(0, kKeep - head_.size()));
    length_ += part.size();
    has_at_ = has_at_ || part.find('@') != std::string_view::npos;
    has_dollar_ = has_dollar_ || part.find('$') != std::string_view::npos;
    has_colon_ = has_colon_ || part.find(':') != std::string_view::npos;
    if (stop == std::string_view::npos) return;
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
  if (s_.issues.size() < kMaxIssueDetails) s_.issues.push_back({line, std::move(message)});
}

void ScriptSummarizer::EndLine() {
  const std::size_t j = s_.lines++;
  const std::string_view line = head_;
  if (j == 0) {
    s_.header = ParseHeader(line);
    // A header that does not convert stops an update before any line is sent;
    // its fields are the first ones of line 1, so report it once.
    header_failed_ = !s_.header.ok();
    if (!header_failed_) s_.header.present = has_at_;
    if (header_failed_) AddIssue(1, s_.header.error);
    else if (!s_.header.present) AddIssue(1, "No header: '@' does not occur in the first line");
  }
  const bool quiet = j == 0 && header_failed_;
  if (has_dollar_) {
    ++s_.erase_lines;
    if (std::string problem = CheckEraseOperands(line); !problem.empty() && !quiet)
      AddIssue(j + 1, std::move(problem));
  }
  if (has_colon_ && ScriptField(line, 8, 2) == "00") {
    ++s_.data_lines;
    // head_ holds the whole line whenever it is short enough to be sent.
    if (std::string problem = CheckDataLine(line, j, length_); !problem.empty()) {
      if (!quiet) AddIssue(j + 1, std::move(problem));
    }
    const DataImageResult d = length_ > kMaxDataLineLength ? DataImageResult{{}, 0, DataLineTooLong(j, length_)}
                                                           : BuildDataImage(line, j);
    if (d.ok()) {
      const std::uint32_t count = d.image[kImageCount];
      const std::uint32_t address = std::uint32_t{d.image[kImageAddressHigh]} << 8 | d.image[kImageAddressLow];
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
  if (length_ > 0) EndLine();
  after_cr_ = false;
  if (s_.lines == 0) AddIssue(0, "The script has no lines");
  ScriptSummary done = std::move(s_);
  s_ = ScriptSummary{};
  return done;
}

}  // namespace servoprog
