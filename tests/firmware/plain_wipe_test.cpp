// SPDX-License-Identifier: GPL-3.0-or-later
// The decrypted firmware leaves nothing behind: every heap block that held
// any of it is wiped before it is given back. This binary replaces the global
// operator new and delete to look at each block as it goes.
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/update_procedure.h"
#include "support/update_packages.h"

namespace {

// One data record's bytes, as the script's text and as the packet carries them.
constexpr char kMarkerText[] = "C0FFEE15600DF00D";
constexpr unsigned char kMarkerBytes[] = {0xC0, 0xFF, 0xEE, 0x15, 0x60, 0x0D, 0xF0, 0x0D};

std::atomic<bool> g_watching{false};
std::atomic<int> g_left_behind{0};

void Look(void* p) {
  if (p == nullptr || !g_watching.load()) return;
  const std::size_t size = malloc_usable_size(p);
  if (memmem(p, size, kMarkerText, sizeof kMarkerText - 1) != nullptr ||
      memmem(p, size, kMarkerBytes, sizeof kMarkerBytes) != nullptr)
    ++g_left_behind;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  Look(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Look(p);
  std::free(p);
}

namespace servoprog {
namespace {

using namespace servoprog::testing;

TEST(PlainFirmware, EveryBufferThatHeldItIsWipedBeforeItIsGivenBack) {
  std::vector<std::string> lines = {HeaderLine(), "$0000"};
  // Enough records that the plain text and the lists grow several times.
  for (std::uint16_t k = 0; k < 300; ++k)
    lines.push_back(DataRecord(static_cast<std::uint16_t>(k * 16),
                               {0xC0, 0xFF, 0xEE, 0x15, 0x60, 0x0D, 0xF0, 0x0D, 0xC0, 0xFF, 0xEE, 0x15, 0x60, 0x0D,
                                0xF0, 0x0D}));
  lines.push_back("$0102");  // a short line, kept inside its string
  const std::string path = WritePackage("wipe.sfw", lines);
  lines.clear();
  lines.shrink_to_fit();
  MersenneRandom random(7);

  g_watching = true;
  {
    LoadedPackage package;
    const PackageLoadResult loaded = LoadUpdatePackage(path, kDefaultPackageKeyHex, random, package);
    const bool ok = loaded.ok();
    // Copies, moves and assignments, as the command line and a run make them.
    LoadedPackage copy = package;
    LoadedPackage moved = std::move(copy);
    moved = package;
    copy = std::move(moved);
    package = LoadedPackage{};
    FirmwareScript script = LoadFirmwareScript(":10000000C0FFEE15600DF00DC0FFEE15600DF00D00\r\n$0102");
    script = FirmwareScript{};
    g_watching = false;
    ASSERT_TRUE(ok);
    g_watching = true;
  }
  g_watching = false;
  EXPECT_EQ(g_left_behind.load(), 0);
}

}  // namespace
}  // namespace servoprog
