// SPDX-License-Identifier: GPL-3.0-or-later
#include "cipher/package_cipher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "util/file_io.h"
#include "util/hex_text.h"
#include "util/wipe.h"

namespace servoprog {

namespace {

// Packages are read and written in runs of this size: one engine call per
// run keeps up with `openssl enc`, while results match a block-by-block loop.
constexpr std::size_t kChunk = 64 * 1024;

// Gives the AES round count: 16 bytes gives 10, 24 gives 12, and any other length gives 14.
// PrepareKey calls it only after checking that the length is 16, 24 or 32.
std::uint32_t RoundsFor(int key_len) { return key_len == 16 ? 10 : key_len == 24 ? 12 : 14; }

using EnginePtr = std::unique_ptr<AesEngine>;

// A CBC engine without padding, ready for whole-block runs.
EnginePtr NewCbc(bool encrypt, int key_len, const std::uint8_t* key, const std::uint8_t* iv) {
  // A null key or a non-positive length is refused here, before the cast to size_t. MakeAesEngine
  // refuses the other bad lengths and a null IV.
  if (key == nullptr || key_len <= 0) return nullptr;
  return MakeAesEngine(AesMode::kCbc, encrypt, {key, static_cast<std::size_t>(key_len)}, iv);
}

// Whole blocks only.
bool CbcRun(AesEngine* c, const std::uint8_t* in, std::uint8_t* out, std::size_t len) {
  return c->Run(in, out, len);
}

// The context is reset first, so a failed call leaves no engine and zero fields, which RunBlock
// refuses. n_blk joins the block size with a tag of 1 for encryption or 2 for decryption. A
// context prepared for one direction therefore fails the other direction's block call.
int PrepareKey(const std::uint8_t* key, int key_len, aes_ctx& ctx, bool encrypt) {
  ctx.n_rnd = 0;
  ctx.n_blk = 0;
  ctx.engine.reset();
  if (key == nullptr || (key_len != 16 && key_len != 24 && key_len != 32)) return 0;
  ctx.engine = MakeAesEngine(AesMode::kEcb, encrypt, {key, static_cast<std::size_t>(key_len)});
  if (!ctx.engine) return 0;
  ctx.n_rnd = RoundsFor(key_len);
  ctx.n_blk = kAesBlock | (encrypt ? 1u : 2u);
  return 1;
}

// `want` is the tag the caller expects. A wrong direction, or a context that was never prepared,
// returns 0 without touching the engine.
int RunBlock(const std::uint8_t in[16], std::uint8_t out[16], aes_ctx& ctx, std::uint32_t want) {
  if (!ctx.engine || ctx.n_blk != want || in == nullptr || out == nullptr) return 0;
  return ctx.engine->Run(in, out, kAesBlock) ? 1 : 0;
}

// Example: the bytes 64 00 00 00 read as 100. A top byte of 0x80 or more turns negative after the
// cast.
std::int32_t ReadLe32(const std::uint8_t* p) {
  const std::uint32_t u = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return static_cast<std::int32_t>(u);
}

void WriteLe32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Largest plain length whose package size (header + padded body) still fits
// the signed 32-bit size that the reader checks.
constexpr std::int64_t kMaxPlain = (std::int64_t{INT32_MAX} - kAesBlock) / kAesBlock * kAesBlock;

// --- sources and sinks -----------------------------------------------------

class FileSource {
 public:
  // Size goes through GetFileSize, which puts the read position back. So Size can be called after
  // the header has already been read.
  explicit FileSource(std::FILE* f) : f_(f) {}
  std::size_t Read(std::uint8_t* buf, std::size_t n) { return std::fread(buf, 1, n, f_); }
  std::int32_t Size() const { return GetFileSize(f_); }

