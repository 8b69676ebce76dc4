// SPDX-License-Identifier: GPL-3.0-or-later
#include "cipher/package_cipher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace servoprog {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Sizes the buffer to half the text length so StrToHex fills it exactly; an odd-length string such
// as "abc" gets only 1 byte, which StrToHex refuses as too long, so the expectation fails instead
// of the text being padded.
Bytes FromHex(const std::string& hex) {
  Bytes b(hex.size() / 2);
  EXPECT_TRUE(StrToHex(hex, b));
  return b;
}

// The default package key as bytes, 16 long, which matches the KeyLen of 16 that a fresh TXAes
// starts with.
Bytes Key16() { return FromHex(kDefaultPackageKeyHex); }

Bytes Pattern(std::size_t n, unsigned seed = 7) {
  Bytes b(n);
  // Each byte depends only on its index and the seed, so Pattern(32) is a prefix of Pattern(64).
  // The i >> 8 term shifts each 256-byte stretch: byte 0 is 7 and byte 256 is (7936 + 7 + 1) mod
  // 256 = 8, so long buffers do not repeat every 256 bytes.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed + (i >> 8));
  return b;
}

// A package assembled from the block steps, with any stored length and body,
// so that broken packages can be made on purpose.
Bytes MakePackage(std::int32_t stored, const Bytes& body_plain, const Bytes& key = Key16(),
                  std::uint8_t marker = kPackageMarker) {
  std::uint8_t header[16];
  const auto u = static_cast<std::uint32_t>(stored);
  // Bytes 0 to 3 hold the stored length, least significant first: 1000 gives E8 03 00 00, and -5
  // becomes 0xFFFFFFFB, giving FB FF FF FF.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(u >> (8 * i));
  std::fill(header + 4, header + 16, marker);
  aes_ctx ctx;
  EXPECT_EQ(aes_enc_key(key.data(), static_cast<int>(key.size()), ctx), 1);
  // The header is one block encrypted on its own with the block step, with no chaining.
  EXPECT_EQ(aes_enc_blk(header, header, ctx), 1);
  Bytes pkg(header, header + 16);
  Bytes body = body_plain;
  // Zero-pads the body up to whole blocks, so 20 bytes become 32 and an empty body stays empty.
  body.resize((body.size() + 15) / 16 * 16, 0);
  // An empty body adds nothing, so a package of stored length 0 with no body is the 16-byte header
  // alone.
  if (!body.empty()) {
    TXAes aes;
    // AESEncBuf follows KeyLen, so it is set to the key's own length before the body is chained
    // under kPackageIv.
    aes.SetKeyLen(static_cast<int>(key.size()));
    Bytes enc(body.size());
    EXPECT_TRUE(aes.AESEncBuf(body.data(), enc.data(), body.size(), key, kPackageIv.data()));
    pkg.insert(pkg.end(), enc.begin(), enc.end());
  }
  return pkg;
}

