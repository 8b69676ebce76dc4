// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of `package inspect` over scripts of different kinds, as a
// ratio to the input's size. Each run happens in a child process so that its
// peak resident size (getrusage of the child) is its own.
//
//   inspect_memory_bench [MEGABYTES] [DIR]     default 200 MB, in $TMPDIR
//
// Kinds: a realistic script (header, erase line, 16-byte data records), a file
// of empty lines, a file where every line is a problem ("$"), and the
// realistic script as an encrypted package.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cipher/package_cipher.h"
#include "cli/verb_package.h"

namespace {

namespace fs = std::filesystem;
using servoprog::cli::VerbContext;

// Writes about `bytes` bytes made of `line()` repeated.
void WriteScript(const fs::path& path, std::uint64_t bytes, const std::string& header,
                 const std::function<std::string(std::uint64_t)>& line) {
  std::ofstream out(path, std::ios::binary);
  std::string buffer = header;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; written + buffer.size() < bytes; ++i) {
    buffer += line(i);
    if (buffer.size() >= (1u << 20)) {
      out << buffer;
      written += buffer.size();
      buffer.clear();
    }
  }
  out << buffer;
}

std::string DataLine(std::uint64_t i) {
  static const char* hex = "0123456789ABCDEF";
  const unsigned address = static_cast<unsigned>(i * 16) & 0xFFFF;
  std::string line = ":10";
  for (int shift : {12, 8, 4, 0}) line.push_back(hex[(address >> shift) & 0xF]);
  line += "00";
  for (int k = 0; k < 16; ++k) line += "A5";
  line += "5A\r\n";
  return line;
}

// Peak resident bytes of a child that runs `inspect` on `path`.
long long PeakOfInspect(const fs::path& path, bool plain) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    servoprog::Settings settings;
    const servoprog::util::SecretText key{std::string_view(servoprog::kDefaultPackageKeyHex)};
    std::ostringstream sink_out, sink_err;
    nlohmann::json result;
    VerbContext ctx{.out = sink_out,
                    .err = sink_err,
                    .json = false,
                    .result = result,
                    .settings = settings,
                    .package_key = key,
                    .key_len = 16,
                    .plain = plain};
    const int code = servoprog::cli::RunPackageInspect(path.string(), ctx);
    ::_exit(code <= 1 ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const std::uint64_t bytes = megabytes * 1024 * 1024;
  const fs::path file = dir / "inspect_memory_bench.txt";
  const fs::path package = dir / "inspect_memory_bench.sfw";

  struct Kind {
    const char* name;
    std::function<void()> make;
    bool plain;
    const fs::path* path;
  } kinds[] = {
      {"realistic script", [&] { WriteScript(file, bytes, "@0A1BSERVO   \r\n$0102\r\n", DataLine); }, true, &file},
      {"empty lines", [&] { WriteScript(file, bytes, "@0A1BSERVO\n", [](std::uint64_t) { return "\n"; }); }, true,
       &file},
      {"every line a problem", [&] { WriteScript(file, bytes, "@0A1BSERVO\n", [](std::uint64_t) { return "$\n"; }); },
       true, &file},
      {"realistic package",
       [&] {
         WriteScript(file, bytes, "@0A1BSERVO   \r\n$0102\r\n", DataLine);
         servoprog::TXAes cipher;
         std::uint8_t key[16];
         servoprog::StrToHex(servoprog::kDefaultPackageKeyHex, key);
         cipher.AESEncFile(file.string(), package.string(), key);
       },
       false, &package},
  };
  std::printf("%-22s %10s %10s %8s\n", "kind", "input MB", "peak MB", "ratio");
  for (const Kind& k : kinds) {
    k.make();
    const auto size = fs::file_size(*k.path);
    const long long peak = PeakOfInspect(*k.path, k.plain);
    if (peak < 0) {
      std::printf("%-22s failed\n", k.name);
      continue;
    }
    std::printf("%-22s %10.1f %10.1f %8.3f\n", k.name, size / 1048576.0, peak / 1048576.0,
                static_cast<double>(peak) / static_cast<double>(size));
    std::fflush(stdout);
  }
  fs::remove(file);
  fs::remove(package);
  return 0;
}