 private:
  std::FILE* f_;
};

class MemSource {
 public:
  explicit MemSource(std::span<const std::uint8_t> d) : d_(d) {}
  std::size_t Read(std::uint8_t* buf, std::size_t n) {
    // Reading past the end returns 0 instead of failing, and pos_ never passes the span size.
    n = std::min(n, d_.size() - pos_);
    if (n > 0) std::memcpy(buf, d_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::int32_t Size() const {
    // -1 is not a multiple of the block size, so DecryptStream's size test rejects a span this
    // large.
    return d_.size() > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<std::int32_t>(d_.size());
  }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
};

class MemSink {
 public:
  explicit MemSink(std::vector<std::uint8_t>& v) : v_(v) {}
  bool Write(const std::uint8_t* p, std::size_t n) {
    // Only an allocation failure stops this sink; it never returns false.
    v_.insert(v_.end(), p, p + n);
    return true;
  }

 private:
  std::vector<std::uint8_t>& v_;
};

// The output of AESDecFile / AESEncFile: a new file beside the target,
// renamed over it by Commit (see util::AtomicOutput for symlinks, devices and
// signals), removed otherwise.
class TempOutput {
 public:
  // error_ refers to the caller's string, which must outlive this object. Each failed step writes
  // its message there.
  explicit TempOutput(std::string& error) : error_(error) {}
  bool Create(const std::string& target) { return Note(out_.Open(target)); }
  bool Write(const std::uint8_t* p, std::size_t n) { return Note(out_.Write(p, n)); }
  bool Commit() { return Note(out_.Commit()); }

 private:
  // The cipher keeps its integer results; the reason waits in `error_`.
  bool Note(const util::Status& status) {
    // A success leaves error_ as it was. Each failure overwrites it, so the last failure's message
    // is the one kept.
    if (!status) error_ = status.message();
    return status.ok();
  }

  util::AtomicOutput out_;
  std::string& error_;
};

class FunctionSink {
 public:
  // sink_ refers to the caller's function. It must outlive this wrapper, and in AESDecFileTo both
  // live for the same call.
  explicit FunctionSink(const TXAes::PlainSink& sink) : sink_(sink) {}
  bool Write(const std::uint8_t* p, std::size_t n) { return sink_(p, n); }

 private:
  const TXAes::PlainSink& sink_;
};

// Opens a package or plain file for reading: a regular file that fits a
// package, never a directory or a device that does not end.
std::FILE* OpenInput(const std::string& path, std::string& error) {
  // The INT32_MAX cap matches the signed 32-bit sizes used by GetFileSize and the package header.
  util::Result<util::InputFile> file = util::OpenInputFile(path, INT32_MAX, util::InputKind::kRegularOnly);
  if (!file) {
    error = file.message();
    return nullptr;
  }
  std::FILE* f = ::fdopen(file->fd.Get(), "rb");
  if (f == nullptr) {
    error = "cannot open: " + util::Reason(errno);
    return nullptr;
  }
  // Release happens only after fdopen has succeeded. From then on the FILE holds the descriptor,
  // and fclose closes it.
  file->fd.Release();
  return f;
}

// --- the package format ----------------------------------------------------

// Same decisions as reading the package 16 bytes at a time: the header, the
// marker test, the size test, then as many body blocks as the stored length
// needs, -3 as soon as one of them is missing.
template <class Source, class Sink>
int DecryptStream(int key_len, const std::uint8_t* key, Source& src, Sink& sink) {
  aes_ctx ctx;
  // A key that the engine refuses reports kDecBadMarker, the same result as a wrong key.
  if (aes_dec_key(key, key_len, ctx) != 1) return TXAes::kDecBadMarker;

  std::uint8_t header[kAesBlock];
  // A file too short to hold a header cannot be a package.
  if (src.Read(header, kAesBlock) != kAesBlock) return TXAes::kDecBadMarker;
  // The header is a single ECB block decrypted on its own. The body is CBC under the package IV,
  // starting fresh at the first body block.
  aes_dec_blk(header, header, ctx);
  // Header layout: bytes 0-3 hold the plain length as a little-endian int32, and bytes 4 onward
  // are filled with the marker by EncryptStream. Only bytes 4 and 5 are checked here.
  const bool marker_ok = header[4] == kPackageMarker && header[5] == kPackageMarker;
  const std::int32_t stored = ReadLe32(header);
  util::WipeBytes(header, sizeof header);
  if (!marker_ok) return TXAes::kDecBadMarker;

  const std::int32_t size = src.Size();
  // The size counts the header too. Example: stored 100 with a 128-byte package passes, because
  // 128 ≥ 100 and 128 is a multiple of 16. A package of 130 bytes gives kDecBadSize.
  if (size < stored || size % kAesBlock != 0) return TXAes::kDecBadSize;
  // A stored length of zero or less succeeds without reading the body or writing anything.
  if (stored <= 0) return TXAes::kDecOk;

  EnginePtr cbc = NewCbc(false, key_len, key, kPackageIv.data());
  if (!cbc) return TXAes::kDecCannotOpen;
  std::vector<std::uint8_t> in(kChunk), out(kChunk);
  std::int64_t remaining = stored;
  int result = TXAes::kDecOk;
  while (remaining > 0) {
    // Example: remaining 100 needs 7 blocks, so want is 112 (or kChunk if that is smaller). n
    // below caps the write at 100, which drops the 12 bytes of zero padding.
    const std::size_t blocks_needed = static_cast<std::size_t>((remaining + kAesBlock - 1) / kAesBlock);
    const std::size_t want = std::min(kChunk, blocks_needed * kAesBlock);
    const std::size_t got = src.Read(in.data(), want);
    // On a short read, only the whole blocks are decrypted and written; a partial block is
    // dropped. So the sink already holds those bytes when the got < want test returns kDecShort.
    const std::size_t whole = got / kAesBlock * kAesBlock;
    if (whole > 0) {
      if (!CbcRun(cbc.get(), in.data(), out.data(), whole)) {
        result = TXAes::kDecCannotOpen;
        break;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(remaining, static_cast<std::int64_t>(whole)));
      if (!sink.Write(out.data(), n)) {
        result = TXAes::kDecCannotOpen;
        break;
      }
      // remaining may go below zero after the padded last run, and that ends the loop.
      remaining -= static_cast<std::int64_t>(whole);
    }
    if (got < want) {
      result = TXAes::kDecShort;
      break;
    }
  }
  // out held plaintext, so it is wiped; in held only package bytes.
  util::WipeBytes(out.data(), out.size());
  return result;
}

// Writes the header and the zero-padded body of `length` plain bytes taken
// from `src`. False when the source runs dry early or a step fails.
template <class Source, class Sink>
bool EncryptStream(int key_len, const std::uint8_t* key, std::int32_t length, Source& src, Sink& sink) {
  aes_ctx ctx;
  if (aes_enc_key(key, key_len, ctx) != 1) return false;
  std::uint8_t header[kAesBlock];
  WriteLe32(header, length);
  // Every header byte from 4 to the end takes the marker, but the reader tests only bytes 4 and 5.
  std::fill(header + 4, header + kAesBlock, kPackageMarker);
  aes_enc_blk(header, header, ctx);
  if (!sink.Write(header, kAesBlock)) return false;

  EnginePtr cbc = NewCbc(true, key_len, key, kPackageIv.data());
  if (!cbc) return false;
  std::vector<std::uint8_t> in(kChunk), out(kChunk);
  std::int64_t remaining = length;
  bool ok = true;
  while (ok && remaining > 0) {
    // Every run but the last is a full kChunk, which is a whole number of blocks. So only the last
    // run gets padding, and CBC chains through the runs as if they were one.
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, kChunk));
    // If the source yields fewer bytes than the size measured beforehand, the whole encryption
    // fails. AESEncFile then never commits its output.
    if (src.Read(in.data(), want) != want) {
      ok = false;
      break;
    }
    // Example: with 100 bytes left, padded is 112 and bytes 100-111 of in are zeroed. The reader
    // later drops them using the stored length.
    const std::size_t padded = (want + kAesBlock - 1) / kAesBlock * kAesBlock;
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(want), in.begin() + static_cast<std::ptrdiff_t>(padded), 0);
    ok = CbcRun(cbc.get(), in.data(), out.data(), padded) && sink.Write(out.data(), padded);
    remaining -= static_cast<std::int64_t>(want);
  }
  // in held plaintext, so it is wiped before returning.
  util::WipeBytes(in.data(), in.size());
  return ok;
}

void NotifyStderr(const std::string& caption, const std::string& text) {
  std::cerr << caption << ": " << text << '\n';
}

}  // namespace

