// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of package decryption: AESDecFile beside `openssl enc -d` on the
// same 16 MiB body, and the cipher called one block at a time beside one
// bulk CBC call. Prints its figures; best of several runs each.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cipher/package_cipher.h"

using namespace servoprog;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBody = 16u << 20;
constexpr int kRuns = 5;

// Runs `run` kRuns times and keeps the shortest wall time in seconds; the 1e9 start is beaten by
// the first run, so the result is always a measured time.
double BestSeconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Converts a byte count and seconds to MiB per second, e.g. 16,777,216 bytes in 0.1 s gives 160.0.
double MiBps(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / (1 << 20) / seconds; }

}  // namespace

int main() {
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the template lives in a writable
  // std::string.
  std::string tmpl = (fs::temp_directory_path() / "cipher_bench.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  std::vector<std::uint8_t> plain(kBody);
  // Fills the body with a fixed, varied byte pattern, so every run encrypts the same input.
  for (std::size_t i = 0; i < kBody; ++i) plain[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  std::vector<std::uint8_t> key(16);
  // The key comes from the same hex string that the openssl command passes with -K, so both
  // decryptors use one key.
  StrToHex(kDefaultPackageKeyHex, key);

  TXAes aes;
  std::vector<std::uint8_t> pkg;
  aes.EncryptPackage(plain, key, pkg);
  const std::string pkg_path = (dir / "fw.sfw").string(), body_path = (dir / "body.bin").string();
  std::ofstream(pkg_path, std::ios::binary).write(reinterpret_cast<const char*>(pkg.data()), static_cast<std::streamsize>(pkg.size()));
  // Writes only the kBody bytes that follow the package's first 16 bytes, so openssl is handed the
  // cipher body alone, not the whole package.
  std::ofstream(body_path, std::ios::binary).write(reinterpret_cast<const char*>(pkg.data() + 16), static_cast<std::streamsize>(kBody));

  int result = 0;
  // AESDecFile returns 1 on success; each run overwrites `result`, so only the last run's value is
  // checked here and at exit.
  const double ours = BestSeconds([&] { result = aes.AESDecFile(pkg_path, (dir / "ours.txt").string(), key); });
  if (result != 1) std::fprintf(stderr, "AESDecFile gave %d\n", result);

  double theirs = 0, startup = 0;
  // When openssl is missing, `theirs` stays 0, and the output at 94 takes the "not found" branch.
  if (::access("/usr/bin/openssl", X_OK) == 0) {
    auto command = [&](const std::string& in) {
      // -nopad because the body is a whole number of 16-byte blocks with no padding to strip;
      // paths are quoted so the shell keeps them whole.
      return "/usr/bin/openssl enc -d -aes-128-cbc -nopad -K " + std::string(kDefaultPackageKeyHex) + " -iv " +
             HexToStr(kPackageIv) + " -in '" + in + "' -out '" + (dir / "theirs.txt").string() + "'";
    };
    const std::string cmd = command(body_path);
    theirs = BestSeconds([&] {
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
    });
    // The same command on an empty file: what starting the process costs.
    std::ofstream((dir / "empty.bin").string());
    const std::string empty = command((dir / "empty.bin").string());
    startup = BestSeconds([&] {
      if (std::system(empty.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
    });
  }

  // The cipher alone, in memory: one call per block against one bulk call.
  std::vector<std::uint8_t> out(kBody);
  // The key schedule is built inside the timed lambda, and `out` is overwritten on each run
  // without being read; only the time matters.
  const double per_block = BestSeconds([&] {
    aes_ctx ctx;
    aes_dec_key(key.data(), 16, ctx);
    for (std::size_t at = 0; at < kBody; at += 16) aes_dec_blk(pkg.data() + 16 + at, out.data() + at, ctx);
  });
  const double bulk = BestSeconds([&] { aes.AESDecBuf(pkg.data() + 16, out.data(), kBody, key, kPackageIv.data()); });

  std::printf("package body: %zu MiB, best of %d runs\n", kBody >> 20, kRuns);
  std::printf("AESDecFile:                 %8.1f MiB/s  (%.2f ms)\n", MiBps(kBody, ours), ours * 1e3);
  if (theirs > 0) {
    std::printf("openssl enc -d -aes-128-cbc:%8.1f MiB/s  (%.2f ms, process start included)\n", MiBps(kBody, theirs),
                theirs * 1e3);
    // Above 1 means AESDecFile is faster, e.g. openssl 40 ms against 20 ms gives 2.00x.
    std::printf("ratio AESDecFile / openssl: %8.2fx\n", theirs / ours);
    // Subtracts process start-up only when some time is left after it, so the ratio is never zero
    // or negative.
    if (theirs > startup)
      std::printf("  without openssl's start-up (%.2f ms): %.2fx\n", startup * 1e3, (theirs - startup) / ours);
  } else {
    std::printf("openssl: not found, no ratio\n");
  }
  std::printf("aes_dec_blk, 16-byte calls: %8.1f MiB/s\n", MiBps(kBody, per_block));
  std::printf("AESDecBuf, one bulk call:   %8.1f MiB/s\n", MiBps(kBody, bulk));
  // E.g. 80 ms per-block against 20 ms bulk gives 4.00x.
  std::printf("ratio bulk / 16-byte calls: %8.2fx\n", per_block / bulk);
  fs::remove_all(dir);
  // The exit status comes from the last AESDecFile run alone.
  return result == 1 ? 0 : 1;
}
