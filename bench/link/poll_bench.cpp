// SPDX-License-Identifier: GPL-3.0-or-later
// The poll and the parameter commands against the emulator.
//
// - A steady poll tick (the servo stays plugged, nothing changes) next to the
//   bare status exchange it makes: the difference is the poll's own CPU time
//   (goal: at most 20 us), and the heap allocations of a steady tick (goal: 0).
// - Read and Write on the real clock: the tool's time beyond the protocol's own
//   pauses (measured as really slept) and exchanges (goal: at most 1 ms each).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/main_view.h"
#include "support/null_view.h"
#include "app/programmer.h"
#include "link/commands.h"
#include "sim/emulated_adapter.h"

// Every heap allocation of the program, counted. The replacements pair
// malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> g_allocations{0};
}
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace servoprog {
namespace {

using NullView = testing::NullView;

// The real clock, keeping the time really spent asleep.
class SleepMeteringClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override {
    const auto start = std::chrono::steady_clock::now();
    real_.Sleep(duration);
    slept += std::chrono::steady_clock::now() - start;
  }
  std::chrono::microseconds Now() const override { return real_.Now(); }
  std::chrono::steady_clock::duration slept{};

 private:
  SteadyClock real_;
};

struct Rig {
  explicit Rig(Clock& clock) : core(clock, sim, view, DefaultSettings()) {
    sim.SetRecordReceived(false);
    core.FormCreate();
    core.Start();
    core.ProcessEvents();
    core.tmr1Timer();  // the plug-in
  }
  EmulatedController sim;
  NullView view;
  Programmer core;
};

double g_tick_ns = 0, g_bare_ns = 0, g_tick_allocs = 0, g_bare_allocs = 0;
double g_read_overhead_us = 0, g_write_overhead_us = 0;

double NsPerIteration(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
}

void BM_PollSteadyTick(benchmark::State& state) {
  SteadyClock clock;
  Rig rig(clock);
  const std::size_t allocs_before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) rig.core.tmr1Timer();
  g_tick_ns = NsPerIteration(state, std::chrono::steady_clock::now() - start);
  g_tick_allocs = static_cast<double>(g_allocations.load() - allocs_before) / static_cast<double>(state.iterations());
  state.counters["allocs_per_tick"] = g_tick_allocs;
  if (!rig.core.Link().ServoPresent || rig.core.GetLog().Lines().back() != "Servo plug-in!")
    state.SkipWithError("the servo did not stay plugged");
}
BENCHMARK(BM_PollSteadyTick);

void BM_BareStatusExchange(benchmark::State& state) {
  SteadyClock clock;
  Rig rig(clock);
  HidDevice* device = rig.core.Session().HeldDevice();
  HidReport out{kOutReportId, cmdStatus, 0, 0, 4};
  HidReport in{};
  const std::size_t allocs_before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!device->WriteFile(out) || !device->ReadFile(in, kDefaultReplyTimeout)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(in);
  }
  g_bare_ns = NsPerIteration(state, std::chrono::steady_clock::now() - start);
  g_bare_allocs = static_cast<double>(g_allocations.load() - allocs_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareStatusExchange);

// The tool's own time of a command: all of it but the time asleep and its
// `exchanges` bare exchanges.
template <void (Programmer::*Handler)()>
void CommandOverhead(benchmark::State& state, int exchanges, const char* success, double& out_us) {
  SleepMeteringClock clock;
  Rig rig(clock);
  clock.slept = {};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    (rig.core.*Handler)();
    if (rig.core.GetLog().Lines().back() != success) state.SkipWithError("the command failed");
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double ns = NsPerIteration(state, elapsed - clock.slept) - exchanges * g_bare_ns;
  out_us = ns / 1000.0;
  state.counters["overhead_us"] = out_us;
}

void BM_ReadOverhead(benchmark::State& state) {
  CommandOverhead<&Programmer::imgReadClick>(state, 3, "Success read parameter!", g_read_overhead_us);
}
BENCHMARK(BM_ReadOverhead)->Iterations(40);

void BM_WriteOverhead(benchmark::State& state) {
  CommandOverhead<&Programmer::img5Click>(state, 4, "Success write parameter!", g_write_overhead_us);
}
BENCHMARK(BM_WriteOverhead)->Iterations(40);

}  // namespace
}  // namespace servoprog

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using namespace servoprog;
  std::printf("\nsteady poll tick: %.2f us, bare status exchange %.2f us: the poll's own %.2f us (goal <= 20 us)\n",
              g_tick_ns / 1000.0, g_bare_ns / 1000.0, (g_tick_ns - g_bare_ns) / 1000.0);
  std::printf("heap allocations per steady tick: %.2f, of which the emulator's own exchange %.2f: the poll's %.2f (goal 0)\n",
              g_tick_allocs, g_bare_allocs, g_tick_allocs - g_bare_allocs);
  std::printf("Read: %.1f us beyond its pauses and 3 exchanges (goal <= 1000 us, %.3f %% of its 100 ms of pauses)\n",
              g_read_overhead_us, g_read_overhead_us / 1000.0);
  std::printf("Write: %.1f us beyond its pauses and 4 exchanges (goal <= 1000 us, %.3f %% of its 100 ms of pauses)\n",
              g_write_overhead_us, g_write_overhead_us / 1000.0);
  return 0;
}
