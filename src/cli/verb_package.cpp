// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/verb_package.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <vector>

#include "cipher/package_cipher.h"
#include "cipher/package_key.h"
#include "firmware/firmware_script.h"
#include "params/param_block.h"
#include "util/file_io.h"
#include "util/hex_text.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

// Messages name files, and file names may hold any byte: the terminal gets
// them escaped, the JSON result as valid UTF-8 (when it is printed). A file
// name may also be the key itself: every line that quotes one, on stdout as on
// stderr, hides what may be a key, as the JSON result does.
int Fail(VerbContext& ctx, int code, const std::string& message) {
  // The terminal gets the escaped text and the JSON gets the message unchanged. Returning `code`
  // lets callers write `return Fail(...)`.
  ctx.err << "servoprog: " << util::TerminalText(message) << '\n';
  ctx.result["error"] = message;
  return code;
}

// Adds plain single quotes without escaping anything; escaping is left to the text function that
// prints the result.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Sets the key length on `cipher` and decodes the key setting. The key text
// itself never appears in a message.
int PrepareKey(VerbContext& ctx, TXAes& cipher, PackageKey& key) {
  std::string refusal;
  // The cipher's notice is captured only to explain a rejected length. For example, --key-len 20
  // fails with "CAPTION: TEXT (--key-len 20)".
  cipher.SetNotify([&](const std::string& caption, const std::string& text) {
    refusal = caption + ": " + text;
  });
  if (!cipher.SetKeyLen(ctx.key_len))
    return Fail(ctx, kExitUsage, refusal + " (--key-len " + std::to_string(ctx.key_len) + ")");
  // The key is decoded for the length just set, and a bad key exits 2 like a bad length. The
  // message comes from the decoder, and the key text is never added to it.
  util::Result<PackageKey> decoded = DecodePackageKey(ctx.package_key.View(), ctx.key_len, KeyFit::kExact);
  if (!decoded) return Fail(ctx, kExitUsage, decoded.message());
  key = std::move(decoded.value());
  return kExitOk;
}

constexpr std::uint64_t kMaxScriptBytes = kMaxScriptFileBytes;
constexpr std::size_t kReadChunk = 64 * 1024;

// Gives at least four upper-case hex digits, e.g. 0x1F becomes "0x001F"; larger values widen,
// 0x12345 staying "0x12345".
std::string Hex4(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

}  // namespace

int RunPackageDecrypt(const std::string& pkg, const std::string& out, VerbContext& ctx) {
  // Both paths are recorded first, so even a failure's JSON names them.
  ctx.result["file"] = pkg;
  ctx.result["output"] = out;
  TXAes cipher;
  PackageKey key;
  if (int code = PrepareKey(ctx, cipher, key); code != kExitOk) return code;
  const PackageDecryption decrypted = DecryptPackageFile(cipher, pkg, out, key);
  ctx.result["result"] = decrypted.result;
  if (!decrypted.ok()) return Fail(ctx, kExitUsage, decrypted.status.message());
  std::error_code ec;
  // A size that cannot be read is reported as 0 and does not fail a decryption that succeeded.
  const auto bytes = std::filesystem::file_size(out, ec);
  ctx.result["bytes"] = ec ? 0 : bytes;
  if (!ctx.json)
    ctx.out << "Decrypted " << util::MessageText(Quote(pkg)) << " into " << util::MessageText(Quote(out)) << ": "
            << (ec ? 0 : bytes) << " bytes\n";
  return kExitOk;
}

int RunPackageEncrypt(const std::string& plain, const std::string& out, VerbContext& ctx) {
  ctx.result["file"] = plain;
  ctx.result["output"] = out;
  TXAes cipher;
  PackageKey key;
  if (int code = PrepareKey(ctx, cipher, key); code != kExitOk) return code;
  std::error_code ec;
  // Three failure cases are told apart: the output side, an input reason, and otherwise the size
  // limit.
  if (!cipher.AESEncFile(plain, out, key.Bytes())) {
    const TXAes::FileError& file = cipher.LastFileError();
    if (file.output) return Fail(ctx, kExitUsage, "cannot write the package " + Quote(out) + ": " + file.reason);
    if (!file.reason.empty()) return Fail(ctx, kExitUsage, util::InputFileError(plain, file.reason));
    return Fail(ctx, kExitUsage, Quote(plain) + " is too large for a package (at most 2 GiB)");
  }
  const auto plain_size = std::filesystem::file_size(plain, ec);
  const auto package_size = std::filesystem::file_size(out, ec);
  ctx.result["bytes"] = ec ? 0 : plain_size;
  ctx.result["package_bytes"] = ec ? 0 : package_size;
  if (!ctx.json)
    ctx.out << "Encrypted " << util::MessageText(Quote(plain)) << " into " << util::MessageText(Quote(out)) << ": "
            << (ec ? 0 : plain_size) << " bytes, package "
            << (ec ? 0 : package_size) << " bytes\n";
  return kExitOk;
}

