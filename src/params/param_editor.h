// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter editor: the controls of the full page (cxtbsht1) and the
// reduced page (cxtbsht4) as plain models, the rules that tie them together,
// and the four operations that carry values between a ParamBlock and the
// controls. The GUI mirrors these models into widgets; the CLI's `set` moves
// them; the poll, Read, Write, Open and Save call the four operations.
//
// kEditorControls is the one table of the controls (name, kind, page, range,
// initial state, caption or items, handler); the editor, the GUI pages, the
// CLI and the tests all read it. See docs/editor.md.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "params/editor_controls.h"
#include "params/param_block.h"
#include "params/editor_page.h"

namespace servoprog {

inline constexpr PageSlot kFullPage = PageSlot::kFull;
inline constexpr PageSlot kReducedPage = PageSlot::kReduced;

// Every control of both pages, in table order: the one list of their ids,
// from which the enum, the ids' names and the editor's typed accessors are made.
#define SERVOPROG_EDITOR_CONTROLS(X)                                       \
  /* Full editor, cxtbsht1. */                                             \
  X(rztrAngle) X(lbl2)                                                     \
  X(rztrNeutral) X(lbl6)                                                   \
  X(rztrDamping) X(lbl4)                                                   \
  X(rztrPWM) X(lbl3)                                                       \
  X(rztrSensi) X(lbl5)                                                     \
  X(rztrPPM) X(lbl1)                                                       \
  X(ckSoftStart) X(ckInv) X(ckNB) X(ckSSR) X(ckOLpro)                      \
  X(lbl8) X(edtL1PWM) X(edtL1Time)                                         \
  X(lbl9) X(edtL2PWM) X(edtL2Time)                                         \
  X(lbl10) X(edtL3PWM) X(edtL3Time)                                        \
  X(lbl7) X(cbbLostPPM)                                                    \
  /* Reduced editor, cxtbsht4. */                                          \
  X(ck1)                                                                   \
  X(rztr3) X(lbl13)                                                        \
  X(rztr2) X(lbl12)

enum class ControlId : std::size_t {
#define SERVOPROG_CONTROL_ID(n) n,
  SERVOPROG_EDITOR_CONTROLS(SERVOPROG_CONTROL_ID)
#undef SERVOPROG_CONTROL_ID
};
inline constexpr std::array kControlIdNames = {
#define SERVOPROG_CONTROL_NAME(n) std::string_view(#n),
    SERVOPROG_EDITOR_CONTROLS(SERVOPROG_CONTROL_NAME)
#undef SERVOPROG_CONTROL_NAME
};
inline constexpr std::size_t kEditorControlCount = kControlIdNames.size();
// A control's id as text: "rztrAngle".
constexpr std::string_view ControlIdName(ControlId id) { return kControlIdNames[static_cast<std::size_t>(id)]; }

// The editor's handlers, by the names of the window's event handlers.
enum class EditorHandler {
  kNone,
  rztrAngleChange, rztrNeutralChange, rztrDampingChange, rztrPWMChange,
  rztrSensiChange, rztrPPMChange, rztr3Change, rztr2Change,
  ckOLproClick, ckNBClick, ckSSRClick,
};

struct ControlRow {
  ControlId id;
  std::string_view name;
  ControlKind kind;
  PageSlot page;
  double min;        // track bar, spin box
  double max;        // track bar, spin box
  double increment;  // spin box
  double initial;    // position, tick (0/1), item index or value
  // Caption (label, check box) or display format (spin box: "0.0 %").
  std::string_view text;
  std::span<const std::string_view> items;  // drop-down list
  bool enabled;
  bool visible;
  EditorHandler handler;  // change handler (track bar) or click handler (check box)
};

namespace editor_table {
constexpr ControlRow TrackBarRow(ControlId id, PageSlot page, int min, int max, int position,
                                  EditorHandler handler, bool visible = true) {
  return {id, ControlIdName(id), ControlKind::kTrackBar, page, double(min), double(max), 1, double(position),
          {}, {}, true, visible, handler};
}
constexpr ControlRow LabelRow(ControlId id, PageSlot page, std::string_view caption, bool visible = true) {
  return {id, ControlIdName(id), ControlKind::kLabel, page, 0, 0, 0, 0, caption, {}, true, visible,
          EditorHandler::kNone};
}
constexpr ControlRow CheckBoxRow(ControlId id, PageSlot page, std::string_view caption,
                                  EditorHandler handler = EditorHandler::kNone) {
  return {id, ControlIdName(id), ControlKind::kCheckBox, page, 0, 1, 0, 0, caption, {}, true, true, handler};
}
constexpr ControlRow SpinBoxRow(ControlId id, double min, double max, double increment,
                                 std::string_view format, double value) {
  // The overload boxes start disabled; ckOLproClick enables them.
  return {id, ControlIdName(id), ControlKind::kSpinBox, kFullPage, min, max, increment, value, format, {},
          false, true, EditorHandler::kNone};
}
constexpr ControlRow ComboBoxRow(ControlId id, PageSlot page, std::span<const std::string_view> items,
                                  int index) {
  return {id, ControlIdName(id), ControlKind::kComboBox, page, 0, double(items.size()) - 1, 0, double(index),
          {}, items, true, true, EditorHandler::kNone};
}
}  // namespace editor_table

inline constexpr std::string_view kPwmFormat = "0.0 %";
inline constexpr std::string_view kTimeFormat = "0.0 S";

inline constexpr std::array<ControlRow, kEditorControlCount> kEditorControls = [] {
  using namespace editor_table;
  using C = ControlId;
  using H = EditorHandler;
  const auto F = kFullPage;
  const auto R = kReducedPage;
  return std::array<ControlRow, kEditorControlCount>{{
      TrackBarRow(C::rztrAngle, F, 1, 255, 22, H::rztrAngleChange),
      LabelRow(C::lbl2, F, "Servo Angle:"),
      TrackBarRow(C::rztrNeutral, F, -127, 127, 0, H::rztrNeutralChange),
      LabelRow(C::lbl6, F, "Servo Neutral:"),
      TrackBarRow(C::rztrDamping, F, 50, 600, 50, H::rztrDampingChange),
      LabelRow(C::lbl4, F, "Damping Factor: "),
      TrackBarRow(C::rztrPWM, F, 100, 255, 100, H::rztrPWMChange),
      LabelRow(C::lbl3, F, "PWM Power:"),
      TrackBarRow(C::rztrSensi, F, 0, 3, 1, H::rztrSensiChange),
      LabelRow(C::lbl5, F, "Sensitivity : "),
      // The standard PPM range: never shown, changed only by showing a block.
      TrackBarRow(C::rztrPPM, F, 0, 2, 0, H::rztrPPMChange, /*visible=*/false),
      LabelRow(C::lbl1, F, "PPM Range:", /*visible=*/false),
      CheckBoxRow(C::ckSoftStart, F, "Soft Start"),
      CheckBoxRow(C::ckInv, F, "Inversion"),
      CheckBoxRow(C::ckNB, F, "Narrow Band", H::ckNBClick),
      CheckBoxRow(C::ckSSR, F, "SANWA SSR", H::ckSSRClick),
      CheckBoxRow(C::ckOLpro, F, "Over Load Protection", H::ckOLproClick),
      LabelRow(C::lbl8, F, "Level 1: "),
      SpinBoxRow(C::edtL1PWM, 29, 100, 0.1, kPwmFormat, 60),
      SpinBoxRow(C::edtL1Time, 0, 10.5, 0.2, kTimeFormat, 1.5),
      LabelRow(C::lbl9, F, "Level 2: "),
      SpinBoxRow(C::edtL2PWM, 29, 100, 0.1, kPwmFormat, 40),
      SpinBoxRow(C::edtL2Time, 0, 10.5, 0.2, kTimeFormat, 5),
      LabelRow(C::lbl10, F, "Level 3: "),
      SpinBoxRow(C::edtL3PWM, 29, 100, 0.1, kPwmFormat, 29),
      SpinBoxRow(C::edtL3Time, 0, 10.5, 0.2, kTimeFormat, 10.5),
      LabelRow(C::lbl7, F, "Lose PPM Protection"),
      ComboBoxRow(C::cbbLostPPM, F, kLostPpmEntries, 0),
      CheckBoxRow(C::ck1, R, "Inversion"),
      TrackBarRow(C::rztr3, R, 100, 255, 100, H::rztr3Change),
      LabelRow(C::lbl13, R, "PWM Power:"),
      TrackBarRow(C::rztr2, R, 0, 255, 60, H::rztr2Change),
      LabelRow(C::lbl12, R, "ProPTL:"),
  }};
}();

// The table is indexed by ControlId.
static_assert([] {
  for (std::size_t i = 0; i < kEditorControls.size(); ++i) {
    if (static_cast<std::size_t>(kEditorControls[i].id) != i) return false;
  }
  return true;
}());

// The table row of a control, or nullptr.
const ControlRow* FindControlRow(std::string_view name);

// The names a person types for the controls that hold a value (`set`, `edit`,
// presets), beside the control's own id, which is accepted as well; the same
// name is the field's key in every JSON output (the editor, `show`, `diff`).
// `caption` is the field's name as `show` prints it. Labels have no row: they
// only show values.
struct ControlName {
  ControlId id;
  std::string_view name;     // "angle"
  std::string_view caption;  // "Servo Angle"
};
inline constexpr std::array<ControlName, 21> kControlNames = {{
    {ControlId::rztrAngle, "angle", "Servo Angle"},
    {ControlId::rztrNeutral, "neutral", "Servo Neutral"},
    {ControlId::rztrDamping, "damping", "Damping Factor"},
    {ControlId::rztrPWM, "pwm-power", "PWM Power"},
    {ControlId::rztrSensi, "sensitivity", "Sensitivity"},
    {ControlId::rztrPPM, "ppm-range", "PPM Range"},
    {ControlId::ckSoftStart, "soft-start", "Soft Start"},
    {ControlId::ckInv, "inversion", "Inversion"},
    {ControlId::ckNB, "narrow-band", "Narrow Band"},
    {ControlId::ckSSR, "ssr", "SANWA SSR"},
    {ControlId::ckOLpro, "overload", "Over Load Protection"},
    {ControlId::edtL1PWM, "level1-power", "Level 1"},
    {ControlId::edtL1Time, "level1-time", "Level 1"},
    {ControlId::edtL2PWM, "level2-power", "Level 2"},
    {ControlId::edtL2Time, "level2-time", "Level 2"},
    {ControlId::edtL3PWM, "level3-power", "Level 3"},
    {ControlId::edtL3Time, "level3-time", "Level 3"},
    {ControlId::cbbLostPPM, "lost-ppm", "Lose PPM Protection"},
    {ControlId::ck1, "reduced-inversion", "Inversion"},
    {ControlId::rztr3, "reduced-pwm-power", "PWM Power"},
    {ControlId::rztr2, "proptl", "ProPTL"},
}};

// Every control that is not a label has exactly one name.
static_assert([] {
  std::size_t named = 0;
  for (const ControlRow& row : kEditorControls) {
    if (row.kind == ControlKind::kLabel) continue;
    std::size_t rows = 0;
    for (const ControlName& n : kControlNames) rows += n.id == row.id ? 1 : 0;
    if (rows != 1) return false;
    ++named;
  }
  return named == kControlNames.size();
}());

// The control a person means by `name`: its readable name or its id. nullptr
// for a name that is neither (or a label's).
const ControlRow* FindControlByName(std::string_view name);
// The readable name of a control; its id for a label.
std::string_view ReadableName(ControlId id);

template <ControlKind K> struct ControlOfKind;
template <> struct ControlOfKind<ControlKind::kTrackBar> { using type = TrackBar; };
template <> struct ControlOfKind<ControlKind::kCheckBox> { using type = CheckBox; };
template <> struct ControlOfKind<ControlKind::kComboBox> { using type = ComboBox; };
template <> struct ControlOfKind<ControlKind::kSpinBox> { using type = RealSpinBox; };
template <> struct ControlOfKind<ControlKind::kLabel> { using type = Label; };
// The model class of a control: ControlType<ControlId::rztrAngle> is TrackBar.
template <ControlId id>
using ControlType = typename ControlOfKind<kEditorControls[static_cast<std::size_t>(id)].kind>::type;

// The band check boxes' click handlers rescale the angle: narrow band halves
// it (and doubles it when cleared, up to 255); SANWA SSR multiplies it by the
// reciprocal of 2.47 written out (by 2.47 when cleared), in extended
// precision, truncated. `ticked` and `cleared` say so in a report of what a
// change moved.
struct AngleScaling {
  ControlId box;
  long double ticked_factor;
  long double cleared_factor;
  std::string_view ticked;
  std::string_view cleared;
};
inline constexpr AngleScaling kNarrowBandScaling = {ControlId::ckNB, 0.5L, 2.0L, "narrow band halves the angle",
                                                    "narrow band off doubles the angle"};
inline constexpr AngleScaling kSsrScaling = {ControlId::ckSSR, 0.40485829959514166838L, 2.47L,
                                             "SANWA SSR scales the angle by 0.405",
                                             "SANWA SSR off scales the angle by 2.47"};

// Outcome of setting a control as the user would.
enum class SetControlResult {
  kOk,
  kUnknownControl,  // no control of that name
  kBadValue,        // the text is not a value this control takes
  kReadOnly,        // a label: the user cannot set it
  kHidden,          // the control is never visible, so the user cannot move it
  kDisabled,        // the control is disabled
};
std::string_view SetControlResultText(SetControlResult result);

// A control's state for a report (JSON and the like).
struct ControlState {
  std::string_view name;
  PageSlot page;
  ControlKind kind;
  // Position (track bar, int), tick (check box, bool), index (list, int),
  // value (spin box, double) or caption (label, string).
  std::variant<int, bool, double, std::string> value;
  bool enabled;
  bool visible;
};

class ParamEditor {
 public:
  // `decimal_separator` is the user's locale's: the one-decimal value labels
  // use it ("PWM Power: 39,2 %").
  explicit ParamEditor(std::string decimal_separator = ".");
  ~ParamEditor();
  ParamEditor(const ParamEditor&) = delete;
  ParamEditor& operator=(const ParamEditor&) = delete;

