// SPDX-License-Identifier: GPL-3.0-or-later
#include "params/param_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace servoprog {
namespace {

// Fills every byte from its own offset, as 0xA5 xor 7 times the offset, keeping the low byte after
// the cast. Offset 0 gives 0xA5, 1 gives 0xA2 and 40 gives 0xBD (280 is 0x118). Neighbouring bytes
// therefore differ, so a byte the editor rewrites stands out from one it leaves alone.
ParamBlock Pattern() {
  ParamBlock b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
  return b;
}

// A full block in one PPM mode, everything else left at the pattern.
ParamBlock BlockWithFlags(std::uint8_t flags) {
  // Starting from the pattern means a test that compares whole blocks sees only the flags byte
  // differ before the editor acts.
  ParamBlock b = Pattern();
  b[field::Flags] = flags;
  return b;
}

// The overload time bytes that come back one less through the editor.
const std::set<int> kTimeBytesOneLess{83,  87,  91,  95,  99,  103, 107, 111, 115, 119, 123,
                                      166, 174, 182, 190, 198, 206, 214, 222, 230, 238, 246};

// Records every change the editor reports.
struct ChangeLog {
  // Registers one observer on the whole editor. The observer is never removed and the lambda keeps
  // this, so a ChangeLog must not be copied or moved. It must also outlive every change the editor
  // reports after it is built. The tests declare it after the editor and stop changing the editor
  // before it goes.
  explicit ChangeLog(ParamEditor& editor) {
    editor.AddObserver([this](Control& c, ControlChange change) {
      // Each entry is the control's name, a colon and the ControlChange's integer value.
      // Expectations such as "lbl2:3" or "ckNB:0" therefore depend on the enum's numbering.
      entries.push_back(std::string(c.Name()) + ":" + std::to_string(static_cast<int>(change)));
      // Only caption changes go here, in the order they happen. The start-up test reads this list
      // to check the order in which the label handlers run.
      if (change == ControlChange::kCaption) captions.push_back(std::string(c.Name()));
    });
  }
  std::vector<std::string> entries;
  std::vector<std::string> captions;
};

// ---- Table and lookup ----------------------------------------------------------

TEST(EditorTable, NamesAreUniqueAndFoundInTableOrder) {
  // Walks the table and checks that the editor built exactly one control per row, in row order.
  // Each control points back at its own row object, not at a copy.
  ParamEditor editor;
  std::set<std::string_view> names;
  ASSERT_EQ(editor.Controls().size(), kEditorControls.size());
  for (std::size_t i = 0; i < kEditorControls.size(); ++i) {
    const ControlRow& row = kEditorControls[i];
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    Control* c = editor.Find(row.name);
    ASSERT_NE(c, nullptr) << row.name;
    EXPECT_EQ(c, editor.Controls()[i]);
    EXPECT_EQ(c->Kind(), row.kind);
    EXPECT_EQ(&c->Row(), &row);
    EXPECT_TRUE(row.page == kFullPage || row.page == kReducedPage) << row.name;
  }
  // Lookup is case-sensitive: this name differs from "rztrAngle" only in case and is not found.
  EXPECT_EQ(editor.Find("rztrangle"), nullptr);
  EXPECT_EQ(editor.Find(""), nullptr);
  // The named accessor and Find reach the same object, so either may be used to drive a control.
  EXPECT_EQ(&editor.rztrAngle(), editor.Find("rztrAngle"));
  EXPECT_EQ(editor.Find("ck1")->Page(), kReducedPage);
}

// Pins the values the controls hold straight after construction, before any handler has run.
TEST(EditorTable, InitialStateIsTheLayoutsSettings) {
  ParamEditor editor;
  EXPECT_EQ(editor.rztrAngle().Position(), 22);
  EXPECT_EQ(editor.rztrNeutral().Min(), -127);
  EXPECT_EQ(editor.rztrDamping().Position(), 50);
  EXPECT_EQ(editor.rztrSensi().Position(), 1);
  EXPECT_FALSE(editor.rztrPPM().Visible());
  EXPECT_FALSE(editor.lbl1().Visible());
  EXPECT_EQ(editor.rztr2().Position(), 60);
  EXPECT_EQ(editor.edtL1PWM().Value(), 60);
  EXPECT_EQ(editor.edtL3Time().Value(), 10.5);
  // The overload boxes start disabled. Ticking ckOLpro enables them, as the check box test below
  // shows.
  EXPECT_FALSE(editor.edtL2Time().Enabled());
  EXPECT_EQ(editor.edtL2PWM().Format(), "0.0 %");
  EXPECT_EQ(editor.edtL2Time().Format(), "0.0 S");
  EXPECT_EQ(editor.cbbLostPPM().ItemIndex(), 0);
  ASSERT_EQ(editor.cbbLostPPM().Items().size(), 3u);
  EXPECT_EQ(editor.cbbLostPPM().Items()[2], "Go Neutral Position");
  EXPECT_EQ(editor.ckOLpro().Caption(), "Over Load Protection");
  // Labels keep their layout text until RunStartupHandlers runs: after start-up this same label
  // reads "Sensitivity: High".
  EXPECT_EQ(editor.lbl5().Caption(), "Sensitivity : ");
  EXPECT_EQ(editor.lbl12().Caption(), "ProPTL:");
}

// ---- Control models ------------------------------------------------------------

TEST(ControlModels, TrackBarClampsAndRunsItsHandlerOnlyOnARealChange) {
  // The log is attached after construction, so only changes made in this test are recorded.
  ParamEditor editor;
  ChangeLog log(editor);
  editor.rztrAngle().SetPosition(22);  // already there
  EXPECT_TRUE(log.entries.empty());
  // 1000 is clamped to the bar's maximum of 255 before the position is compared. The bar's own
  // change comes first and is followed by the caption change its handler makes on lbl2.
  editor.rztrAngle().SetPosition(1000);
  EXPECT_EQ(editor.rztrAngle().Position(), 255);
  EXPECT_EQ(editor.lbl2().Caption(), "Servo Angle: 255");
  // 256 clamps to 255, which equals the current position, so neither the bar nor lbl2 reports
  // anything. That is why the log holds only two entries.
  editor.rztrAngle().SetPosition(256);  // clamps to where it is: nothing happens
  EXPECT_EQ(log.entries, (std::vector<std::string>{"rztrAngle:0", "lbl2:3"}));
  // Negative input clamps to the bar's minimum of 1, not to 0.
  editor.rztrAngle().SetPosition(-5);
  EXPECT_EQ(editor.rztrAngle().Position(), 1);
}

// The tick handler runs both for SetChecked from code and for SetControlByUser, so the overload
// boxes follow the box either way.
TEST(ControlModels, CheckBoxRunsItsHandlerWhoeverChangesTheTick) {
  ParamEditor editor;
  editor.ckOLpro().SetChecked(true);  // by code
  EXPECT_TRUE(editor.edtL3PWM().Enabled());
  ASSERT_EQ(editor.SetControlByUser("ckOLpro", "0"), SetControlResult::kOk);
  EXPECT_FALSE(editor.edtL3PWM().Enabled());
  // The box is already clear here, so SetChecked(false) is not a change and reports nothing.
  ChangeLog log(editor);
  editor.ckOLpro().SetChecked(false);
  EXPECT_TRUE(log.entries.empty());
}

TEST(ControlModels, ObserverMayRemoveItselfWhileCalled) {
  ParamEditor editor;
  int calls = 0;
  // The id is declared before AddObserver and captured by reference. The lambda therefore reads
  // the id that AddObserver returned, not the 0 it held when the lambda was made.
  Control::ObserverId id = 0;
  id = editor.rztrAngle().AddObserver([&](Control& c, ControlChange) {
    ++calls;
    c.RemoveObserver(id);
  });
  editor.rztrAngle().SetPosition(30);
  editor.rztrAngle().SetPosition(40);
  // One call only: removing the observer during its own call takes effect before the second
  // SetPosition.
  EXPECT_EQ(calls, 1);
}

// Value keeps the full double. Rounding to one decimal happens only in DisplayText, and an
// optional separator replaces the point.
TEST(ControlModels, SpinBoxHoldsItsValueExactlyAndFormatsForDisplayOnly) {
  ParamEditor editor;
  editor.edtL1PWM().SetValue(29.0196078431);
  EXPECT_EQ(editor.edtL1PWM().Value(), 29.0196078431);
  EXPECT_EQ(editor.edtL1PWM().DisplayText(), "29.0 %");
  EXPECT_EQ(editor.edtL1PWM().DisplayText(","), "29,0 %");
  // 1.53 is held as is and shown as "1.5 S".
  editor.edtL2Time().SetValue(1.53);
  EXPECT_EQ(editor.edtL2Time().DisplayText(), "1.5 S");
  editor.edtL3PWM().SetValue(0);  // below Min: code may show any stored byte
  EXPECT_EQ(editor.edtL3PWM().Value(), 0);
}

// ---- Start-up ------------------------------------------------------------------

TEST(EditorStartup, HandlersFillTheLabelsInOrder) {
  // RunStartupHandlers runs the handlers that fill the labels, and the caption order shows lbl1 to
  // lbl6 come first, then lbl13 and then lbl12.
  ParamEditor editor;
  ChangeLog log(editor);
  editor.RunStartupHandlers();
  EXPECT_EQ(log.captions,
            (std::vector<std::string>{"lbl1", "lbl2", "lbl3", "lbl4", "lbl5", "lbl6", "lbl13", "lbl12"}));
  EXPECT_EQ(editor.lbl1().Caption(), "PPM Range: 500~2500 us");
  EXPECT_EQ(editor.lbl2().Caption(), "Servo Angle: 22");
  // The PWM bar starts at 100, and 100/255 is 39.2 %. The field table below fits the same rule:
  // 128 gives 50.2 % and 255 gives 100.0 %.
  EXPECT_EQ(editor.lbl3().Caption(), "PWM Power: 39.2 %");
  EXPECT_EQ(editor.lbl4().Caption(), "Damping Factor: 50");
  EXPECT_EQ(editor.lbl5().Caption(), "Sensitivity: High");
  EXPECT_EQ(editor.lbl6().Caption(), "Servo Neutral: 0");
  EXPECT_EQ(editor.lbl13().Caption(), "PWM Power: 39.2 %");
  // rztr2 starts at 60, and this reads 6.0 s. The reduced test below shows a stored 150 read as
  // 15.0 s.
  EXPECT_EQ(editor.lbl12().Caption(), "ProPTL: 6.0 s");
  EXPECT_FALSE(editor.rztrPPM().Visible());
}

// Collecting writes the controls' values over a patterned block. Only the bytes listed below
// should differ from the pattern.
TEST(EditorStartup, UntouchedEditorCollectsItsInitialSettings) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  ParamBlock block = Pattern();
  block[field::Flags] = 0xAA;  // overload, lost-neutral, narrow band, inversion
  ParamBlock expected = block;
  editor.CollectParams(block);