int RunPackageInspect(const std::string& file, VerbContext& ctx) {
  ctx.result["file"] = file;
  ctx.result["plain"] = ctx.plain;
  // The text streams through the summarizer: memory stays small whatever
  // the file holds, and a package's marker is checked before the rest is read.
  ScriptSummarizer summarizer;
  std::uint64_t text_bytes = 0;
  if (ctx.plain) {
    const util::Result<util::InputFile> input =
        util::OpenInputFile(file, kMaxScriptBytes, util::InputKind::kRegularOnly);
    if (!input) return Fail(ctx, kExitUsage, util::InputFileError(file, input.error()));
    std::vector<char> chunk(kReadChunk);
    for (;;) {
      // A negative count is a read error described from errno, and zero is the end of the file.
      const long long n = util::ReadFull(input->fd.Get(), chunk.data(), chunk.size());
      if (n < 0) return Fail(ctx, kExitUsage, "cannot read " + Quote(file) + ": " + util::Reason(errno));
      if (n == 0) break;
      text_bytes += static_cast<std::uint64_t>(n);
      summarizer.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
  } else {
    TXAes cipher;
    PackageKey key;
    if (int code = PrepareKey(ctx, cipher, key); code != kExitOk) return code;
    const PackageDecryption decrypted =
        DecryptPackageFile(cipher, file, key, [&](const std::uint8_t* data, std::size_t size) {
          text_bytes += size;
          summarizer.Feed(std::string_view(reinterpret_cast<const char*>(data), size));
          return true;
        });
    // The decryption result is recorded before the check, so a failed inspect still reports it.
    ctx.result["result"] = decrypted.result;
    if (!decrypted.ok()) return Fail(ctx, kExitUsage, decrypted.status.message());
  }
  ctx.result["bytes"] = text_bytes;

  const ScriptSummary s = summarizer.Finish();

  // "present" is false both when no header was parsed and when a parsed header is marked absent.
  nlohmann::json header = {{"present", s.header && s.header->present}};
  if (s.header) {
    header["model_code"] = util::HexText(s.header->ModelCode);
    // ModuleName is converted from CP1252 to UTF-8 for the JSON output and the terminal.
    header["module_name"] = Cp1252ToUtf8(s.header->ModuleName);
  }
  ctx.result["header"] = header;
  ctx.result["lines"] = s.lines;
  ctx.result["erase_lines"] = s.erase_lines;
  ctx.result["data_lines"] = s.data_lines;
  ctx.result["data_bytes"] = s.data_bytes;
  // Both addresses are null when the summary has no first address.
  ctx.result["address_first"] = s.address_first ? nlohmann::json(*s.address_first) : nlohmann::json(nullptr);
  ctx.result["address_last"] = s.address_last ? nlohmann::json(*s.address_last) : nlohmann::json(nullptr);
  nlohmann::json issues = nlohmann::json::array();
  for (const ScriptIssue& i : s.issues) issues.push_back({{"line", i.line}, {"message", i.message}});
  ctx.result["issues"] = issues;
  ctx.result["issue_count"] = s.issue_count;

  if (!ctx.json) {
    // The report is built in a string stream and then written to `out` in one piece.
    std::ostringstream o;
    o << "File: " << util::MessageText(file) << (ctx.plain ? " (plain script)" : "") << '\n';
    if (s.header && s.header->present)
      o << "Header: ModelCode " << util::HexText(s.header->ModelCode)
        << ", ModuleName \"" << util::TerminalText(Cp1252ToUtf8(s.header->ModuleName)) << "\"\n";
    else
      o << "Header: none\n";
    o << "Lines: " << s.lines << '\n'
      << "Erase lines: " << s.erase_lines << '\n'
      << "Data lines: " << s.data_lines << '\n'
      << "Data bytes: " << s.data_bytes << '\n'
      << "Address range: ";
    if (s.address_first) o << Hex4(*s.address_first) << '-' << Hex4(*s.address_last) << '\n';
    else o << "none\n";
    for (const ScriptIssue& i : s.issues) {
      if (i.line == 0) o << "Script: " << util::TerminalText(i.message) << '\n';
      else o << "Line " << i.line << ": " << util::TerminalText(i.message) << '\n';
    }
    // The list can hold fewer problems than the count: with 25 counted and 20 listed, this prints
    // "... and 5 more problems".
    if (s.issue_count > s.issues.size())
      o << "... and " << s.issue_count - s.issues.size() << " more problems\n";
    ctx.out << o.str();
  }
  // Any problem exits 1 after the full summary, and the stderr line appears even under --json.
  if (s.issue_count > 0) {
    ctx.err << "servoprog: " << util::TerminalText(Quote(file)) << ": " << s.issue_count
            << (s.issue_count == 1 ? " problem" : " problems") << " would stop an update\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace servoprog::cli
