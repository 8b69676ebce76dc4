// SPDX-License-Identifier: GPL-3.0-or-later
#include "params/editor_controls.h"

#include <algorithm>
#include <cmath>

#include "params/param_block.h"
#include "params/param_editor.h"

namespace servoprog {

std::string_view ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kTrackBar:
      return "track_bar";
    case ControlKind::kCheckBox:
      return "check_box";
    case ControlKind::kComboBox:
      return "combo_box";
    case ControlKind::kSpinBox:
      return "spin_box";
    case ControlKind::kLabel:
      return "label";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

// Only the first '.' is replaced, and the separator may be longer than one character: 39.2 with
// "," gives "39,2".
std::string FormatOneDecimal(double value, std::string_view decimal_separator) {
  std::string text = FormatOneDecimal(value);
  if (decimal_separator == ".") return text;
  const auto dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, decimal_separator);
  return text;
}

// ---- Control -----------------------------------------------------------------

Control::Control(const ControlRow& row)
    : row_(row), enabled_(row.enabled), visible_(row.visible) {}

std::string_view Control::Name() const { return row_.name; }
ControlKind Control::Kind() const { return row_.kind; }
PageSlot Control::Page() const { return row_.page; }

void Control::SetEnabled(bool enabled) {
  // Setting the state it already holds returns here without notifying, which keeps a two-way
  // binding free of echoes.
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Notify(ControlChange::kEnabled);
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Notify(ControlChange::kVisible);
}

Control::ObserverId Control::AddObserver(Observer observer) {
  return observers_.Add(std::move(observer));
}

void Control::RemoveObserver(ObserverId id) { observers_.Remove(id); }

// Observers run in the order they were added, and each is called with this control and the kind of
// change.
void Control::Notify(ControlChange change) { observers_.Call(*this, change); }

// ---- TrackBar ----------------------------------------------------------------

TrackBar::TrackBar(const ControlRow& row)
    : Control(row),
      min_(static_cast<int>(row.min)),
      max_(static_cast<int>(row.max)),
      position_(std::clamp(static_cast<int>(row.initial), min_, max_)) {}

void TrackBar::SetPosition(int position) {
  // Clamping comes first, so an out-of-range request that clamps to the current position reports
  // nothing. With Min 0 and Max 255, SetPosition(300) while at 255 changes nothing.
  position = std::clamp(position, min_, max_);
  if (position == position_) return;
  position_ = position;
  // Observers are told before the change handler runs, so a mirrored widget already shows the new
  // position when the handler reads it.
  Notify(ControlChange::kValue);
  if (on_change_) on_change_();
}

// ---- CheckBox ----------------------------------------------------------------

CheckBox::CheckBox(const ControlRow& row) : Control(row), checked_(row.initial != 0) {}

std::string_view CheckBox::Caption() const { return Row().text; }

void CheckBox::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  Notify(ControlChange::kValue);
  // Runs for every change of the tick, whether the user or code made it, but never when the tick
  // is set to what it already was.
  if (on_click_) on_click_();
}

// ---- ComboBox ----------------------------------------------------------------

ComboBox::ComboBox(const ControlRow& row)
    : Control(row), index_(static_cast<int>(row.initial)) {}

std::span<const std::string_view> ComboBox::Items() const { return Row().items; }

bool ComboBox::SetItemIndex(int index) {
  // An index of -1, or one equal to the item count, is refused with nothing changed.
  if (index < 0 || static_cast<std::size_t>(index) >= Items().size()) return false;
  // An in-range index that is already selected succeeds without notifying.
  if (index == index_) return true;
  index_ = index;
  Notify(ControlChange::kValue);
  return true;
}

// ---- RealSpinBox -------------------------------------------------------------

RealSpinBox::RealSpinBox(const ControlRow& row) : Control(row), value_(row.initial) {}

double RealSpinBox::Min() const { return Row().min; }
double RealSpinBox::Max() const { return Row().max; }
double RealSpinBox::Increment() const { return Row().increment; }
std::string_view RealSpinBox::Format() const { return Row().text; }

void RealSpinBox::SetValue(double value) {
  // Bit-for-bit: a value the same as a number but of another sign (0 / -0) or
  // a NaN is still a change.
  if (value == value_ && std::signbit(value) == std::signbit(value_)) return;
  value_ = value;
  Notify(ControlChange::kValue);
}

std::string RealSpinBox::DisplayText(std::string_view decimal_separator) const {
  // For example, value 60 with separator "," and format "0.0 %" gives "60,0 %".
  return FormatOneDecimal(value_, decimal_separator) + std::string(Suffix());
}

// ---- Label -------------------------------------------------------------------

Label::Label(const ControlRow& row) : Control(row), caption_(row.text) {}

void Label::SetCaption(std::string caption) {
  // The comparison is made before the move, because the move leaves the argument unspecified.
  if (caption == caption_) return;
  caption_ = std::move(caption);
  Notify(ControlChange::kCaption);
}

}  // namespace servoprog