  // These four bytes equal the range-0 upper value 0x3BD0 and lower value 0x0BF6 from the show
  // table, high byte first. Bytes 4 and 5 both get the angle of 22. Byte 6 is 0x80, which the
  // field table maps to a neutral of 0.
  expected[0] = 0x3B, expected[1] = 0xD0, expected[2] = 0x0B, expected[3] = 0xF6;
  expected[4] = expected[5] = 22;
  expected[6] = 0x80;
  // Sensitivity position 1 is collected as 0x20. The field table gives 0 as 0x10, 2 as 0x30 and 3
  // as 0x40.
  expected[12] = 0x20;
  expected[17] = expected[18] = expected[19] = 100;
  // Byte 15 is the PWM value less 20: 100 gives 80 here, and 200 gives 180 in the set-two test.
  expected[15] = 80;
  // Damping 50 is written high byte first at all four damping offsets. The set-two test shows 600
  // written as 0x02 0x58.
  for (std::size_t off : {10, 39, 41, 43}) expected[off] = 0, expected[off + 1] = 50;
  // Soft start, lost-signal, narrow band and overload cleared; inversion
  // cleared with its toggle bit flipped; bytes 53-58 untouched.
  expected[field::Flags] = 0x01;
  EXPECT_EQ(block, expected);
}

// ---- Mode rules ------------------------------------------------------------------

