// SPDX-License-Identifier: GPL-3.0-or-later
// The boot protocol's own cost, as the baseline of the firmware update:
//   - building (and scrambling) the packets of one script line;
//   - one packet exchange through BootProtocol against the emulator with no
//     latency, next to the bare WriteFile + ReadFile of the same report, so the
//     difference is what the protocol adds per packet;
//   - a whole 64 KiB firmware (one erase line, 4,096 records of 16 bytes):
//     hello, key, every line built and sent, leave, per script line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/boot_protocol.h"
#include "link/clock.h"
#include "link/commands.h"
#include "link/link_state.h"
#include "link/report_transport.h"
#include "sim/emulated_adapter.h"

namespace servoprog {
namespace {

// Pauses return at once: only the work around them is measured.
class NoPauseClock final : public Clock {
 public:
  // Sleep returns at once and Now always reads zero.
  void Sleep(std::chrono::milliseconds) override {}
  std::chrono::microseconds Now() const override { return std::chrono::microseconds(0); }
};

// Builds one record line as text: a count of 16, the address high byte then low byte, type 0, 16
// data bytes derived from the address, and a checksum. The checksum makes all bytes sum to 0 mod
// 256, e.g. a low sum byte of 0x34 gives 0xCC. A low sum byte of 0 gives 0x100, which the cast
// turns into 0.
std::string Record(std::uint16_t address) {
  static const char* digits = "0123456789ABCDEF";
  std::vector<std::uint8_t> bytes = {16, static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address & 0xFF), 0};
  for (int k = 0; k < 16; ++k) bytes.push_back(static_cast<std::uint8_t>(address + k * 7));
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  // Each byte becomes two uppercase hex digits.
  for (auto b : bytes) line += {digits[b >> 4], digits[b & 15]};
  return line;
}

// A 64 KiB firmware as a script: header, one erase of every page, 4,096 records, end record.
std::vector<std::string> FullScript() {
  std::vector<std::string> lines = {"@0A1BSV2020", "$00FF"};
  // `a` is 32-bit so the loop can reach 0x10000 and stop; a 16-bit counter would wrap to 0.
  // 0x10000 / 16 gives 4,096 records, so the script has 4,099 lines.
  for (std::uint32_t a = 0; a < 0x10000; a += 16) lines.push_back(Record(static_cast<std::uint16_t>(a)));
  lines.push_back(":00000001FF");
  return lines;
}

// Set by the timed benchmarks and read by main after they run; each stays 0 when its benchmark is
// skipped or filtered out, which turns off main's summary lines.
double g_protocol_ns = 0;
double g_bare_ns = 0;
double g_line_ns = 0;

// Stores nanoseconds per item in *out_ns when it is given, and reports microseconds as a counter,
// e.g. 2,000,000 ns over 1,000 items gives 2000 ns and 2.0 us.
void PerItem(benchmark::State& state, std::chrono::steady_clock::duration elapsed, double items, double* out_ns,
             const char* counter) {
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / items;
  if (out_ns != nullptr) *out_ns = ns;
  state.counters[counter] = ns / 1000.0;
}

// One emulated adapter with the boot loader in an open session.
struct Rig {
  // Members are built in declaration order, so `clock` and `link` exist before `transport` binds
  // to them, and `transport` before `boot`. The body then gets `device` from the emulator and
  // hands it to the transport after marking the adapter ready.
  Rig() {
    sim.SetRecordReceived(false);
    sim.SetBootSeed(1);
    sim.CheckOutByID(device, kAdapterVendorId, kAdapterProductId);
    link.AdapterReady = true;
    transport.SetDevice(device);
  }
  // KeyExchange runs only when the hello succeeded.
  bool Open() { return boot.Hello().ok && boot.KeyExchange(); }
  EmulatedController sim;
  HidDevice* device = nullptr;
  NoPauseClock clock;
  LinkState link;
  ReportTransport transport{clock, link};
  MersenneRandom random{7};
  BootProtocol boot{transport, link, clock, random};
};

void BM_BuildDataLine(benchmark::State& state) {
  MersenneRandom random(3);
  const std::string line = Record(0x1230);
  SessionMask mask{};
  // A fixed non-trivial mask, so Scramble does real work on every byte.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 13);
  for (auto _ : state) {
    // The result is taken with value() and no check, so the line must build.
    const LinePackets lp = BuildLinePackets(line, 5, random).value();
    BootPacket scrambled = Scramble(lp.data.packet, mask);
    benchmark::DoNotOptimize(scrambled);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildDataLine);

void BM_BuildEraseLine(benchmark::State& state) {
  MersenneRandom random(3);
  SessionMask mask{};
  for (auto _ : state) {
    const LinePackets lp = BuildLinePackets("$0010", 1, random).value();
    BootPacket scrambled = Scramble(lp.erase.packet, mask);
    benchmark::DoNotOptimize(scrambled);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildEraseLine);

void BM_ProtocolPacket(benchmark::State& state) {
  Rig rig;
  if (!rig.Open()) {
    state.SkipWithError("no session");
    return;
  }
  MersenneRandom random(5);
  // Built once outside the loop, so only the exchange is timed.
  const PreparedPacket packet = BuildLinePackets(Record(0x0100), 0, random)->data;
  // Timed with its own clock as well as the library's, so main can compare it with the bare
  // exchange.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const PacketResult r = rig.boot.SendPacket(packet);
    if (!r.ok) state.SkipWithError("packet refused");
  }
  PerItem(state, std::chrono::steady_clock::now() - start, static_cast<double>(state.iterations()), &g_protocol_ns,
          "us_per_packet");
}
BENCHMARK(BM_ProtocolPacket);

void BM_BareBootExchange(benchmark::State& state) {
  Rig rig;
  if (!rig.Open()) {
    state.SkipWithError("no session");
    return;
  }
  MersenneRandom random(5);
  // Scrambled with the live session's mask, so the emulator receives the same bytes SendPacket
  // would send.
  const BootPacket scrambled = Scramble(BuildLinePackets(Record(0x0100), 0, random)->data.packet, rig.boot.Mask());
  HidReport out{kOutReportId, cmdBootData, 22};
  // The packet bytes go from index 3, after the three leading fields given at construction.
  std::copy(scrambled.begin(), scrambled.end(), out.begin() + 3);
  HidReport in{};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // No protocol layer, just one write and one read; the read is skipped when the write fails.
    const bool ok = rig.device->WriteFile(out) && rig.device->ReadFile(in, kDefaultReplyTimeout);
    if (!ok) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(in);
  }
  PerItem(state, std::chrono::steady_clock::now() - start, static_cast<double>(state.iterations()), &g_bare_ns,
          "us_per_packet");
}
BENCHMARK(BM_BareBootExchange);

// Each iteration opens a fresh session, because LeaveBoot at 364 ends it. The shared `rig.random`
// makes each pass build new packets.
void BM_Script64KiB(benchmark::State& state) {
  const std::vector<std::string> lines = FullScript();
  Rig rig;
  double total_lines = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!rig.Open()) {
      state.SkipWithError("no session");
      return;
    }
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const LinePackets lp = BuildLinePackets(lines[j], j, rig.random).value();
      // A line's erase packet goes before its data packet, and a refused erase stops the data from
      // being sent.
      if ((lp.has_erase && !rig.boot.SendPacket(lp.erase).ok) || (lp.has_data && !rig.boot.SendPacket(lp.data).ok)) {
        state.SkipWithError("packet refused");
        return;
      }
    }
    rig.boot.LeaveBoot();
    // Counts only passes that finished, 4,099 lines each.
    total_lines += static_cast<double>(lines.size());
  }
  // Per-line time includes the session's Open and LeaveBoot, spread over the lines.
  PerItem(state, std::chrono::steady_clock::now() - start, total_lines, &g_line_ns, "us_per_line");
  state.SetItemsProcessed(static_cast<std::int64_t>(total_lines));
}
BENCHMARK(BM_Script64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace servoprog

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library may call a benchmark several times; the globals keep the figures of the last call.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using servoprog::g_bare_ns;
  using servoprog::g_line_ns;
  using servoprog::g_protocol_ns;
  // E.g. protocol 12.5 us against bare 10.0 us gives 2.500 us added.
  if (g_protocol_ns > 0 && g_bare_ns > 0) {
    std::printf("packet exchange: protocol %.3f us, bare device %.3f us: the protocol adds %.3f us per packet\n",
                g_protocol_ns / 1000.0, g_bare_ns / 1000.0, (g_protocol_ns - g_bare_ns) / 1000.0);
  }
  if (g_line_ns > 0 && g_bare_ns > 0) {
    // Subtracts one bare exchange per line, e.g. 15 us per line against 10 us bare leaves 5 us.
    std::printf("64 KiB script: %.3f us per line, %.3f us of it beyond the device\n", g_line_ns / 1000.0,
                (g_line_ns - g_bare_ns) / 1000.0);
  }
  return 0;
}
