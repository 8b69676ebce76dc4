// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's control models: small stand-ins for the toolkit controls the
// editor pages are made of. They hold the editor's state (the editor has no
// model of its own beyond them) and behave as those controls do:
//
//   - a track bar clamps every position given to it, by the user or by code,
//     to Min..Max, and runs its change handler only when the position really
//     changes;
//   - a check box runs its click handler whenever its tick changes, whoever
//     changed it;
//   - a real spin box holds the value it is given exactly; its format
//     ("0.0 %", "0.0 S") is for display only;
//   - a drop-down list holds an index into fixed items; a label a caption.
//
// Every change (value, enabled, visible, caption) is reported to the
// control's observers after it is made and before any handler runs, so a
// front end can mirror it into a widget. Setting what a control already holds
// reports nothing, which is what keeps a two-way binding free of echoes.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "params/editor_page.h"

namespace servoprog {

enum class ControlKind { kTrackBar, kCheckBox, kComboBox, kSpinBox, kLabel };

// What changed on a control.
enum class ControlChange { kValue, kEnabled, kVisible, kCaption };

std::string_view ControlKindName(ControlKind kind);  // "track_bar", "check_box", ...

struct ControlRow;
class Control;

// Callbacks kept in the order they were added. A callback may remove itself
// or another while the list is being called.
template <class... Args>
class ObserverList {
 public:
  using Callback = std::function<void(Args...)>;
  using Id = std::size_t;

  Id Add(Callback callback) {
    const Id id = next_++;
    entries_.emplace_back(id, std::move(callback));
    return id;
  }
  void Remove(Id id) {
    for (auto& e : entries_) {
      if (e.first == id) e.second = nullptr;
    }
    if (depth_ == 0) Compact();
  }
  void Call(Args... args) {
    ++depth_;
    // By index, and on a copy of the callback: a callback may add another,
    // which may move the vector's entries.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].second) {
        const Callback cb = entries_[i].second;
        cb(args...);
      }
    }
    if (--depth_ == 0) Compact();
  }
  bool Empty() const { return entries_.empty(); }

 private:
  void Compact() {
    std::erase_if(entries_, [](const auto& e) { return !e.second; });
  }
  std::vector<std::pair<Id, Callback>> entries_;
  Id next_ = 1;
  int depth_ = 0;
};

class Control {
 public:
  using Observer = std::function<void(Control&, ControlChange)>;
  using ObserverId = ObserverList<Control&, ControlChange>::Id;

  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const ControlRow& Row() const { return row_; }
  std::string_view Name() const;
  ControlKind Kind() const;
  PageSlot Page() const;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  // Observers are called in the order they were added. One may remove itself
  // (or another) while being called.
  ObserverId AddObserver(Observer observer);
  void RemoveObserver(ObserverId id);

 protected:
  explicit Control(const ControlRow& row);
  void Notify(ControlChange change);

 private:
  const ControlRow& row_;
  bool enabled_;
  bool visible_;
  ObserverList<Control&, ControlChange> observers_;
};

class TrackBar : public Control {
 public:
  static constexpr ControlKind kKind = ControlKind::kTrackBar;
  explicit TrackBar(const ControlRow& row);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  // Clamps to Min..Max; when the position changes, reports it and runs the
  // change handler.
  void SetPosition(int position);
  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

 private:
  int min_;
  int max_;
  int position_;
  std::function<void()> on_change_;
};

class CheckBox : public Control {
 public:
  static constexpr ControlKind kKind = ControlKind::kCheckBox;
  explicit CheckBox(const ControlRow& row);

  std::string_view Caption() const;
  bool Checked() const { return checked_; }
  // When the tick changes, reports it and runs the click handler.
  void SetChecked(bool checked);
  void SetOnClick(std::function<void()> handler) { on_click_ = std::move(handler); }

 private:
  bool checked_;
  std::function<void()> on_click_;
};

class ComboBox : public Control {
 public:
  static constexpr ControlKind kKind = ControlKind::kComboBox;
  explicit ComboBox(const ControlRow& row);

  std::span<const std::string_view> Items() const;
  int ItemIndex() const { return index_; }
  // An index outside the items is refused (returns false, nothing changes).
  bool SetItemIndex(int index);

 private:
  int index_;
};

// A spin box's display format is "0.0" (one decimal) followed by its suffix,
// the unit as the box shows it after the number: " %" of "0.0 %".
constexpr std::string_view FormatSuffix(std::string_view format) {
  return format.starts_with("0.0") ? format.substr(3) : format;
}

class RealSpinBox : public Control {
 public:
  static constexpr ControlKind kKind = ControlKind::kSpinBox;
  explicit RealSpinBox(const ControlRow& row);

  double Min() const;
  double Max() const;
  double Increment() const;
  std::string_view Format() const;  // "0.0 %" or "0.0 S"
  std::string_view Suffix() const { return FormatSuffix(Format()); }  // " %" or " S"
  double Value() const { return value_; }
  // Holds the value exactly, even outside Min..Max (code may show any stored
  // byte; the user's own input is held to the range by SetControlByUser).
  void SetValue(double value);
  // The value as the format shows it: one decimal with the given separator,
  // then the format's suffix ("60.0 %").
  std::string DisplayText(std::string_view decimal_separator = ".") const;

 private:
  double value_;
};

class Label : public Control {
 public:
  static constexpr ControlKind kKind = ControlKind::kLabel;
  explicit Label(const ControlRow& row);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);

 private:
  std::string caption_;
};

// One decimal in fixed-point notation with the given separator ("39,2").
std::string FormatOneDecimal(double value, std::string_view decimal_separator);

}  // namespace servoprog