struct ModeCase {
  // Test name passed to the instantiation and used as the suffix of the case name.
  const char* name;
  std::vector<std::pair<const char*, const char*>> user;  // controls set in order
  // Expected tick and enabled state of the narrow-band and SSR boxes after the user steps.
  bool nb, nb_enabled, ssr, ssr_enabled;
  const char* range;
  int angle;
};

class EditorModes : public ::testing::TestWithParam<ModeCase> {};

// Runs start-up so the labels are filled, replays the user steps in order, and then checks the two
// boxes, the range caption and the rescaled angle.
TEST_P(EditorModes, NarrowBandAndSsrExcludeEachOtherAndRescaleTheAngle) {
  const ModeCase& c = GetParam();
  ParamEditor editor;
  editor.RunStartupHandlers();
  for (const auto& [name, value] : c.user) {
    ASSERT_EQ(editor.SetControlByUser(name, value), SetControlResult::kOk) << name << "=" << value;
  }
  EXPECT_EQ(editor.ckNB().Checked(), c.nb);
  EXPECT_EQ(editor.ckNB().Enabled(), c.nb_enabled);
  EXPECT_EQ(editor.ckSSR().Checked(), c.ssr);
  EXPECT_EQ(editor.ckSSR().Enabled(), c.ssr_enabled);
  EXPECT_EQ(editor.lbl1().Caption(), c.range);
  EXPECT_EQ(editor.rztrAngle().Position(), c.angle);
  EXPECT_EQ(editor.lbl2().Caption(), "Servo Angle: " + std::to_string(c.angle));
}

// Narrow band halves the angle and unticking it doubles it, with integer truncation: 255 gives
// 127, which comes back as 254. SSR fits division by 2.47 on entry and multiplication on exit,
// truncated: 22 gives 8, which comes back as 19 (8 times 2.47 is 19.76). Results are then clamped
// to 1..255, so 1 halved stays 1 and 200 times 2.47, which is 494, becomes 255.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorModes,
    ::testing::Values(
        ModeCase{"NarrowBand22", {{"ckNB", "1"}}, true, true, false, false, "PPM Range: 450~1050 us", 11},
        ModeCase{"NarrowBandBack22", {{"ckNB", "1"}, {"ckNB", "0"}}, false, true, false, true,
                 "PPM Range: 500~2500 us", 22},
        ModeCase{"Ssr22", {{"ckSSR", "1"}}, false, false, true, true, "PPM Range: 130~470 us", 8},
        ModeCase{"SsrBack22", {{"ckSSR", "1"}, {"ckSSR", "0"}}, false, true, false, true,
                 "PPM Range: 500~2500 us", 19},
        ModeCase{"NarrowBand255", {{"rztrAngle", "255"}, {"ckNB", "1"}}, true, true, false, false,
                 "PPM Range: 450~1050 us", 127},
        ModeCase{"NarrowBandBack255", {{"rztrAngle", "255"}, {"ckNB", "1"}, {"ckNB", "0"}}, false,
                 true, false, true, "PPM Range: 500~2500 us", 254},
        ModeCase{"NarrowBand1StaysOne", {{"rztrAngle", "1"}, {"ckNB", "1"}}, true, true, false,
                 false, "PPM Range: 450~1050 us", 1},
        ModeCase{"NarrowBandBack1", {{"rztrAngle", "1"}, {"ckNB", "1"}, {"ckNB", "0"}}, false, true,
                 false, true, "PPM Range: 500~2500 us", 2},
        ModeCase{"SsrBack200Clamped", {{"ckSSR", "1"}, {"rztrAngle", "200"}, {"ckSSR", "0"}}, false,
                 true, false, true, "PPM Range: 500~2500 us", 255},
        // The reciprocal of 2.47 as written is a little short: 247 gives 99.
        ModeCase{"Ssr247", {{"rztrAngle", "247"}, {"ckSSR", "1"}}, false, false, true, true,
                 "PPM Range: 130~470 us", 99}),
    [](const auto& info) { return std::string(info.param.name); });

// With SSR ticked, ckNB is disabled. A user set is refused with kDisabled and the box is left
// untouched.
TEST(EditorModes, CheckedDisabledBoxIsUntickedAtOnceAndNothingElseChanges) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  ASSERT_EQ(editor.SetControlByUser("ckSSR", "1"), SetControlResult::kOk);
  EXPECT_EQ(editor.SetControlByUser("ckNB", "1"), SetControlResult::kDisabled);
  ChangeLog log(editor);
  // Setting by code gets past the enabled check, but the handler unticks the box at once. Two ckNB
  // entries appear, one for the tick and one for the untick, and the angle and range caption stay
  // as SSR left them.
  editor.ckNB().SetChecked(true);  // by code, past the disabled state
  EXPECT_FALSE(editor.ckNB().Checked());
  EXPECT_FALSE(editor.ckNB().Enabled());
  EXPECT_EQ(editor.rztrAngle().Position(), 8);
  EXPECT_EQ(editor.lbl1().Caption(), "PPM Range: 130~470 us");
  EXPECT_EQ(log.entries, (std::vector<std::string>{"ckNB:0", "ckNB:0"}));
}

// ---- Show ------------------------------------------------------------------------

struct ShowModeCase {
  // One row per mode: the flags and PpmUpper to show, the expected boxes and range caption, and
  // what collection writes back.
  const char* name;
  std::uint8_t flags;
  std::uint16_t ppm_upper;
  bool nb, ssr;
  // The expected rztrPPM position, or -1 when the case is a special mode and the position is not
  // checked.
  int standard_range;
  const char* range;
  std::uint8_t collected_mode_bits;
  std::uint16_t collected_upper, collected_lower;
};

class EditorShowMode : public ::testing::TestWithParam<ShowModeCase> {};