  // Set it before RunStartupHandlers; labels already written keep their text.
  void SetDecimalSeparator(std::string separator) { decimal_separator_ = std::move(separator); }
  const std::string& DecimalSeparator() const { return decimal_separator_; }

  // The window's start-up runs rztrPPMChange, rztrAngleChange, rztrPWMChange,
  // rztrDampingChange, rztrSensiChange and rztrNeutralChange once, in that
  // order; then rztr3Change and rztr2Change, so that the reduced page's labels
  // show their values as well.
  void RunStartupHandlers();

  // Fill the full (reduced) editor from a block.
  void ShowParams(const ParamBlock& block);
  void ShowReducedParams(const ParamBlock& block);
  // Write the full (reduced) editor's values into a block in place; every byte
  // the editor does not manage keeps its value.
  void CollectParams(ParamBlock& block);
  void CollectReducedParams(ParamBlock& block);

  // Handlers of the controls, run by the controls themselves.
  void rztrAngleChange();
  void rztrNeutralChange();
  void rztrDampingChange();
  void rztrPWMChange();
  void rztrSensiChange();
  void rztrPPMChange();
  void rztr3Change();
  void rztr2Change();
  void ckOLproClick();
  void ckNBClick();
  void ckSSRClick();

  // ---- Controls ------------------------------------------------------------

