#include "cli/verb_package.h"

#include <openssl/crypto.h>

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
#include "firmware/firmware_script.h"

namespace servoprog::cli {

namespace {

// The key bytes, wiped when they go out of scope.
struct KeyBytes {
  std::vector<std::uint8_t> bytes;
  ~KeyBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

int Fail(VerbContext& ctx, int code, const std::string& message) {
  ctx.err << "servoprog: " << message << '\n';
  ctx.result["error"] = message;
  return code;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Sets the key length on `cipher` and decodes the key setting. The key text
// itself never appears in a message.
int PrepareKey(VerbContext& ctx, TXAes& cipher, KeyBytes& key) {
  std::string refusal;
  cipher.SetNotify([&](const std::string& caption, const std::string& text) {
    refusal = caption + ": " + text;
  });
  if (!cipher.SetKeyLen(ctx.key_len))
    return Fail(ctx, kExitUsage, refusal + " (--key-len " + std::to_string(ctx.key_len) + ")");
  const std::string& hex = ctx.settings.package_key_hex;
  const std::size_t digits = static_cast<std::size_t>(ctx.key_len) * 2;
  if (hex.empty()) return Fail(ctx, kExitUsage, "no package key is set (--key or SERVOPROG_PACKAGE_KEY)");
  if (hex.size() != digits)
    return Fail(ctx, kExitUsage, "the package key must have " + std::to_string(digits) + " hex digits for a " +
                                     std::to_string(ctx.key_len) + "-byte key; the one set has " +
                                     std::to_string(hex.size()));
  key.bytes.resize(static_cast<std::size_t>(ctx.key_len));
  if (!StrToHex(hex, key.bytes)) return Fail(ctx, kExitUsage, "the package key holds a character that is not a hex digit");
  return kExitOk;
}

// Why a package could not be used, for the result codes below 1.
std::string DecryptFailure(int result, const std::string& pkg, const std::string& out) {
  switch (result) {
    case TXAes::kDecCannotOpen: {
      std::FILE* f = std::fopen(pkg.c_str(), "rb");
      if (f == nullptr) return "cannot open the package " + Quote(pkg) + ": " + std::strerror(errno);
      std::fclose(f);
      return out.empty() ? "cannot read the package " + Quote(pkg) : "cannot create " + Quote(out);
    }
    case TXAes::kDecBadMarker:
      return Quote(pkg) + " does not decrypt with this key: wrong key, or not a firmware package";
    case TXAes::kDecBadSize:
      return Quote(pkg) + ": the package size does not fit the length it stores (damaged package)";
    case TXAes::kDecShort:
      return Quote(pkg) + ": the package is cut short";
    default:
      return Quote(pkg) + ": unexpected result " + std::to_string(result);
  }
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + Quote(path) + ": " + std::strerror(errno);
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + Quote(path);
    return false;
  }
  return true;
}

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
  return buf;
}

std::string Hex4(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

}  // namespace

int RunPackageDecrypt(const std::string& pkg, const std::string& out, VerbContext& ctx) {
  ctx.result["file"] = pkg;
  ctx.result["output"] = out;
  TXAes cipher;
  KeyBytes key;
  if (int code = PrepareKey(ctx, cipher, key); code != kExitOk) return code;
  const int result = cipher.AESDecFile(pkg, out, key.bytes);
  ctx.result["result"] = result;
  if (result != TXAes::kDecOk) return Fail(ctx, kExitUsage, DecryptFailure(result, pkg, out));
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(out, ec);
  ctx.result["bytes"] = ec ? 0 : bytes;
  if (!ctx.json) ctx.out << "Decrypted " << Quote(pkg) << " into " << Quote(out) << ": " << (ec ? 0 : bytes) << " bytes\n";
  return kExitOk;
}

int RunPackageEncrypt(const std::string& plain, const std::string& out, VerbContext& ctx) {
  ctx.result["file"] = plain;
  ctx.result["output"] = out;
  TXAes cipher;
  KeyBytes key;
  if (int code = PrepareKey(ctx, cipher, key); code != kExitOk) return code;
  std::error_code ec;
  const auto plain_size = std::filesystem::file_size(plain, ec);
  if (ec) return Fail(ctx, kExitUsage, "cannot open " + Quote(plain) + ": " + ec.message());
  if (!cipher.AESEncFile(plain, out, key.bytes)) {
    if (plain_size > 0x7FFFFFE0u) return Fail(ctx, kExitUsage, Quote(plain) + " is too large for a package (at most 2 GiB)");
    std::FILE* f = std::fopen(plain.c_str(), "rb");
    if (f == nullptr) return Fail(ctx, kExitUsage, "cannot open " + Quote(plain) + ": " + std::strerror(errno));
    std::fclose(f);
    return Fail(ctx, kExitUsage, "cannot write the package " + Quote(out));
  }
  const auto package_size = std::filesystem::file_size(out, ec);
  ctx.result["bytes"] = plain_size;
  ctx.result["package_bytes"] = ec ? 0 : package_size;
  if (!ctx.json)
    ctx.out << "Encrypted " << Quote(plain) << " into " << Quote(out) << ": " << plain_size << " bytes, package "
            << (ec ? 0 : package_size) << " bytes\n";
  return kExitOk;
}

int RunPackageInspect(const std::string& file, VerbContext& ctx) {
  ctx.result["file"] = file;
  ctx.result["plain"] = ctx.plain;
  std::vector<std::uint8_t> data;
  std::string error;
  std::vector<std::uint8_t> text;
  if (ctx.plain) {
    if (!ReadWholeFile(file, text, error)) return Fail(ctx, kExitUsage, error);
  } else {
    TXAes cipher;
    KeyBytes key;
    if (int code = PrepareKey(ctx, cipher, key); code != kExitOk) return code;
    if (!ReadWholeFile(file, data, error)) return Fail(ctx, kExitUsage, error);
    const int result = cipher.DecryptPackage(data, key.bytes, text);
    ctx.result["result"] = result;
    if (result != TXAes::kDecOk) return Fail(ctx, kExitUsage, DecryptFailure(result, file, ""));
  }
  ctx.result["bytes"] = text.size();

  const FirmwareScript script =
      LoadFirmwareScript(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  const ScriptSummary s = SummarizeScript(script);

  nlohmann::json header = {{"present", s.header.present && s.header.ok()}};
  if (s.header.ok() && !script.lines.empty()) {
    header["ModelCode"] = Hex2(s.header.ModelCode[0]) + " " + Hex2(s.header.ModelCode[1]);
    header["ModuleName"] = s.header.ModuleName;
  }
  ctx.result["header"] = header;
  ctx.result["lines"] = s.lines;
  ctx.result["erase_lines"] = s.erase_lines;
  ctx.result["data_lines"] = s.data_lines;
  ctx.result["data_bytes"] = s.data_bytes;
  ctx.result["address_first"] = s.address_first ? nlohmann::json(*s.address_first) : nlohmann::json(nullptr);
  ctx.result["address_last"] = s.address_last ? nlohmann::json(*s.address_last) : nlohmann::json(nullptr);
  nlohmann::json issues = nlohmann::json::array();
  for (const ScriptIssue& i : s.issues) issues.push_back({{"line", i.line}, {"message", i.message}});
  ctx.result["issues"] = issues;

  if (!ctx.json) {
    std::ostringstream o;
    o << "File: " << file << (ctx.plain ? " (plain script)" : "") << '\n';
    if (s.header.ok() && s.header.present)
      o << "Header: ModelCode " << Hex2(s.header.ModelCode[0]) << ' ' << Hex2(s.header.ModelCode[1])
        << ", ModuleName \"" << s.header.ModuleName << "\"\n";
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
      if (i.line == 0) o << "Script: " << i.message << '\n';
      else o << "Line " << i.line << ": " << i.message << '\n';
    }
    ctx.out << o.str();
  }
  if (!s.issues.empty()) {
    ctx.err << "servoprog: " << Quote(file) << ": " << s.issues.size()
            << (s.issues.size() == 1 ? " problem" : " problems") << " would stop an update\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace servoprog::cli