// Each case is shown over three prior states (no box, narrow band, SSR) to prove that ShowParams
// replaces the mode the user had set rather than merging with it.
TEST_P(EditorShowMode, ShowThenCollect) {
  const ShowModeCase& c = GetParam();
  for (const char* before : {"none", "ckNB", "ckSSR"}) {
    SCOPED_TRACE(before);
    ParamEditor editor;
    editor.RunStartupHandlers();
    if (std::string(before) != "none") {
      ASSERT_EQ(editor.SetControlByUser(before, "1"), SetControlResult::kOk);
    }
    ParamBlock block = BlockWithFlags(c.flags);
    WriteU16(block, field::PpmUpper, c.ppm_upper);
    // ShowParams takes the stored angle as it is: 40 is shown unchanged in every mode, with no
    // narrow-band or SSR rescaling.
    block[field::Angle] = 40;
    editor.ShowParams(block);
    EXPECT_EQ(editor.ckNB().Checked(), c.nb);
    EXPECT_EQ(editor.ckSSR().Checked(), c.ssr);
    // Whichever box the block ticks disables the other one.
    EXPECT_EQ(editor.ckNB().Enabled(), !c.ssr);
    EXPECT_EQ(editor.ckSSR().Enabled(), !c.nb);
    EXPECT_EQ(editor.lbl1().Caption(), c.range);
    EXPECT_EQ(editor.rztrAngle().Position(), 40);
    if (c.standard_range >= 0) {
      EXPECT_EQ(editor.rztrPPM().Position(), c.standard_range);
    }
    EXPECT_FALSE(editor.rztrPPM().Visible());

    editor.CollectParams(block);
    // The mode bits are masked out of the flags byte, so the pattern in the other bits does not
    // affect the check.
    EXPECT_EQ(block[field::Flags] & (FlagNarrowBand | FlagSsr), c.collected_mode_bits);
    EXPECT_EQ(ReadU16(block, field::PpmUpper), c.collected_upper);
    EXPECT_EQ(ReadU16(block, field::PpmLower), c.collected_lower);
    EXPECT_EQ(block[field::Angle], 40);
    EXPECT_EQ(block[field::AngleCopy], 40);
  }
}

// Both bits set shows and collects as narrow band only. For standard ranges, PpmUpper 15007
// decodes to range 0, 15006 and 12281 to range 1, and 12280 to range 2. Collection then writes
// that range's fixed upper and lower values, not the value shown.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorShowMode,
    ::testing::Values(
        ShowModeCase{"NarrowBand", FlagNarrowBand, 0x1234, true, false, -1, "PPM Range: 450~1050 us",
                     FlagNarrowBand, 0x191F, 0x0AC4},
        ShowModeCase{"BothBitsShowNarrowBand", FlagNarrowBand | FlagSsr, 0x1234, true, false, -1,
                     "PPM Range: 450~1050 us", FlagNarrowBand, 0x191F, 0x0AC4},
        ShowModeCase{"Ssr", FlagSsr, 0x1234, false, true, -1, "PPM Range: 130~470 us", FlagSsr,
                     0x0B3E, 0x031C},
        ShowModeCase{"Range0", 0, 15007, false, false, 0, "PPM Range: 500~2500 us", 0, 0x3BD0, 0x0BF6},
        ShowModeCase{"Range1High", 0, 15006, false, false, 1, "PPM Range: 900~2100 us", 0, 0x323E,
                     0x1588},
        ShowModeCase{"Range1Low", 0, 12281, false, false, 1, "PPM Range: 900~2100 us", 0, 0x323E,
                     0x1588},
        ShowModeCase{"Range2", 0, 12280, false, false, 2, "PPM Range: 1100~1900 us", 0, 0x2D75,
                     0x1A51}),
    [](const auto& info) { return std::string(info.param.name); });

// A block in range 1 (12862 lies between 12281 and 15006) is shown, then an SSR block. The SSR
// block leaves rztrPPM at 1, so unticking SSR brings back the range-1 caption.
TEST(EditorShow, SpecialModesKeepTheStandardRangeLastDecoded) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  ParamBlock block = BlockWithFlags(0);
  WriteU16(block, field::PpmUpper, 12862);  // range 1
  editor.ShowParams(block);
  block[field::Flags] = FlagSsr;
  editor.ShowParams(block);
  EXPECT_EQ(editor.rztrPPM().Position(), 1);
  ASSERT_EQ(editor.SetControlByUser("ckSSR", "0"), SetControlResult::kOk);
  EXPECT_EQ(editor.lbl1().Caption(), "PPM Range: 900~2100 us");
}

// One stored byte at one offset, the bar and position it should show, its label text, and the byte
// collection writes back.
struct FieldCase {
  const char* name;
  std::size_t offset;
  std::uint8_t stored;
  const char* control;
  int shown;
  const char* label;  // nullptr: no label to check
  std::uint8_t collected;
};

class EditorShowField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(EditorShowField, ShowsClampedAndCollects) {
  const FieldCase& c = GetParam();
  ParamEditor editor;
  editor.RunStartupHandlers();
  ParamBlock block = BlockWithFlags(0);
  block[c.offset] = c.stored;
  editor.ShowParams(block);
  const Control* control = editor.Find(c.control);
  ASSERT_NE(control, nullptr);
  // Every case names a track bar, which makes the downcast valid.
  const auto& bar = static_cast<const TrackBar&>(*control);
  EXPECT_EQ(bar.Position(), c.shown);
  // Picks the label tied to the offset. The PWM cases use lbl3.
  const std::string label_name = c.offset == field::Angle       ? "lbl2"
                                 : c.offset == field::Neutral   ? "lbl6"
                                 : c.offset == field::Sensitivity ? "lbl5"
                                                                 : "lbl3";
  if (c.label) {
    EXPECT_EQ(static_cast<const Label*>(editor.Find(label_name))->Caption(), c.label);
  }
  editor.CollectParams(block);
  EXPECT_EQ(block[c.offset], c.collected);
}

