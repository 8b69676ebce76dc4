// SPDX-License-Identifier: GPL-3.0-or-later
// The AES engine and the package cipher on the known answers that the
// browser build's engine must give as well (tests/cipher/aes_vectors.json).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cipher/aes_engine.h"
#include "cipher/package_cipher.h"

namespace servoprog {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes b(hex.size() / 2);
  EXPECT_TRUE(StrToHex(hex, b)) << hex;
  return b;
}

nlohmann::json Vectors() {
  std::ifstream in(SERVOPROG_AES_VECTORS);
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(AesEngine, KnownAnswersBothDirectionsWholeAndInPieces) {
  const auto vectors = Vectors();
  ASSERT_EQ(vectors["engine"].size(), 6u);
  for (const auto& v : vectors["engine"]) {
    SCOPED_TRACE(v["mode"].get<std::string>() + " " + v["key"].get<std::string>());
    const AesMode mode = v["mode"] == "cbc" ? AesMode::kCbc : AesMode::kEcb;
    const Bytes key = FromHex(v["key"]);
    const Bytes iv = v.contains("iv") ? FromHex(v["iv"]) : Bytes{};
    const Bytes plain = FromHex(v["plain"]), cipher = FromHex(v["cipher"]);
    for (bool encrypt : {true, false}) {
      const Bytes& in = encrypt ? plain : cipher;
      const Bytes& want = encrypt ? cipher : plain;
      // One run, then a block and the rest in place: the chain carries over.
      auto whole = MakeAesEngine(mode, encrypt, key, iv.empty() ? nullptr : iv.data());
      ASSERT_TRUE(whole);
      Bytes out(in.size());
      ASSERT_TRUE(whole->Run(in.data(), out.data(), in.size()));
      EXPECT_EQ(out, want);
      auto pieces = MakeAesEngine(mode, encrypt, key, iv.empty() ? nullptr : iv.data());
      Bytes same = in;
      ASSERT_TRUE(pieces->Run(same.data(), same.data(), 16));
      ASSERT_TRUE(pieces->Run(same.data() + 16, same.data() + 16, same.size() - 16));
      EXPECT_EQ(same, want);
    }
  }
}

TEST(AesEngine, RefusesBadKeysMissingIvAndPartBlocks) {
  const Bytes key(16, 1);
  for (std::size_t len : {0u, 15u, 17u, 33u}) {
    EXPECT_FALSE(MakeAesEngine(AesMode::kEcb, true, Bytes(len, 1))) << len;
  }
  EXPECT_FALSE(MakeAesEngine(AesMode::kCbc, true, key, nullptr));
  auto engine = MakeAesEngine(AesMode::kEcb, true, key);
  ASSERT_TRUE(engine);
  Bytes buf(20);
  EXPECT_FALSE(engine->Run(buf.data(), buf.data(), 20));
}

TEST(AesEngine, PackageKnownAnswerBothWays) {
  // Held by name: a range-for over a member of a temporary would read freed memory.
  const auto vectors = Vectors();
  for (const auto& v : vectors["package"]) {
    const Bytes key = FromHex(v["key"]), plain = FromHex(v["plain"]), package = FromHex(v["package"]);
    TXAes aes;
    Bytes out;
    ASSERT_EQ(aes.DecryptPackage(package, key, out), TXAes::kDecOk);
    EXPECT_EQ(out, plain);
    ASSERT_TRUE(aes.EncryptPackage(plain, key, out));
    EXPECT_EQ(out, package);
  }
}

}  // namespace
}  // namespace servoprog
