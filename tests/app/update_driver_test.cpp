// SPDX-License-Identifier: GPL-3.0-or-later
// The update's driver in slices: a slice ends when its time (from the fake
// clock) is used, when a step asked the user, or when a stop is pending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/update_driver.h"
#include "link/commands.h"
#include "support/core_rig.h"
#include "support/update_packages.h"

namespace servoprog::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;

// A servo whose name leaves one character: the update asks before it writes.
Scenario AskingServo() {
  ServoScenario servo = DefaultServo();
  for (std::size_t i = 64; i < 72; ++i) servo.params[i] = ' ';
  servo.params[65] = 'Q';
  return WithServo(servo);
}

std::vector<std::string> Script(std::size_t records) {
  std::vector<std::string> lines = {HeaderLine("0A1B", "sv2020"), "$0000"};  // the servo is "SV*2020*"
  for (std::size_t k = 0; k < records; ++k) lines.push_back(DataRecord(static_cast<std::uint16_t>(k * 16), RecordBytes(k)));
  return lines;
}

LoadedPackage Checked(const std::vector<std::string>& script) {
  LoadedPackage package;
  MersenneRandom random{3};
  EXPECT_TRUE(LoadUpdatePackage(WritePackage("driven.sfw", script), kDefaultPackageKeyHex, random, package).ok());
  return package;
}

struct Slice {
  SliceEnd end;
  std::size_t steps;
  std::chrono::microseconds used;
};

// Runs slices to the end of the run.
std::vector<Slice> RunToEnd(CoreRig& rig, UpdateDriver& driver) {
  std::vector<Slice> slices;
  for (int guard = 0; guard < 10000; ++guard) {
    const auto t0 = rig.clock.Now();
    const SliceEnd end = driver.RunSlice();
    slices.push_back({end, driver.LastSliceSteps(), rig.clock.Now() - t0});
    if (end == SliceEnd::kRunEnded) break;
  }
  return slices;
}

TEST(UpdateDriver, ASliceEndsAtTheFirstStepThatUsesUpItsBudget) {
  CoreRig rig(WithServo(DefaultServo()));
  rig.Tick();  // the servo is identified: no question
  rig.controller.SetExchangeLatency(1ms);  // every exchange takes 1 ms of the fake clock
  rig.Mark();
  UpdateDriver driver(rig.core, rig.clock, 3ms);
  rig.core.BeginUpdate(Checked(Script(40)));
  const std::vector<Slice> slices = RunToEnd(rig, driver);

  ASSERT_EQ(slices.back().end, SliceEnd::kRunEnded);
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
  EXPECT_THAT(rig.NewLines(), ElementsAre("Boot Version:V1.3", "97%", "Success Update!"));
  for (std::size_t i = 0; i + 1 < slices.size(); ++i) {
    ASSERT_EQ(slices[i].end, SliceEnd::kBudget) << "slice " << i;
    EXPECT_GE(slices[i].used, 3ms) << "slice " << i;
  }
  // The transfer's steps take one exchange each (41 packets): three of them
  // a slice, no more.
  std::vector<std::size_t> transfer_steps;
  for (std::size_t i = 2; i + 2 < slices.size(); ++i) transfer_steps.push_back(slices[i].steps);
  EXPECT_GE(transfer_steps.size(), 10u);
  EXPECT_THAT(transfer_steps, Each(3u));
}

TEST(UpdateDriver, ASliceEndsAtOnceWhenAStepAskedTheUser) {
  CoreRig rig(AskingServo());  // no tick: the module is unidentified
  rig.view.answers.push_back(WritePackage("asked.sfw", Script(4)));
  rig.view.confirmations.push_back(UpdateAnswer::Yes);
  UpdateDriver driver(rig.core, rig.clock, 1h);  // only a question or the end ends a slice
  rig.core.BeginUpdate();

  // The package is chosen in the dialog: the slice ends with that step.
  EXPECT_EQ(driver.RunSlice(), SliceEnd::kQuestion);
  EXPECT_EQ(rig.view.dialogs.size(), 1u);
  EXPECT_EQ(rig.Sent(cmdBootKey), 0u);
  // Then the question, before anything is erased.
  EXPECT_EQ(driver.RunSlice(), SliceEnd::kQuestion);
  EXPECT_EQ(rig.view.questions.size(), 1u);
  EXPECT_EQ(rig.Sent(cmdBootData), 0u);
  // The rest needs no answer: one slice.
  EXPECT_EQ(driver.RunSlice(), SliceEnd::kRunEnded);
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::Success);
}

TEST(UpdateDriver, ASliceEndsAtOnceWhenAStopIsAskedForAndTheNextEndsTheRun) {
  CoreRig rig(WithServo(DefaultServo()));
  rig.Tick();
  rig.controller.SetExchangeLatency(1ms);
  UpdateDriver driver(rig.core, rig.clock, 1h);
  std::size_t data_at_stop = 0;
  rig.core.SetStopRequest([&] {
    // The stop comes during the tenth data packet.
    if (data_at_stop == 0 && rig.Sent(cmdBootData) >= 10) data_at_stop = rig.Sent(cmdBootData);
    return data_at_stop != 0;
  });
  rig.core.BeginUpdate(Checked(Script(40)));
  EXPECT_EQ(driver.RunSlice(), SliceEnd::kStop);
  EXPECT_TRUE(rig.core.UpdateUnderWay());
  EXPECT_EQ(rig.Sent(cmdBootData), data_at_stop);  // nothing more went out in that slice
  EXPECT_EQ(driver.RunSlice(), SliceEnd::kRunEnded);
  EXPECT_EQ(driver.LastSliceSteps(), 1u);
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::Interrupted);
  EXPECT_EQ(rig.Sent(cmdBootData), data_at_stop);

  // InterruptUpdate between slices: the next slice's one step ends the run.
  rig.core.SetStopRequest({});
  rig.Tick();
  rig.Mark();
  rig.core.BeginUpdate(Checked(Script(4)));
  rig.core.InterruptUpdate();
  EXPECT_EQ(driver.RunSlice(), SliceEnd::kRunEnded);
  EXPECT_EQ(driver.LastSliceSteps(), 1u);
  EXPECT_EQ(rig.core.LastUpdate().exit, UpdateExit::Interrupted);
  EXPECT_EQ(rig.Sent(cmdBootHello), 0u);
  // With no run under way a slice does nothing.
  EXPECT_EQ(driver.RunSlice(), SliceEnd::kRunEnded);
  EXPECT_EQ(driver.LastSliceSteps(), 0u);
}

}  // namespace
}  // namespace servoprog::testing