// Out-of-range bytes are clamped on show, and the clamped value is collected. An angle of 0 comes
// back as 1, and a neutral of 0x00 shows -127 and comes back as 0x01, since neutral is the byte
// less 128. The sensitivity cases fit the high nibble less one, clamped to 0..3, so 0x05 comes
// back as 0x10 and 0x50 as 0x40. PWM below 100 shows the bar's minimum of 100.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorShowField,
    ::testing::Values(
        FieldCase{"AngleZeroShowsOne", field::Angle, 0, "rztrAngle", 1, "Servo Angle: 1", 1},
        FieldCase{"NeutralZeroShowsMinus127", field::Neutral, 0x00, "rztrNeutral", -127,
                  "Servo Neutral: -127", 0x01},
        FieldCase{"NeutralMinus5", field::Neutral, 0x7B, "rztrNeutral", -5, "Servo Neutral: -5", 0x7B},
        FieldCase{"Neutral0", field::Neutral, 0x80, "rztrNeutral", 0, "Servo Neutral: 0", 0x80},
        FieldCase{"Neutral127", field::Neutral, 0xFF, "rztrNeutral", 127, "Servo Neutral: 127", 0xFF},
        FieldCase{"Sensitivity05", field::Sensitivity, 0x05, "rztrSensi", 0, "Sensitivity: Ultra High",
                  0x10},
        FieldCase{"Sensitivity50", field::Sensitivity, 0x50, "rztrSensi", 3, "Sensitivity: Low", 0x40},
        FieldCase{"Sensitivity30", field::Sensitivity, 0x30, "rztrSensi", 2, "Sensitivity: Midium",
                  0x30},
        FieldCase{"PwmBelow100", field::Pwm1, 20, "rztrPWM", 100, "PWM Power: 39.2 %", 100},
        FieldCase{"Pwm128", field::Pwm1, 128, "rztrPWM", 128, "PWM Power: 50.2 %", 128},
        FieldCase{"Pwm255", field::Pwm1, 255, "rztrPWM", 255, "PWM Power: 100.0 %", 255}),
    [](const auto& info) { return std::string(info.param.name); });

// With the set-two bit in Flags2, the bars show Pwm2 and Damping2 rather than the first set.
// Damping2 is 0x1234 (4660), which clamps to 600.
TEST(EditorShow, SetTwoIsShownWhenFlags2SaysSoAndAllSetsAreCollected) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  ParamBlock block = BlockWithFlags(0);
  block[field::Flags2] = Flags2ShowSet2 | 0x81;
  block[field::Pwm1] = 110, block[field::Pwm2] = 200;
  WriteU16(block, field::Damping1, 70);
  WriteU16(block, field::Damping2, 0x1234);  // above 600
  editor.ShowParams(block);
  EXPECT_EQ(editor.rztrPWM().Position(), 200);
  EXPECT_EQ(editor.rztrDamping().Position(), 600);
  EXPECT_EQ(editor.lbl4().Caption(), "Damping Factor: 600");
  editor.CollectParams(block);
  // One bar value is collected into every set: 600 goes to all four damping offsets and 200 to
  // bytes 17 to 19. Byte 15 gets 200 less 20.
  for (std::size_t off : {10, 39, 41, 43}) {
    EXPECT_EQ(block[off], 0x02) << off;
    EXPECT_EQ(block[off + 1], 0x58) << off;
  }
  EXPECT_EQ(block[18], 200);
  EXPECT_EQ(block[19], 200);
  EXPECT_EQ(block[17], 200);
  EXPECT_EQ(block[15], 180);
  // Collection leaves Flags2 as it was in the block.
  EXPECT_EQ(block[field::Flags2], Flags2ShowSet2 | 0x81);

  // With Flags2 cleared, the first set is shown. Collection wrote 200 into every PWM byte, so the
  // bar still reads 200.
  block[field::Flags2] = 0;
  editor.ShowParams(block);
  EXPECT_EQ(editor.rztrPWM().Position(), 200);
}

// Runs without RunStartupHandlers: show and collect do not need the labels filled first. The value
// 0x20 has no entry of its own; it shows as index 0 and is collected as 0x00.
TEST(EditorShow, LostSignalEntries) {
  struct Case {
    std::uint8_t bits;
    int index;
    std::uint8_t collected;
  };
  for (const Case& c : {Case{0x00, 0, 0x00}, Case{0x20, 0, 0x00}, Case{0x40, 1, 0x40},
                        Case{0x60, 2, 0x60}}) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    ParamEditor editor;
    ParamBlock block = BlockWithFlags(c.bits | FlagSoftStart);
    editor.ShowParams(block);
    EXPECT_EQ(editor.cbbLostPPM().ItemIndex(), c.index);
    EXPECT_TRUE(editor.ckSoftStart().Checked());
    editor.CollectParams(block);
    EXPECT_EQ(block[field::Flags] & 0x60, c.collected);
    EXPECT_TRUE(block[field::Flags] & FlagSoftStart);
  }
}

// In these cases, bit 1 of the flags follows the inversion box and bit 0 flips whenever bit 1
// changes. From 0x01, ticking gives 0x02, while from 0x02 ticking leaves it at 0x02. Full and
// reduced collection give the same result from the same starting block.
TEST(EditorShow, InversionPairFollowsTheBlockCollectedInto) {
  struct Case {
    bool chosen;
    std::uint8_t bits_before, bits_after;
  };
  for (const Case& c : {Case{true, 0x00, 0x03}, Case{false, 0x03, 0x00}, Case{true, 0x02, 0x02},
                        Case{false, 0x01, 0x01}, Case{true, 0x01, 0x02}}) {
    SCOPED_TRACE(static_cast<int>(c.bits_before));
    ParamEditor editor;
    editor.ckInv().SetChecked(c.chosen);
    editor.ck1().SetChecked(c.chosen);
    ParamBlock full = BlockWithFlags(c.bits_before);
    ParamBlock reduced = full;
    editor.CollectParams(full);
    editor.CollectReducedParams(reduced);
    EXPECT_EQ(full[field::Flags] & 0x03, c.bits_after);
    EXPECT_EQ(reduced[field::Flags] & 0x03, c.bits_after);
  }
}

// ---- Overload --------------------------------------------------------------------