// --- block-level steps -----------------------------------------------------

aes_ctx::~aes_ctx() = default;  // the engine wipes its key schedule

int aes_enc_key(const std::uint8_t* key, int key_len, aes_ctx& ctx) { return PrepareKey(key, key_len, ctx, true); }
int aes_dec_key(const std::uint8_t* key, int key_len, aes_ctx& ctx) { return PrepareKey(key, key_len, ctx, false); }

int aes_enc_blk(const std::uint8_t in[16], std::uint8_t out[16], aes_ctx& ctx) {
  return RunBlock(in, out, ctx, kAesBlock | 1u);
}
int aes_dec_blk(const std::uint8_t in[16], std::uint8_t out[16], aes_ctx& ctx) {
  return RunBlock(in, out, ctx, kAesBlock | 2u);
}

// Measures the size by seeking to the end and back to the saved position. It returns -1 when
// either position cannot be read or the size exceeds INT32_MAX.
std::int32_t GetFileSize(std::FILE* file) {
  const off_t pos = ::ftello(file);
  if (pos < 0 || ::fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ::ftello(file);
  ::fseeko(file, pos, SEEK_SET);
  if (end < 0 || end > INT32_MAX) return -1;
  return static_cast<std::int32_t>(end);
}

// Output is upper-case hex with no grouping.
std::string HexToStr(std::span<const std::uint8_t> data) { return util::HexText(data, {.upper = true, .group = 0}); }

bool StrToHex(std::string_view text, std::span<std::uint8_t> out) {
  return util::DecodeHexInto(text, out, {.pad_left = true}).ok();
}

// --- TXAes -----------------------------------------------------------------

TXAes::TXAes() : notify_(NotifyStderr) {}
TXAes::TXAes(Notify notify) : notify_(std::move(notify)) {}

bool TXAes::SetKeyLen(int key_len) {
  if (key_len != 16 && key_len != 24 && key_len != 32) {
    // Only the three AES key sizes are accepted. On any other size the notice goes to notify_ if
    // one is set, and key_len_ keeps its old value.
    if (notify_) notify_("Error", "密钥长度只能为16，24，32");
    return false;
  }
  key_len_ = key_len;
  return true;
}

// The input is opened before the output, so a package that cannot be read never creates a
// temporary file. Every kDecCannotOpen after the input has opened sets file_error_.output,
// including an engine or commit failure.
int TXAes::AESDecFile(const std::string& in, const std::string& out, std::span<const std::uint8_t> key) {
  file_error_ = {};
  if (!KeyFits(key)) return kDecBadMarker;
  std::FILE* pkg = OpenInput(in, file_error_.reason);
  if (pkg == nullptr) return kDecCannotOpen;
  TempOutput tmp(file_error_.reason);
  if (!tmp.Create(out)) {
    std::fclose(pkg);
    file_error_.output = true;
    return kDecCannotOpen;
  }
  FileSource src(pkg);
  int result = DecryptStream(key_len_, key.data(), src, tmp);
  std::fclose(pkg);
  // Commit happens only on kDecOk. Any other result lets tmp delete the partial output, so `out`
  // is never replaced by a failed decrypt.
  if (result == kDecOk && !tmp.Commit()) result = kDecCannotOpen;
  if (result == kDecCannotOpen) file_error_.output = true;
  return result;  // tmp removes the temporary file unless it was committed
}

// Plain bytes reach `sink` run by run as they are decrypted. On kDecShort or a sink failure, the
// sink has therefore already received a prefix of the plaintext.
int TXAes::AESDecFileTo(const std::string& in, std::span<const std::uint8_t> key, const PlainSink& sink) {
  file_error_ = {};
  if (!KeyFits(key)) return kDecBadMarker;
  std::FILE* pkg = OpenInput(in, file_error_.reason);
  if (pkg == nullptr) return kDecCannotOpen;
  FileSource src(pkg);
  FunctionSink out(sink);
  const int result = DecryptStream(key_len_, key.data(), src, out);
  std::fclose(pkg);
  return result;
}

// `plain` is filled only on kDecOk; on any other result it stays empty.
int TXAes::DecryptPackage(std::span<const std::uint8_t> package, std::span<const std::uint8_t> key,
                          std::vector<std::uint8_t>& plain) {
  plain.clear();
  if (!KeyFits(key)) return kDecBadMarker;
  MemSource src(package);
  std::vector<std::uint8_t> out;
  MemSink sink(out);
  const int result = DecryptStream(key_len_, key.data(), src, sink);
  if (result == kDecOk) plain = std::move(out);
  return result;
}

bool TXAes::AESEncFile(const std::string& in, const std::string& out, std::span<const std::uint8_t> key) {
  file_error_ = {};
  if (!KeyFits(key)) return false;
  std::FILE* plain = OpenInput(in, file_error_.reason);
  if (plain == nullptr) return false;
  const std::int32_t size = GetFileSize(plain);
  TempOutput tmp(file_error_.reason);
  // The size is checked before the output is created, so an input that is too large or cannot be
  // measured never leaves a temporary file. Exactly that measured many bytes are then encrypted.
  bool ok = size >= 0 && size <= kMaxPlain;
  if (ok && !tmp.Create(out)) {
    ok = false;
    file_error_.output = true;
  }
  if (ok) {
    FileSource src(plain);
    ok = EncryptStream(key_len_, key.data(), size, src, tmp);
  }
  std::fclose(plain);
  if (ok && !tmp.Commit()) {
    ok = false;
    file_error_.output = true;
  }
  return ok;
}

bool TXAes::EncryptPackage(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> key,
                           std::vector<std::uint8_t>& package) {
  package.clear();
  // This uses the same limit as AESEncFile, and the limit keeps the int32 cast below exact.
  if (!KeyFits(key) || static_cast<std::int64_t>(plain.size()) > kMaxPlain) return false;
  MemSource src(plain);
  MemSink sink(package);
  return EncryptStream(key_len_, key.data(), static_cast<std::int32_t>(plain.size()), src, sink);
}

bool TXAes::AESEncBlk(const std::uint8_t in[16], std::uint8_t out[16], std::span<const std::uint8_t> key) {
  // Each call builds a fresh context, and its engine is released when the call returns.
  aes_ctx ctx;
  return KeyFits(key) && aes_enc_key(key.data(), key_len_, ctx) == 1 && aes_enc_blk(in, out, ctx) == 1;
}

bool TXAes::AESDecBlk(const std::uint8_t in[16], std::uint8_t out[16], std::span<const std::uint8_t> key) {
  aes_ctx ctx;
  return KeyFits(key) && aes_dec_key(key.data(), key_len_, ctx) == 1 && aes_dec_blk(in, out, ctx) == 1;
}

bool TXAes::CbcBuf(bool encrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t len,
                   std::span<const std::uint8_t> key, const std::uint8_t iv[16]) {
  // Zero-length buffers fail here, even though the engine itself accepts them.
  if (len == 0 || len % kAesBlock != 0 || !KeyFits(key) || in == nullptr || out == nullptr || iv == nullptr)
    return false;
  EnginePtr c = NewCbc(encrypt, key_len_, key.data(), iv);
  if (!c) return false;
  // Every call starts a new engine from `iv`, so the chain does not carry from one CbcBuf call to
  // the next. Within a single call, the kChunk pieces continue the chain.
  for (std::size_t at = 0; at < len; at += kChunk) {
    if (!CbcRun(c.get(), in + at, out + at, std::min(kChunk, len - at))) return false;
  }
  return true;
}

bool TXAes::AESEncBuf(const std::uint8_t* in, std::uint8_t* out, std::size_t len,
                      std::span<const std::uint8_t> key, const std::uint8_t iv[16]) {
  return CbcBuf(true, in, out, len, key, iv);
}

bool TXAes::AESDecBuf(const std::uint8_t* in, std::uint8_t* out, std::size_t len,
                      std::span<const std::uint8_t> key, const std::uint8_t iv[16]) {
  return CbcBuf(false, in, out, len, key, iv);
}

}  // namespace servoprog
