// SPDX-License-Identifier: GPL-3.0-or-later
#include "params/param_editor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "util/number_text.h"

namespace servoprog {

// Linear search by each row's own name; the first match wins, and nullptr comes back when no row
// has that name.
const ControlRow* FindControlRow(std::string_view name) {
  for (const ControlRow& row : kEditorControls) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Accepts either the readable name from kControlNames or the row's own name. Only rows that have
// an entry in kControlNames are visited, so a row without one is not found here even by its own
// name.
const ControlRow* FindControlByName(std::string_view name) {
  for (const ControlName& n : kControlNames) {
    const ControlRow& row = kEditorControls[static_cast<std::size_t>(n.id)];
    if (n.name == name || row.name == name) return &row;
  }
  return nullptr;
}

// The first readable name listed for the id, else the row's own name. The id doubles as the index
// into kEditorControls, as it does into controls_ in Find and SetControlByUser.
std::string_view ReadableName(ControlId id) {
  for (const ControlName& n : kControlNames) {
    if (n.id == id) return n.name;
  }
  return kEditorControls[static_cast<std::size_t>(id)].name;
}

// A value outside the listed results falls through the switch to "?".
std::string_view SetControlResultText(SetControlResult result) {
  switch (result) {
    case SetControlResult::kOk:
      return "ok";
    case SetControlResult::kUnknownControl:
      return "unknown control";
    case SetControlResult::kBadValue:
      return "value not accepted";
    case SetControlResult::kReadOnly:
      return "a label cannot be set";
    case SetControlResult::kHidden:
      return "control is never visible";
    case SetControlResult::kDisabled:
      return "control is disabled";
  }
  return "?";
}

namespace {

// One concrete control per row kind, built from that row; a kind not listed yields nullptr.
std::unique_ptr<Control> MakeControl(const ControlRow& row) {
  switch (row.kind) {
    case ControlKind::kTrackBar:
      return std::make_unique<TrackBar>(row);
    case ControlKind::kCheckBox:
      return std::make_unique<CheckBox>(row);
    case ControlKind::kComboBox:
      return std::make_unique<ComboBox>(row);
    case ControlKind::kSpinBox:
      return std::make_unique<RealSpinBox>(row);
    case ControlKind::kLabel:
      return std::make_unique<Label>(row);
  }
  return nullptr;
}

// A number in the C locale's form; the whole text must be the number.
std::optional<double> ParseNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // ParseDecimal takes no plus sign
  // A bare "+" is empty after the prefix is dropped and is refused here.
  if (text.empty()) return std::nullopt;
  const std::optional<double> value = util::ParseDecimal(text);
  // Non-finite results are refused, so the clamps and integer casts in SetControlByUser only ever
  // see finite numbers.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Both pages' PWM power labels: the prefix, then position × 100 × (1/255).
constexpr std::string_view kPwmPowerPrefix = "PWM Power: ";

}  // namespace

// Controls are built in table order, so controls_[i] belongs to kEditorControls[i]; Find and
// SetControlByUser index by row id on that basis. Each control forwards its changes to the
// editor's own observers, and a row with a handler gets its rule wired in.
ParamEditor::ParamEditor(std::string decimal_separator)
    : decimal_separator_(std::move(decimal_separator)) {
  controls_.reserve(kEditorControls.size());
  control_ptrs_.reserve(kEditorControls.size());
  for (const ControlRow& row : kEditorControls) {
    controls_.push_back(MakeControl(row));
    Control* control = controls_.back().get();
    control_ptrs_.push_back(control);
    control->AddObserver(
        [this](Control& c, ControlChange change) { observers_.Call(c, change); });
    // Rows without a handler still forward changes but run no rule.
    if (row.handler == EditorHandler::kNone) continue;
    auto run = [this, handler = row.handler] { RunHandler(handler); };
    // Only track bars (on change) and check boxes (on click) get their handler; a handler on a row
    // of another kind is not wired.
    if (row.kind == ControlKind::kTrackBar) {
      static_cast<TrackBar*>(control)->SetOnChange(run);
    } else if (row.kind == ControlKind::kCheckBox) {
      static_cast<CheckBox*>(control)->SetOnClick(run);
    }
  }
}

ParamEditor::~ParamEditor() = default;

// Maps each handler value to its member; kNone does nothing.
void ParamEditor::RunHandler(EditorHandler handler) {
  switch (handler) {
    case EditorHandler::kNone:
      return;
    case EditorHandler::rztrAngleChange:
      return rztrAngleChange();
    case EditorHandler::rztrNeutralChange:
      return rztrNeutralChange();
    case EditorHandler::rztrDampingChange:
      return rztrDampingChange();
    case EditorHandler::rztrPWMChange:
      return rztrPWMChange();
    case EditorHandler::rztrSensiChange:
      return rztrSensiChange();
    case EditorHandler::rztrPPMChange:
      return rztrPPMChange();
    case EditorHandler::rztr3Change:
      return rztr3Change();
    case EditorHandler::rztr2Change:
      return rztr2Change();
    case EditorHandler::ckOLproClick:
      return ckOLproClick();
    case EditorHandler::ckNBClick:
      return ckNBClick();
    case EditorHandler::ckSSRClick:
      return ckSSRClick();
  }
}

// Looks up by the row's own name only, not by readable names; nullptr when unknown.
Control* ParamEditor::Find(std::string_view name) {
  const ControlRow* row = FindControlRow(name);
  return row ? controls_[static_cast<std::size_t>(row->id)].get() : nullptr;
}

const Control* ParamEditor::Find(std::string_view name) const {
  const ControlRow* row = FindControlRow(name);
  return row ? controls_[static_cast<std::size_t>(row->id)].get() : nullptr;
}

// Observers added here see every control's changes through the forwarding set up in the
// constructor.
Control::ObserverId ParamEditor::AddObserver(Control::Observer observer) {
  return observers_.Add(std::move(observer));
}

void ParamEditor::RemoveObserver(Control::ObserverId id) { observers_.Remove(id); }

// Numbers use the editor's decimal separator; Dump turns it back into '.'.
void ParamEditor::SetOneDecimalLabel(Label& label, std::string_view prefix, double value,
                                     std::string_view suffix) {
  std::string text(prefix);
  text += FormatOneDecimal(value, decimal_separator_);
  text += suffix;
  label.SetCaption(std::move(text));
}

// The six overload boxes, PWM first and then times, so they are enabled and disabled together.
std::array<RealSpinBox*, 6> ParamEditor::OverloadBoxes() {
  return {&edtL1PWM(), &edtL2PWM(), &edtL3PWM(), &edtL1Time(), &edtL2Time(), &edtL3Time()};
}

// ---- Start-up ------------------------------------------------------------------

void ParamEditor::RunStartupHandlers() {
  // Fills each label from its bar's current position. rztrPPMChange also hides the PPM bar and
  // shows the standard caption, since no mode rule runs here.
  rztrPPMChange();
  rztrAngleChange();
  rztrPWMChange();
  rztrDampingChange();
  rztrSensiChange();
  rztrNeutralChange();
  // The reduced page's labels would otherwise show their bare captions until
  // a reduced block first moves their track bars.
  rztr3Change();
  rztr2Change();
}

// ---- Value labels --------------------------------------------------------------

void ParamEditor::rztrAngleChange() {
  lbl2().SetCaption("Servo Angle: " + std::to_string(rztrAngle().Position()));
}

void ParamEditor::rztrNeutralChange() {
  // The signed neutral offset is shown as the bar holds it, for example "Servo Neutral: -5".
  lbl6().SetCaption("Servo Neutral: " + std::to_string(rztrNeutral().Position()));
}

void ParamEditor::rztrDampingChange() {
  lbl4().SetCaption("Damping Factor: " + std::to_string(rztrDamping().Position()));
}

void ParamEditor::rztrPWMChange() {
  // Position 100 gives 100 × 100 / 255 = 39.2157, shown as "PWM Power: 39.2 %".
  SetOneDecimalLabel(lbl3(), kPwmPowerPrefix, PwmPowerPercent(rztrPWM().Position()), " %");
}

void ParamEditor::rztrSensiChange() {
  // The track bar holds the level to 0..3.
  const auto level = static_cast<std::size_t>(rztrSensi().Position());
  // The level indexes kSensitivityNames directly, so a position outside 0..3 would read past the
  // four names.
  lbl5().SetCaption("Sensitivity: " + std::string(kSensitivityNames[level]));
}

void ParamEditor::rztrPPMChange() {
  // Each run also hides the PPM bar; once hidden, SetControlByUser answers kHidden for it. The
  // untick branches of the mode rules call this to restore the standard caption.
  lbl1().SetCaption(PpmRangeCaption(PpmMode::kStandard, rztrPPM().Position()));
  rztrPPM().SetVisible(false);
}

void ParamEditor::rztr3Change() {
  // Same formula as the main page's PWM label, on the reduced page's bar.
  SetOneDecimalLabel(lbl13(), kPwmPowerPrefix, PwmPowerPercent(rztr3().Position()), " %");
}

void ParamEditor::rztr2Change() {
  // 0.1 s per count: position 25 shows "ProPTL: 2.5 s".
  SetOneDecimalLabel(lbl12(), "ProPTL: ",
                     ProPtlSeconds(static_cast<std::uint8_t>(rztr2().Position())), " s");
}

// ---- Rules -----------------------------------------------------------------------

void ParamEditor::ckOLproClick() {
  const bool on = ckOLpro().Checked();
  // The six boxes are enabled exactly while the tick is set.
  for (RealSpinBox* box : OverloadBoxes()) box->SetEnabled(on);
}

void ParamEditor::ckNBClick() {
  // Narrow band and SSR exclude each other: with SSR already ticked, a narrow-band tick is undone
  // and nothing else changes.
  if (ckSSR().Checked()) {
    ckNB().SetChecked(false);
    return;
  }
  // Ticking disables SSR, shows the narrow-band caption and rescales the angle; unticking reverses
  // all three through the cleared factor.
  if (ckNB().Checked()) {
    ckSSR().SetEnabled(false);
    lbl1().SetCaption(std::string(kNarrowBandCaption));
    ScaleAngle(kNarrowBandScaling.ticked_factor);
  } else {
    ckSSR().SetEnabled(true);
    rztrPPMChange();
    ScaleAngle(kNarrowBandScaling.cleared_factor);
  }
}

// The angle is rescaled by a product in extended precision, truncated: with
// the reciprocal of 2.47 written out, 247 gives 99.999… and so 99.
void ParamEditor::ScaleAngle(long double factor) {
  // The cast truncates toward zero; the result is held to at most 255 before it narrows to int.
  const auto scaled = static_cast<long>(rztrAngle().Position() * factor);
  rztrAngle().SetPosition(static_cast<int>(std::min(scaled, 255L)));
}

void ParamEditor::ckSSRClick() {
  // Mirror of ckNBClick with the two boxes swapped.
  if (ckNB().Checked()) {
    ckSSR().SetChecked(false);
    return;
  }
  if (ckSSR().Checked()) {
    ckNB().SetEnabled(false);
    lbl1().SetCaption(std::string(kSsrCaption));
    ScaleAngle(kSsrScaling.ticked_factor);
  } else {
    ckNB().SetEnabled(true);
    rztrPPMChange();
    ScaleAngle(kSsrScaling.cleared_factor);
  }
}

// ---- Show and collect ----------------------------------------------------------

void ParamEditor::ShowParams(const ParamBlock& block) {
  // Read once; the switch and tests below all see the stored flags, not ones the rules change.
  const std::uint8_t flags = block[field::Flags];

  ckSoftStart().SetChecked((flags & FlagSoftStart) != 0);

  // The mode rules run wherever a tick changes here; the angle they rescale
  // is overwritten below.
  switch (DecodePpmMode(flags)) {
    // The other box is unticked first, because the mode rule refuses a tick while its partner is
    // ticked.
    case PpmMode::kNarrowBand:
      ckSSR().SetChecked(false);
      ckNB().SetChecked(true);
      lbl1().SetCaption(std::string(kNarrowBandCaption));
      break;
    case PpmMode::kSsr:
      ckNB().SetChecked(false);
      ckSSR().SetChecked(true);
      lbl1().SetCaption(std::string(kSsrCaption));
      break;
    case PpmMode::kStandard:
      ckSSR().SetChecked(false);
      ckNB().SetChecked(false);
      // Both ticks are cleared before the range is set, so the rules have restored the standard
      // caption.
      rztrPPM().SetPosition(DecodeStandardRange(ReadU16(block, field::PpmUpper)));
      break;
  }

  // Only bit 1 is shown; bit 0 has no control and is handled by ApplyInversion on collect.
  ckInv().SetChecked((flags & FlagInvert) != 0);

  if (flags & FlagOverload) {
    ckOLpro().SetChecked(true);
    for (RealSpinBox* box : OverloadBoxes()) box->SetEnabled(true);
    // Byte 255 shows as 100 %; time byte 50 shows as 50 × 0.102 = 5.1 s.
    edtL1PWM().SetValue(OverloadPwmToPercent(block[field::OlPwm1]));
    edtL2PWM().SetValue(OverloadPwmToPercent(block[field::OlPwm2]));
    edtL3PWM().SetValue(OverloadPwmToPercent(block[field::OlPwm3]));
    edtL1Time().SetValue(OverloadTimeToSeconds(block[field::OlTime1]));
    edtL2Time().SetValue(OverloadTimeToSeconds(block[field::OlTime2]));
    edtL3Time().SetValue(OverloadTimeToSeconds(block[field::OlTime3]));
  } else {
    // The boxes keep the values they hold.
    ckOLpro().SetChecked(false);
    for (RealSpinBox* box : OverloadBoxes()) box->SetEnabled(false);
  }

  cbbLostPPM().SetItemIndex(DecodeLostPpm(flags));
  // Set after the mode switch, so the stored angle replaces whatever the mode rules rescaled.
  rztrAngle().SetPosition(block[field::Angle]);
  rztrNeutral().SetPosition(DecodeNeutral(block[field::Neutral]));
  rztrSensi().SetPosition(DecodeSensitivity(block[field::Sensitivity]));

  // PWM and damping come from set 2 when Flags2 asks for it, else set 1, although collecting
  // writes one value into all sets.
  const ParamSet& set = kParamSets[ShownSet(block)];
  rztrPWM().SetPosition(block[set.pwm]);
  rztrDamping().SetPosition(ReadU16(block, set.damping));
}

// Only the inversion tick, Pwm1 and byte 54 (the ProPTL time) appear on the reduced page.
void ParamEditor::ShowReducedParams(const ParamBlock& block) {
  ck1().SetChecked((block[field::Flags] & FlagInvert) != 0);
  rztr3().SetPosition(block[field::Pwm1]);
  rztr2().SetPosition(block[field::OlTime1]);
}

void ParamEditor::CollectParams(ParamBlock& block) {
  // A reference, not a copy: EncodePpmMode writes the mode bits of this same byte, and a copy
  // would drop them when the later steps write it back.
  std::uint8_t& flags = block[field::Flags];

  flags = ckSoftStart().Checked() ? static_cast<std::uint8_t>(flags | FlagSoftStart)
                                  : static_cast<std::uint8_t>(flags & ~FlagSoftStart);

  // Narrow band wins when both are ticked, matching DecodePpmMode.
  const PpmMode mode = ckNB().Checked()    ? PpmMode::kNarrowBand
                       : ckSSR().Checked() ? PpmMode::kSsr
                                           : PpmMode::kStandard;
  // The hidden bar's position is passed even outside standard mode; a range other than 0 or 1
  // counts as 2.
  EncodePpmMode(block, mode, rztrPPM().Position());
  WriteAngle(block, static_cast<std::uint8_t>(rztrAngle().Position()));

  // Bit 1 follows the tick, and bit 0 flips only when bit 1 actually changes.
  flags = ApplyInversion(flags, ckInv().Checked());

  if (ckOLpro().Checked()) {
    flags = static_cast<std::uint8_t>(flags | FlagOverload);
    // 100 % gives round(100 × 255) = 25500, then / 100 = 255.
    block[field::OlPwm1] = PercentToOverloadPwm(edtL1PWM().Value());
    block[field::OlTime1] = SecondsToOverloadTime(edtL1Time().Value());
    block[field::OlPwm2] = PercentToOverloadPwm(edtL2PWM().Value());
    block[field::OlTime2] = SecondsToOverloadTime(edtL2Time().Value());
    block[field::OlPwm3] = PercentToOverloadPwm(edtL3PWM().Value());
    block[field::OlTime3] = SecondsToOverloadTime(edtL3Time().Value());
  } else {
    // Bytes 53-58 stay as they are.
    flags = static_cast<std::uint8_t>(flags & ~FlagOverload);
  }

  flags = EncodeLostPpm(flags, cbbLostPPM().ItemIndex());
  // An offset of -5 is stored as 123.
  block[field::Neutral] = EncodeNeutral(rztrNeutral().Position());
  // Level 2 is stored as (2 + 1) × 16 = 0x30.
  block[field::Sensitivity] = EncodeSensitivity(rztrSensi().Position());
  // Position 200 gives 200 to sets 1-3 and 180 to set 4.
  WritePwmPower(block, static_cast<std::uint8_t>(rztrPWM().Position()));
  WriteDamping(block, static_cast<std::uint16_t>(rztrDamping().Position()));
}

void ParamEditor::CollectReducedParams(ParamBlock& block) {
  // Only these three bytes and the inversion bits change; every other byte is carried.
  block[field::Flags] = ApplyInversion(block[field::Flags], ck1().Checked());
  block[field::Pwm1] = static_cast<std::uint8_t>(rztr3().Position());
  block[field::OlTime1] = static_cast<std::uint8_t>(rztr2().Position());
}

// ---- Front ends ------------------------------------------------------------------

SetControlResult ParamEditor::SetControlByUser(std::string_view name, std::string_view text) {
  // A label is not a value a person sets: it is refused as such, not as unknown.
  if (const ControlRow* row = FindControlRow(name); row && row->kind == ControlKind::kLabel) {
    // Checked before the readable-name lookup, so a label's own name gives kReadOnly rather than
    // kUnknownControl.
    return SetControlResult::kReadOnly;
  }
  const ControlRow* row = FindControlByName(name);
  if (!row) return SetControlResult::kUnknownControl;
  Control* control = controls_[static_cast<std::size_t>(row->id)].get();

  // Parse first: a value that is no value at all is reported as such even on
  // a control that would refuse it anyway.
  const std::optional<double> parsed = ParseNumber(text);
  // Text that is not a number is kBadValue before any visibility or enable check.
  if (!parsed) return SetControlResult::kBadValue;
  const double number = *parsed;
  switch (control->Kind()) {
    case ControlKind::kTrackBar:
    case ControlKind::kComboBox:
      // "3" and "3.0" pass; "2.5" is refused.
      if (number != std::trunc(number)) return SetControlResult::kBadValue;
      break;
    case ControlKind::kCheckBox:
      // Only exactly 0 or 1 is a tick value.
      if (number != 0 && number != 1) return SetControlResult::kBadValue;
      break;
    case ControlKind::kSpinBox:
    case ControlKind::kLabel:
      break;
  }
  if (control->Kind() == ControlKind::kComboBox) {
    const auto& list = static_cast<ComboBox&>(*control);
    // With three items, 0..2 pass and 3 or -1 is refused.
    if (number < 0 || number >= static_cast<double>(list.Items().size())) {
      return SetControlResult::kBadValue;
    }
  }

  // Hidden is reported before disabled, so the PPM bar always gives kHidden once rztrPPMChange has
  // hidden it.
  if (!control->Visible()) return SetControlResult::kHidden;
  if (!control->Enabled()) return SetControlResult::kDisabled;

  switch (control->Kind()) {
    case ControlKind::kTrackBar: {
      auto& bar = static_cast<TrackBar&>(*control);
      // The bar clamps; hold the number to its range first so it fits an int.
      bar.SetPosition(static_cast<int>(std::clamp(number, double(bar.Min()), double(bar.Max()))));
      break;
    }
    case ControlKind::kCheckBox:
      static_cast<CheckBox&>(*control).SetChecked(number == 1);
      break;
    case ControlKind::kComboBox:
      static_cast<ComboBox&>(*control).SetItemIndex(static_cast<int>(number));
      break;
    case ControlKind::kSpinBox: {
      auto& box = static_cast<RealSpinBox&>(*control);
      // Spin boxes take fractions; only their range is enforced.
      box.SetValue(std::clamp(number, box.Min(), box.Max()));
      break;
    }
    case ControlKind::kLabel:
      break;
  }
  return SetControlResult::kOk;
}

// One state per control in table order; the value is a number for input controls and the caption
// for labels.
std::vector<ControlState> ParamEditor::Dump() const {
  std::vector<ControlState> states;
  states.reserve(controls_.size());
  for (const auto& control : controls_) {
    // The value starts at 0 and is replaced by the kind's own value below.
    ControlState s{control->Name(), control->Page(), control->Kind(), 0, control->Enabled(),
                   control->Visible()};
    switch (control->Kind()) {
      case ControlKind::kTrackBar:
        s.value = static_cast<const TrackBar&>(*control).Position();
        break;
      case ControlKind::kCheckBox:
        s.value = static_cast<const CheckBox&>(*control).Checked();
        break;
      case ControlKind::kComboBox:
        s.value = static_cast<const ComboBox&>(*control).ItemIndex();
        break;
      case ControlKind::kSpinBox:
        s.value = static_cast<const RealSpinBox&>(*control).Value();
        break;
      case ControlKind::kLabel: {
        // Only the one-decimal numbers carry the separator; no caption holds
        // it otherwise.
        std::string caption = static_cast<const Label&>(*control).Caption();
        // An empty separator is skipped, since searching for it would match at every position;
        // "39,2 %" becomes "39.2 %".
        if (decimal_separator_ != "." && !decimal_separator_.empty()) {
          for (auto pos = caption.find(decimal_separator_); pos != std::string::npos;
               pos = caption.find(decimal_separator_, pos + 1)) {
            caption.replace(pos, decimal_separator_.size(), ".");
          }
        }
        s.value = std::move(caption);
        break;
      }
    }
    states.push_back(std::move(s));
  }
  return states;
}

}  // namespace servoprog