TEST(EditorOverload, ShownFromTheBlockOnlyWhenOn) {
  // Bytes 53, 55 and 57 are the three overload powers and bytes 54, 56 and 58 their times. Showing
  // with overload on ticks ckOLpro, which enables the boxes.
  ParamEditor editor;
  ParamBlock block = BlockWithFlags(FlagOverload);
  block[53] = 153, block[54] = 15, block[55] = 74, block[56] = 83, block[57] = 255, block[58] = 0;
  editor.ShowParams(block);
  EXPECT_TRUE(editor.ckOLpro().Checked());
  EXPECT_TRUE(editor.edtL1Time().Enabled());
  EXPECT_EQ(editor.edtL1PWM().Value(), OverloadPwmToPercent(153));
  EXPECT_EQ(editor.edtL2PWM().Value(), OverloadPwmToPercent(74));
  EXPECT_EQ(editor.edtL2PWM().DisplayText(), "29.0 %");
  // Time is the byte times 0.102: 15 gives 1.53, shown as "1.5 S".
  EXPECT_EQ(editor.edtL1Time().Value(), 15 * 0.102);
  EXPECT_EQ(editor.edtL1Time().DisplayText(), "1.5 S");

  // A block with overload off disables the boxes and keeps their values.
  ParamBlock off = BlockWithFlags(0);
  editor.ShowParams(off);
  EXPECT_FALSE(editor.ckOLpro().Checked());
  EXPECT_FALSE(editor.edtL3PWM().Enabled());
  // 100 is the value byte 57's 255 was shown as by the first ShowParams.
  EXPECT_EQ(editor.edtL3PWM().Value(), 100);
}

// Turning overload off only disables the boxes, which keep the shown values. Collection then
// clears the overload bit and leaves bytes 53 to 58 of the target block as they were, whatever the
// boxes hold.
TEST(EditorOverload, OffKeepsBytes53To58OfTheBlockCollectedInto) {
  ParamEditor editor;
  ParamBlock shown = BlockWithFlags(FlagOverload);
  editor.ShowParams(shown);
  ASSERT_EQ(editor.SetControlByUser("ckOLpro", "0"), SetControlResult::kOk);
  EXPECT_FALSE(editor.edtL1PWM().Enabled());
  EXPECT_EQ(editor.edtL1PWM().Value(), OverloadPwmToPercent(shown[53]));

  ParamBlock target = Pattern();
  target[field::Flags] = 0xFF;
  const ParamBlock before = target;
  editor.CollectParams(target);
  EXPECT_FALSE(target[field::Flags] & FlagOverload);
  for (std::size_t off = 53; off <= 58; ++off) EXPECT_EQ(target[off], before[off]) << off;
}

// Ticking ckOLpro first enables the boxes, so each user set succeeds. The times fit division by
// 0.102 with truncation: 1.5 gives 14 (14.7), 10.5 gives 102 (102.9) and 0.1 gives 0 (0.98).
TEST(EditorOverload, UserValuesAreCollectedByTheBlocksConversions) {
  ParamEditor editor;
  ASSERT_EQ(editor.SetControlByUser("ckOLpro", "1"), SetControlResult::kOk);
  for (auto [name, value] : {std::pair{"edtL1PWM", "60"}, {"edtL1Time", "1.5"}, {"edtL2PWM", "34.9"},
                             {"edtL2Time", "10.5"}, {"edtL3PWM", "29"}, {"edtL3Time", "0.1"}}) {
    ASSERT_EQ(editor.SetControlByUser(name, value), SetControlResult::kOk) << name;
  }
  ParamBlock block = Pattern();
  editor.CollectParams(block);
  EXPECT_TRUE(block[field::Flags] & FlagOverload);
  EXPECT_EQ(block[53], 153);
  EXPECT_EQ(block[54], 14);
  EXPECT_EQ(block[55], 89);
  EXPECT_EQ(block[56], 102);
  EXPECT_EQ(block[57], 73);
  EXPECT_EQ(block[58], 0);
}

// ---- Round trip ------------------------------------------------------------------

// A block shown and collected comes back byte for byte once it is in the
// editor's own form, apart from the overload times that lose a count.
TEST(EditorRoundTrip, ShowThenCollectGivesTheBlockBack) {
  // A fixed seed makes every run check the same 300 blocks.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 300; ++i) {
    ParamBlock raw;
    for (auto& b : raw) b = static_cast<std::uint8_t>(byte(rng));
    // Odd blocks have overload on, so the overload bytes go through their conversions half the
    // time.
    if (i % 2) raw[field::Flags] |= FlagOverload;
    // Bring it into the editor's form: show and collect once.
    ParamEditor first;
    first.ShowParams(raw);
    ParamBlock canonical = raw;
    first.CollectParams(canonical);

    ParamEditor editor;
    editor.RunStartupHandlers();
    editor.ShowParams(canonical);
    ParamBlock again = canonical;
    editor.CollectParams(again);
    for (std::size_t off = 0; off < kParamBlockSize; ++off) {
      const bool time = off == 54 || off == 56 || off == 58;
      const bool on = canonical[field::Flags] & FlagOverload;
      // Time bytes lose a count only when overload is on, since with it off collection leaves
      // bytes 53 to 58 alone.
      if (time && on && kTimeBytesOneLess.count(canonical[off])) {
        EXPECT_EQ(again[off], canonical[off] - 1) << "block " << i << " offset " << off;
      } else {
        EXPECT_EQ(again[off], canonical[off]) << "block " << i << " offset " << off;
      }
    }
  }
}

// Every value 0..255 goes into all six overload bytes at once. Power bytes survive exactly, and
// time bytes lose one count for the listed values.
TEST(EditorRoundTrip, EveryOverloadByteThroughTheEditor) {
  for (int v = 0; v <= 255; ++v) {
    ParamEditor editor;
    ParamBlock block = BlockWithFlags(FlagOverload);
    for (std::size_t off = 53; off <= 58; ++off) block[off] = static_cast<std::uint8_t>(v);
    editor.ShowParams(block);
    editor.CollectParams(block);
    const int time = kTimeBytesOneLess.count(v) ? v - 1 : v;
    EXPECT_EQ(block[53], v);
    EXPECT_EQ(block[55], v);
    EXPECT_EQ(block[57], v);
    EXPECT_EQ(block[54], time) << v;
    EXPECT_EQ(block[56], time) << v;
    EXPECT_EQ(block[58], time) << v;
  }
}

// ---- Reduced editor --------------------------------------------------------------

