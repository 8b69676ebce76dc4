// SPDX-License-Identifier: GPL-3.0-or-later
// The report transport's own cost per exchange: ReadBlock of one 59-byte report
// against the emulator with no latency and no pauses, next to the bare
// WriteFile + ReadFile of the same report. The difference is what the framing
// adds; the goal is at most 20 us beyond the device per exchange.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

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
  void Sleep(std::chrono::milliseconds) override {}
  std::chrono::microseconds Now() const override { return std::chrono::microseconds(0); }
};

constexpr double kUsbFrameUs = 1000.0;

// Nanoseconds per exchange of the latest (final) run of each benchmark.
double g_transport_ns = 0;
double g_bare_ns = 0;

struct Rig {
  Rig() {
    sim.SetRecordReceived(false);
    sim.CheckOutByID(device, kAdapterVendorId, kAdapterProductId);
  }
  EmulatedController sim;
  HidDevice* device = nullptr;
};

void Finish(benchmark::State& state, std::chrono::steady_clock::duration elapsed, double& out_ns) {
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
  out_ns = ns;
  state.counters["us_per_exchange"] = ns / 1000.0;
}

void BM_TransportReadBlock(benchmark::State& state) {
  Rig rig;
  NoPauseClock clock;
  LinkState link;
  ReportTransport transport(clock, link);
  transport.SetDevice(rig.device);
  std::uint8_t buffer[kBlockChunk];
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const bool ok = transport.ReadBlock(cmdReadParams, 0, buffer, kBlockChunk);
    if (!ok) state.SkipWithError("ReadBlock failed");
    benchmark::DoNotOptimize(buffer);
  }
  Finish(state, std::chrono::steady_clock::now() - start, g_transport_ns);
}
BENCHMARK(BM_TransportReadBlock);

void BM_BareExchange(benchmark::State& state) {
  Rig rig;
  HidReport out{kOutReportId, cmdReadParams, 0, 0, static_cast<std::uint8_t>(kBlockChunk)};
  HidReport in{};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const bool ok = rig.device->WriteFile(out) && rig.device->ReadFile(in, kDefaultReplyTimeout);
    if (!ok) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(in);
  }
  Finish(state, std::chrono::steady_clock::now() - start, g_bare_ns);
}
BENCHMARK(BM_BareExchange);

}  // namespace
}  // namespace servoprog

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using servoprog::g_bare_ns;
  using servoprog::g_transport_ns;
  if (g_transport_ns > 0 && g_bare_ns > 0) {
    const double extra_us = (g_transport_ns - g_bare_ns) / 1000.0;
    std::printf("transport %.3f us, bare device %.3f us per exchange: transport adds %.3f us = %.4f %% of a 1 ms USB "
                "frame (goal: at most 20 us) %s\n",
                g_transport_ns / 1000.0, g_bare_ns / 1000.0, extra_us, 100.0 * extra_us / servoprog::kUsbFrameUs,
                extra_us <= 20.0 ? "OK" : "OVER");
  }
  return 0;
}