  template <ControlId id>
  ControlType<id>& Get() {
    return static_cast<ControlType<id>&>(*controls_[static_cast<std::size_t>(id)]);
  }
  template <ControlId id>
  const ControlType<id>& Get() const {
    return static_cast<const ControlType<id>&>(*controls_[static_cast<std::size_t>(id)]);
  }
  Control& At(ControlId id) { return *controls_[static_cast<std::size_t>(id)]; }
  const Control& At(ControlId id) const { return *controls_[static_cast<std::size_t>(id)]; }

  // Typed references by the controls' names: editor.rztrAngle().Position().
#define SERVOPROG_EDITOR_CONTROL(n)                              \
  ControlType<ControlId::n>& n() { return Get<ControlId::n>(); } \
  const ControlType<ControlId::n>& n() const { return Get<ControlId::n>(); }
  SERVOPROG_EDITOR_CONTROLS(SERVOPROG_EDITOR_CONTROL)
#undef SERVOPROG_EDITOR_CONTROL

  // The control of that name, or nullptr.
  Control* Find(std::string_view name);
  const Control* Find(std::string_view name) const;
  // Every control of both pages, in table order.
  std::span<Control* const> Controls() const { return control_ptrs_; }

  // Observe every change of every control: (control, what changed).
  Control::ObserverId AddObserver(Control::Observer observer);
  void RemoveObserver(Control::ObserverId id);

  // ---- Front ends ------------------------------------------------------------

  // Set a control from text as the user would move it: its handler runs, a
  // track bar clamps. Track bars take a whole number, spin boxes a number
  // (held to their range, as the box holds what the user types), check boxes
  // 0 or 1, the list an index into its items. Numbers use a point.
  SetControlResult SetControlByUser(std::string_view name, std::string_view text);

  // Every control's state, in table order. Label captions come with a point
  // as their decimal separator whatever the locale.
  std::vector<ControlState> Dump() const;

 private:
  void RunHandler(EditorHandler handler);
  void ScaleAngle(long double factor);
  void SetOneDecimalLabel(Label& label, std::string_view prefix, double value,
                          std::string_view suffix);
  std::array<RealSpinBox*, 6> OverloadBoxes();

  std::string decimal_separator_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Control*> control_ptrs_;
  ObserverList<Control&, ControlChange> observers_;
};

}  // namespace servoprog