TEST(ReducedEditor, ShowsAndCollectsItsThreeFieldsOnly) {
  // Attaching the log after start-up means it records only changes made by the reduced show.
  ParamEditor editor;
  editor.RunStartupHandlers();
  ChangeLog log(editor);
  ParamBlock block = BlockWithFlags(FlagInvert);
  // 50 is below rztr3's minimum of 100, so the bar shows 100 and lbl13 reads 39.2 %.
  block[field::Pwm1] = 50;  // below the bar's 100
  block[field::OlTime1] = 150;
  editor.ShowReducedParams(block);
  EXPECT_TRUE(editor.ck1().Checked());
  EXPECT_EQ(editor.rztr3().Position(), 100);
  EXPECT_EQ(editor.lbl12().Caption(), "ProPTL: 15.0 s");
  EXPECT_EQ(editor.lbl13().Caption(), "PWM Power: 39.2 %");
  // The full page is left alone.
  for (const std::string& e : log.entries) {
    // Each entry's name is the text before the colon. Every control that reported a change belongs
    // to the reduced page.
    EXPECT_EQ(editor.Find(e.substr(0, e.find(':')))->Page(), kReducedPage) << e;
  }

  ASSERT_EQ(editor.SetControlByUser("ck1", "0"), SetControlResult::kOk);
  ASSERT_EQ(editor.SetControlByUser("rztr3", "255"), SetControlResult::kOk);
  EXPECT_EQ(editor.lbl13().Caption(), "PWM Power: 100.0 %");
  ParamBlock collected = block;
  editor.CollectReducedParams(collected);
  ParamBlock expected = block;
  // Unticking ck1 clears the inversion bit and flips its toggle bit. Every other byte, including
  // the other PWM bytes and byte 15, stays as the block had it.
  expected[field::Flags] = FlagInvertToggle;
  expected[field::Pwm1] = 255;
  EXPECT_EQ(collected, expected);
}

// ---- Locale and front ends ---------------------------------------------------------

TEST(EditorLocale, OneDecimalLabelsUseTheSeparatorGivenAndTheDumpAPoint) {
  // The constructor argument is the decimal separator used by one-decimal captions.
  ParamEditor editor(",");
  editor.RunStartupHandlers();
  EXPECT_EQ(editor.lbl3().Caption(), "PWM Power: 39,2 %");
  EXPECT_EQ(editor.lbl12().Caption(), "ProPTL: 6,0 s");
  editor.rztr3().SetPosition(128);
  EXPECT_EQ(editor.lbl13().Caption(), "PWM Power: 50,2 %");
  // Dump reports these captions with a point whatever separator the editor was given, so dumped
  // text does not depend on the locale.
  for (const ControlState& s : editor.Dump()) {
    if (s.name == "lbl3") {
      EXPECT_EQ(std::get<std::string>(s.value), "PWM Power: 39.2 %");
    }
    if (s.name == "lbl12") {
      EXPECT_EQ(std::get<std::string>(s.value), "ProPTL: 6.0 s");
    }
  }
}

struct SetCase {
  const char* name;
  const char* control;
  const char* text;
  SetControlResult result;
};

class EditorSetByUser : public ::testing::TestWithParam<SetCase> {};

// Each case starts from a fresh editor after start-up, so no earlier case changes the enabled or
// visible states.
TEST_P(EditorSetByUser, Outcome) {
  const SetCase& c = GetParam();
  ParamEditor editor;
  editor.RunStartupHandlers();
  EXPECT_EQ(editor.SetControlByUser(c.control, c.text), c.result);
}

// Track bars accept plain decimal integers with an optional sign. Values out of range are clamped
// rather than refused, while fractions, trailing text, "inf" and hex are refused. Check boxes take
// only "0" or "1", and lists take an index within their items. A bad value is reported before the
// disabled state. Readable names match case-sensitively and get the same hidden and disabled
// answers as ids.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorSetByUser,
    ::testing::Values(SetCase{"TrackBar", "rztrAngle", "30", SetControlResult::kOk},
                      SetCase{"TrackBarOutOfRangeClamps", "rztrAngle", "100000000000", SetControlResult::kOk},
                      SetCase{"TrackBarPlus", "rztrNeutral", "+5", SetControlResult::kOk},
                      SetCase{"TrackBarFraction", "rztrAngle", "22.5", SetControlResult::kBadValue},
                      SetCase{"TrackBarText", "rztrAngle", "abc", SetControlResult::kBadValue},
                      SetCase{"TrackBarEmpty", "rztrAngle", "", SetControlResult::kBadValue},
                      SetCase{"TrackBarTrailing", "rztrAngle", "30x", SetControlResult::kBadValue},
                      SetCase{"TrackBarInfinite", "rztrAngle", "inf", SetControlResult::kBadValue},
                      SetCase{"TrackBarHex", "rztrAngle", "0x10", SetControlResult::kBadValue},
                      SetCase{"Unknown", "rztrAngel", "30", SetControlResult::kUnknownControl},
                      SetCase{"CheckBoxTwo", "ckInv", "2", SetControlResult::kBadValue},
                      SetCase{"CheckBoxTrueWord", "ckInv", "true", SetControlResult::kBadValue},
                      SetCase{"CheckBox", "ckInv", "1", SetControlResult::kOk},
                      SetCase{"ListIndex", "cbbLostPPM", "2", SetControlResult::kOk},
                      SetCase{"ListPastEnd", "cbbLostPPM", "3", SetControlResult::kBadValue},
                      SetCase{"ListNegative", "cbbLostPPM", "-1", SetControlResult::kBadValue},
                      SetCase{"Label", "lbl2", "x", SetControlResult::kReadOnly},
                      SetCase{"HiddenRange", "rztrPPM", "1", SetControlResult::kHidden},
                      SetCase{"DisabledSpinBox", "edtL1PWM", "50", SetControlResult::kDisabled},
                      SetCase{"DisabledSpinBoxBadValue", "edtL1PWM", "fifty", SetControlResult::kBadValue},
                      SetCase{"ReadableName", "angle", "30", SetControlResult::kOk},
                      SetCase{"ReadableCheckBox", "narrow-band", "1", SetControlResult::kOk},
                      SetCase{"ReadableList", "lost-ppm", "2", SetControlResult::kOk},
                      SetCase{"ReadableMistyped", "angel", "30", SetControlResult::kUnknownControl},
                      SetCase{"ReadableHidden", "ppm-range", "1", SetControlResult::kHidden},
                      SetCase{"ReadableDisabled", "level1-power", "50", SetControlResult::kDisabled},
                      SetCase{"ReadableCaseMatters", "Angle", "30", SetControlResult::kUnknownControl}),
    [](const auto& info) { return std::string(info.param.name); });