class TempDir : public servoprog::testing::TempDirTest {
 protected:
  void Write(const std::string& name, const Bytes& data) const {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next call reads it.
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                      static_cast<std::streamsize>(data.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    // Lists every entry by name so a test can see that no stray or temporary file was left behind.
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
};

// FIPS-197 Appendix C.
struct FipsVector {
  const char* key;
  const char* cipher;
  std::uint32_t rounds;
};
const FipsVector kFips[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", 14},
};
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";

TEST(AesBlock, Fips197AppendixCBothDirections) {
  for (const FipsVector& v : kFips) {
    SCOPED_TRACE(v.key);
    const Bytes key = FromHex(v.key), plain = FromHex(kFipsPlain), cipher = FromHex(v.cipher);
    const int len = static_cast<int>(key.size());
    std::uint8_t out[16];

    aes_ctx enc;
    ASSERT_EQ(aes_enc_key(key.data(), len, enc), 1);
    EXPECT_EQ(enc.n_rnd, v.rounds);
    // The encrypt and decrypt schedules report different n_blk values, 17 and 18, and the tests
    // fix both.
    EXPECT_EQ(enc.n_blk, 17u);
    ASSERT_EQ(aes_enc_blk(plain.data(), out, enc), 1);
    EXPECT_EQ(Bytes(out, out + 16), cipher);

    aes_ctx dec;
    ASSERT_EQ(aes_dec_key(key.data(), len, dec), 1);
    EXPECT_EQ(dec.n_blk, 18u);
    ASSERT_EQ(aes_dec_blk(cipher.data(), out, dec), 1);
    EXPECT_EQ(Bytes(out, out + 16), plain);

    // The component's own one-block operations follow KeyLen.
    TXAes aes;
    // The one-block operations use KeyLen, so the 24- and 32-byte keys only work after KeyLen is
    // set to match.
    ASSERT_TRUE(aes.SetKeyLen(len));
    ASSERT_TRUE(aes.AESEncBlk(plain.data(), out, key));
    EXPECT_EQ(Bytes(out, out + 16), cipher);
    ASSERT_TRUE(aes.AESDecBlk(cipher.data(), out, key));
    EXPECT_EQ(Bytes(out, out + 16), plain);
  }
}

TEST(AesBlock, StepsRefuseBadKeyLengthAndWrongDirection) {
  const Bytes key = FromHex(kFips[2].key);
  for (int len : {0, 15, 17, 20, 31, 33}) {
    aes_ctx ctx;
    // Starts from a nonzero round count, so the check below shows that a refused key setup resets
    // n_rnd to 0 rather than leaving it as it was.
    ctx.n_rnd = 99;
    EXPECT_EQ(aes_enc_key(key.data(), len, ctx), 0) << len;
    EXPECT_EQ(ctx.n_rnd, 0u);
    EXPECT_EQ(aes_dec_key(key.data(), len, ctx), 0) << len;
    EXPECT_EQ(ctx.n_rnd, 0u);
  }
  const Bytes plain = FromHex(kFipsPlain);
  std::uint8_t out[16];
  // Filled with 0xEE so the last loop can prove that no refused block call wrote a byte.
  std::fill(std::begin(out), std::end(out), 0xEE);
  aes_ctx unprepared, enc, dec;
  aes_enc_key(key.data(), 16, enc);
  aes_dec_key(key.data(), 16, dec);
  EXPECT_EQ(aes_enc_blk(plain.data(), out, unprepared), 0);
  EXPECT_EQ(aes_dec_blk(plain.data(), out, unprepared), 0);
  // A context prepared for one direction is refused by the block step of the other.
  EXPECT_EQ(aes_enc_blk(plain.data(), out, dec), 0);
  EXPECT_EQ(aes_dec_blk(plain.data(), out, enc), 0);
  for (std::uint8_t b : out) ASSERT_EQ(b, 0xEE);
}

TEST(TXAesKeyLen, RefusalReachesNotifierAndKeepsKeyLen) {
  std::vector<std::pair<std::string, std::string>> shown;
  TXAes aes([&](const std::string& c, const std::string& t) { shown.emplace_back(c, t); });
  EXPECT_EQ(aes.KeyLen(), 16);
  EXPECT_TRUE(aes.SetKeyLen(24));
  // 20 is not 16, 24 or 32: the call returns false, KeyLen stays 24, and exactly one message
  // reaches the notifier. The accepted calls send nothing, so the count is still 1 afterwards.
  EXPECT_FALSE(aes.SetKeyLen(20));
  EXPECT_EQ(aes.KeyLen(), 24);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Error");
  EXPECT_EQ(shown[0].second, "密钥长度只能为16，24，32");
  EXPECT_TRUE(aes.SetKeyLen(32));
  EXPECT_EQ(aes.KeyLen(), 32);
  EXPECT_EQ(shown.size(), 1u);
}

TEST(AesBuf, CbcMatchesChainedBlocksAndRefusesBadLengths) {
  TXAes aes;
  const Bytes key = Key16(), data = Pattern(48);
  Bytes enc(48), dec(48);
  ASSERT_TRUE(aes.AESEncBuf(data.data(), enc.data(), 48, key, kPackageIv.data()));
  // CBC by hand from the block step.
  aes_ctx ctx;
  aes_enc_key(key.data(), 16, ctx);
  std::uint8_t chain[16];
  std::copy(kPackageIv.begin(), kPackageIv.end(), chain);
  // In CBC each plaintext block is XORed into the running chain, which starts as the IV and then
  // holds the last ciphertext block, and is then encrypted in place; after block b the chain must
  // equal ciphertext block b.
  for (int b = 0; b < 3; ++b) {
    for (int i = 0; i < 16; ++i) chain[i] ^= data[b * 16 + i];
    aes_enc_blk(chain, chain, ctx);
    EXPECT_EQ(Bytes(chain, chain + 16), Bytes(enc.begin() + b * 16, enc.begin() + b * 16 + 16));
  }
  ASSERT_TRUE(aes.AESDecBuf(enc.data(), dec.data(), 48, key, kPackageIv.data()));
  EXPECT_EQ(dec, data);
  // Zero and any length that is not a multiple of 16 are refused.
  for (std::size_t len : {0u, 1u, 15u, 17u, 40u})
    EXPECT_FALSE(aes.AESEncBuf(data.data(), enc.data(), len, key, kPackageIv.data())) << len;
}

TEST(HexText, BothDirections) {
  // Output is uppercase whatever the input, and an empty buffer gives an empty string.
  EXPECT_EQ(HexToStr(Bytes{0x00, 0xAB, 0x5f, 0xFF}), "00AB5FFF");
  EXPECT_EQ(HexToStr(Bytes{}), "");
  struct Case {
    const char* text;
    std::size_t n;
    bool ok;
    Bytes want;
  } cases[] = {
      {"00ab5FfF", 4, true, {0x00, 0xAB, 0x5F, 0xFF}},
      {"1", 2, true, {0x00, 0x01}},  // left-padded with "0"
      {"abc", 2, true, {0x0A, 0xBC}},
      {"", 1, true, {0x00}},
      {"123", 1, false, {}},    // too long
      {"0g", 1, false, {}},     // not hex
      {"0 1", 2, false, {}},
      {"-1", 1, false, {}},
  };
  for (const Case& c : cases) {
    // Prefilled with 0xEE so the "" case proves that StrToHex writes the zero byte itself.
    Bytes out(c.n, 0xEE);
    EXPECT_EQ(StrToHex(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

using DecFile = TempDir;

// Each broken package gives the same result from the file and from memory,
// and a failure leaves an existing output file exactly as it was.
TEST_F(DecFile, ResultsAndOutputs) {
  const Bytes plain = Pattern(64);
  // 16 + 64 = 80 bytes, plus one gives 81, which is not a whole number of blocks.
  Bytes not_multiple = MakePackage(40, plain);
  not_multiple.push_back(0);
  // 200000 is exactly 12500 blocks, so the package is 200016 bytes, and dropping the last byte
  // leaves 200015.
  Bytes huge_not_multiple = MakePackage(40, Pattern(200000));
  huge_not_multiple.pop_back();
  const Bytes other_key = FromHex("000102030405060708090a0b0c0d0e0f");
  struct Case {
    const char* name;
    Bytes package;
    // The codes these cases use: 1 on success, -1 for a header that does not decrypt to the
    // expected layout or a file under one block, -2 for a size that is not whole blocks or is
    // below the stored length, -3 when a block is missing.
    int result;
    Bytes output;  // on success
  } cases[] = {
      {"exact", MakePackage(64, plain), 1, plain},
      {"last block cut", MakePackage(20, Pattern(32)), 1, Bytes(plain.begin(), plain.begin() + 20)},
      {"extra whole blocks ignored", MakePackage(17, plain), 1, Bytes(plain.begin(), plain.begin() + 17)},
      {"stored zero", MakePackage(0, plain), 1, {}},
      {"stored negative", MakePackage(-5, plain), 1, {}},
      {"header only", MakePackage(0, {}), 1, {}},
      {"other key", MakePackage(64, plain, other_key), -1, {}},
      {"other marker", MakePackage(64, plain, Key16(), 0xA5), -1, {}},
      {"empty file", {}, -1, {}},
      {"15 bytes", Bytes(15, 0x11), -1, {}},
      {"size not a multiple of 16", not_multiple, -2, {}},
      {"large size not a multiple of 16", huge_not_multiple, -2, {}},
      {"size below stored length", MakePackage(1000, plain), -2, {}},
      // 16 + 16 = 32 >= 32 passes the size test, then the second block is missing.
      {"one block short, header counted", MakePackage(32, Pattern(16)), -3, {}},
      // The same across several 64 KiB runs.
      {"one block short, long body", MakePackage(16 * 8193, Pattern(16 * 8192)), -3, {}},
  };
  // Every case first overwrites out.txt with this, so a failed decryption must leave these three
  // bytes in place.
  const Bytes previous = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("pkg.sfw", c.package);
    Write("out.txt", previous);
    TXAes aes;
    EXPECT_EQ(aes.AESDecFile(Path("pkg.sfw"), Path("out.txt"), Key16()), c.result);
    EXPECT_EQ(Read("out.txt"), c.result == 1 ? c.output : previous);
    EXPECT_EQ(Names(), (std::set<std::string>{"pkg.sfw", "out.txt"}));  // no temporary file left

    // Starts non-empty so that a failure is seen to clear the output rather than leave old bytes.
    Bytes mem{1, 2, 3};
    EXPECT_EQ(aes.DecryptPackage(c.package, Key16(), mem), c.result);
    EXPECT_EQ(mem, c.result == 1 ? c.output : Bytes{});
  }
}

TEST_F(DecFile, CannotOpenOrCreate) {
  Write("pkg.sfw", MakePackage(16, Pattern(16)));
  TXAes aes;
  // An input that cannot be opened, an output folder that does not exist, and an output path
  // ending in "/" all give 0.
  EXPECT_EQ(aes.AESDecFile(Path("missing.sfw"), Path("out.txt"), Key16()), 0);
  EXPECT_EQ(aes.AESDecFile(Path("pkg.sfw"), Path("no/such/dir/out.txt"), Key16()), 0);
  EXPECT_EQ(aes.AESDecFile(Path("pkg.sfw"), dir_.string() + "/", Key16()), 0);
  // None of the three failures created a file.
  EXPECT_EQ(Names(), std::set<std::string>{"pkg.sfw"});
  // A key shorter than KeyLen is never used.
  EXPECT_EQ(aes.AESDecFile(Path("pkg.sfw"), Path("out.txt"), Bytes(8, 0)), -1);
  EXPECT_EQ(Names(), std::set<std::string>{"pkg.sfw"});
}

TEST_F(DecFile, OutputGetsUsualModeOrKeepsExistingOne) {
  Write("pkg.sfw", MakePackage(16, Pattern(16)));
  TXAes aes;
  // With umask 022 a newly created file gets 0666 & ~022 = 0644; the old mask is restored at the
  // end.
  const mode_t mask = ::umask(022);
  ASSERT_EQ(aes.AESDecFile(Path("pkg.sfw"), Path("new.txt"), Key16()), 1);
  EXPECT_EQ(fs::status(Path("new.txt")).permissions(), fs::perms(0644));
  Write("old.txt", {1});
  fs::permissions(Path("old.txt"), fs::perms(0640));
  ASSERT_EQ(aes.AESDecFile(Path("pkg.sfw"), Path("old.txt"), Key16()), 1);
  // Overwriting an existing output keeps its own 0640 mode.
  EXPECT_EQ(fs::status(Path("old.txt")).permissions(), fs::perms(0640));
  ::umask(mask);
}

TEST_F(DecFile, RoundTripAroundBlockBoundaries) {
  for (int key_len : {16, 24, 32}) {
    const Bytes key = Pattern(static_cast<std::size_t>(key_len), 99);
    TXAes aes;
    ASSERT_TRUE(aes.SetKeyLen(key_len));
    // Sizes on and around block edges and the 64 KiB boundary (65535, 65536, 65537), plus a long
    // body that crosses several runs.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 65535u, 65536u, 65537u, 200001u}) {
      SCOPED_TRACE(std::to_string(key_len) + "/" + std::to_string(n));
      const Bytes plain = Pattern(n);
      Write("plain.txt", plain);
      ASSERT_TRUE(aes.AESEncFile(Path("plain.txt"), Path("pkg.sfw"), key));
      const Bytes pkg = Read("pkg.sfw");
      // One header block plus the body rounded up to whole blocks: n = 17 gives 16 + 32 = 48, and
      // n = 0 gives 16.
      EXPECT_EQ(pkg.size(), 16 + (n + 15) / 16 * 16);
      Bytes mem;
      ASSERT_TRUE(aes.EncryptPackage(plain, key, mem));
      // The file and in-memory encryptions must give the same bytes.
      EXPECT_EQ(mem, pkg);
      ASSERT_EQ(aes.AESDecFile(Path("pkg.sfw"), Path("back.txt"), key), 1);
      EXPECT_EQ(Read("back.txt"), plain);
    }
    // A package of one key length does not open with another.
    TXAes other;
    other.SetKeyLen(key_len == 16 ? 32 : 16);
    // pkg.sfw here is the last package written, of 200001 bytes; under a key of another length its
    // header does not decrypt to the expected layout, so the result is -1.
    EXPECT_EQ(other.AESDecFile(Path("pkg.sfw"), Path("back.txt"), Pattern(32, 99)), -1);
  }
  TXAes aes;
  // A missing input file and an output in a folder that does not exist both make encryption return
  // false.
  EXPECT_FALSE(aes.AESEncFile(Path("missing.txt"), Path("x.sfw"), Key16()));
  EXPECT_FALSE(aes.AESEncFile(Path("plain.txt"), Path("no/dir/x.sfw"), Key16()));
}

// Packages made and opened with the openssl command-line tool, as the
// format documentation shows.
class OpensslTool : public TempDir {
 protected:
  void SetUp() override {
    // Skips the whole fixture before the temporary directory is made when the tool is absent.
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
    TempDir::SetUp();
  }
  // Every command runs inside the test's directory; the result is the shell's status, and 0 means
  // every step succeeded.
  int Sh(const std::string& cmd) { return std::system(("cd '" + dir_.string() + "' && " + cmd).c_str()); }
  const std::string key_ = kDefaultPackageKeyHex;
  // The IV as text, in the form openssl's -iv option takes.
  const std::string iv_ = HexToStr(kPackageIv);
};

TEST_F(OpensslTool, PackageMadeByOpensslDecrypts) {
  const Bytes plain = Pattern(1000);
  Write("script.txt", plain);
  // 1000 = 0x03E8; the header, then the body padded with zero bytes to 1008.
  ASSERT_EQ(Sh("printf '\\350\\003\\000\\000' > header.bin && "
               "printf '\\132\\132\\132\\132\\132\\132\\132\\132\\132\\132\\132\\132' >> header.bin && "
               "cp script.txt body.bin && truncate -s 1008 body.bin && "
               "openssl enc -aes-128-ecb -nopad -K " + key_ + " -in header.bin -out header.enc && "
               "openssl enc -aes-128-cbc -nopad -K " + key_ + " -iv " + iv_ + " -in body.bin -out body.enc && "
               "cat header.enc body.enc > made.sfw"),
            0);
  TXAes aes;
  // The tool's package, a header encrypted in ECB and a body encrypted in CBC, must open to the
  // original 1000 bytes.
  ASSERT_EQ(aes.AESDecFile(Path("made.sfw"), Path("back.txt"), Key16()), 1);
  EXPECT_EQ(Read("back.txt"), plain);
}

TEST_F(OpensslTool, OpensslDecryptsOurPackage) {
  const Bytes plain = Pattern(1000);
  Write("script.txt", plain);
  TXAes aes;
  ASSERT_TRUE(aes.AESEncFile(Path("script.txt"), Path("ours.sfw"), Key16()));
  ASSERT_EQ(Sh("dd if=ours.sfw bs=16 count=1 status=none | openssl enc -d -aes-128-ecb -nopad -K " + key_ +
               " > header.bin && "
               "dd if=ours.sfw bs=16 skip=1 status=none | openssl enc -d -aes-128-cbc -nopad -K " + key_ + " -iv " +
               iv_ + " | head -c 1000 > back.txt"),
            0);
  // head -c 1000 drops the 8 zero bytes that padded the body to 1008.
  EXPECT_EQ(Read("back.txt"), plain);
  const Bytes header = Read("header.bin");
  ASSERT_EQ(header.size(), 16u);
  // The decrypted header starts with the stored length, least significant byte first, and the
  // remaining 12 bytes are the marker.
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), (Bytes{0xE8, 0x03, 0x00, 0x00}));
  for (int i = 4; i < 16; ++i) EXPECT_EQ(header[i], kPackageMarker);
}

}  // namespace
}  // namespace servoprog