// Each control that holds a value has one readable name, found both ways, and
// no name is another control's id.
TEST(ControlNames, ReadableNamesAndIdsRoundTrip) {
  std::set<std::string_view> seen;
  for (const ControlName& n : kControlNames) {
    // Casting the id to an index requires ControlId values to equal table positions.
    const ControlRow& row = kEditorControls[static_cast<std::size_t>(n.id)];
    EXPECT_TRUE(seen.insert(n.name).second) << n.name;
    // A readable name must never also be a control id, or a name could reach two controls.
    EXPECT_EQ(FindControlRow(n.name), nullptr) << n.name << " is also a control id";
    ASSERT_NE(FindControlByName(n.name), nullptr) << n.name;
    EXPECT_EQ(FindControlByName(n.name)->id, n.id) << n.name;
    // FindControlByName accepts ids as well as readable names, and both lead to the same row.
    EXPECT_EQ(FindControlByName(row.name), &row) << row.name;
    EXPECT_EQ(ReadableName(n.id), n.name);
  }
  // A label keeps its id, and is not a control a person sets by name.
  EXPECT_EQ(ReadableName(ControlId::lbl2), "lbl2");
  // Labels have no readable name, so ReadableName falls back to the id, and FindControlByName
  // refuses the id.
  EXPECT_EQ(FindControlByName("lbl2"), nullptr);
}

// By name or by id, a control moves the same way, its handlers included.
TEST(ControlNames, BothNamesMoveTheSameControl) {
  // For each named control, the same value is set by readable name on one editor and by id on
  // another. Then every control's value is compared, so side effects of the handlers must match
  // too.
  for (const ControlName& n : kControlNames) {
    const ControlRow& row = kEditorControls[static_cast<std::size_t>(n.id)];
    // A value each kind accepts: a tick for check boxes, index 2 for lists, and 100 elsewhere,
    // clamped where a control's range is smaller.
    const std::string value = row.kind == ControlKind::kCheckBox ? "1" : row.kind == ControlKind::kComboBox ? "2" : "100";
    ParamEditor by_name;
    ParamEditor by_id;
    for (ParamEditor* e : {&by_name, &by_id}) {
      e->RunStartupHandlers();
      // Ticking overload first enables the spin boxes, so their sets are not refused as disabled.
      ASSERT_EQ(e->SetControlByUser("ckOLpro", "1"), SetControlResult::kOk);
    }
    const SetControlResult a = by_name.SetControlByUser(n.name, value);
    EXPECT_EQ(a, by_id.SetControlByUser(row.name, value)) << n.name;
    const auto dump_a = by_name.Dump();
    const auto dump_b = by_id.Dump();
    // Dump lists controls in table order, so entries at the same index describe the same control
    // in both editors.
    for (std::size_t i = 0; i < dump_a.size(); ++i) EXPECT_EQ(dump_a[i].value, dump_b[i].value) << n.name;
  }
}

TEST(EditorSetByUser, ValuesReachTheModelsAsTheWindowWouldHoldThem) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  ASSERT_EQ(editor.SetControlByUser("rztrAngle", "100000000000"), SetControlResult::kOk);
  EXPECT_EQ(editor.rztrAngle().Position(), 255);
  ASSERT_EQ(editor.SetControlByUser("rztrNeutral", "-500"), SetControlResult::kOk);
  EXPECT_EQ(editor.lbl6().Caption(), "Servo Neutral: -127");
  ASSERT_EQ(editor.SetControlByUser("rztrSensi", "2"), SetControlResult::kOk);
  EXPECT_EQ(editor.lbl5().Caption(), "Sensitivity: Midium");
  ASSERT_EQ(editor.SetControlByUser("ckOLpro", "1"), SetControlResult::kOk);
  ASSERT_EQ(editor.SetControlByUser("edtL1PWM", "45.67"), SetControlResult::kOk);
  EXPECT_EQ(editor.edtL1PWM().Value(), 45.67);
  ASSERT_EQ(editor.SetControlByUser("edtL1PWM", "150"), SetControlResult::kOk);
  EXPECT_EQ(editor.edtL1PWM().Value(), 100);
  ASSERT_EQ(editor.SetControlByUser("edtL1Time", "-1"), SetControlResult::kOk);
  EXPECT_EQ(editor.edtL1Time().Value(), 0);
  ASSERT_EQ(editor.SetControlByUser("cbbLostPPM", "1"), SetControlResult::kOk);
  EXPECT_EQ(editor.cbbLostPPM().ItemIndex(), 1);
}

// Dump has one entry per table row, in row order, and the type each value holds depends on its
// control kind.
TEST(EditorDump, EveryControlWithItsValueKindAndEnabledState) {
  ParamEditor editor;
  editor.RunStartupHandlers();
  const std::vector<ControlState> dump = editor.Dump();
  ASSERT_EQ(dump.size(), kEditorControls.size());
  for (std::size_t i = 0; i < dump.size(); ++i) {
    const ControlState& s = dump[i];
    EXPECT_EQ(s.name, kEditorControls[i].name);
    switch (s.kind) {
      case ControlKind::kTrackBar:
      case ControlKind::kComboBox:
        EXPECT_TRUE(std::holds_alternative<int>(s.value)) << s.name;
        break;
      case ControlKind::kCheckBox:
        EXPECT_TRUE(std::holds_alternative<bool>(s.value)) << s.name;
        break;
      case ControlKind::kSpinBox:
        EXPECT_TRUE(std::holds_alternative<double>(s.value)) << s.name;
        // After start-up, overload is off, so every spin box is dumped as disabled.
        EXPECT_FALSE(s.enabled) << s.name;
        break;
      case ControlKind::kLabel:
        EXPECT_TRUE(std::holds_alternative<std::string>(s.value)) << s.name;
        break;
    }
  }
  // Entries 0 and 1 are rztrAngle and lbl2, the first two table rows.
  EXPECT_EQ(std::get<int>(dump[0].value), 22);
  EXPECT_EQ(std::get<std::string>(dump[1].value), "Servo Angle: 22");
  // ControlId indexes the dump because ids equal table positions, and rztrPPM stays hidden after
  // start-up.
  EXPECT_FALSE(dump[static_cast<std::size_t>(ControlId::rztrPPM)].visible);
}

}  // namespace
}  // namespace servoprog
