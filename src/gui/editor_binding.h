// SPDX-License-Identifier: GPL-3.0-or-later
// Binding of editor widgets to the core's control models, both ways.
//
// Model to widget: every change the model reports (value, enabled, visible,
// caption) is copied into the widget with the widget's signals blocked, so
// nothing flows back. Widget to model: what the user does to the widget is
// handed to the model as the user's move; the model runs its handler and
// reports the outcome, which the widget then shows (a box that its rule
// unticks again is shown unticked).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QDoubleSpinBox>
#include <QPointer>
#include <QRect>
#include <span>

#include "params/editor_controls.h"
#include "params/param_editor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace servoprog {

// A spin box that shows its model's value in the model's format ("60.0 %")
// and never hands the model a rounded copy of it: the model's value is kept
// aside and given back unless the user changed the number.
class ModelSpinBox : public QDoubleSpinBox {
  Q_OBJECT

 public:
  ModelSpinBox(const RealSpinBox& model, QString decimal_separator, QWidget* parent = nullptr);

  // Shows the model's value (the range widens to hold a stored value outside it).
  void ShowModelValue();
  // Forgets the model (it is about to go); the box keeps what it shows.
  void Detach() { model_ = nullptr; }
  // The value last shown from the model, as the widget holds it.
  double ShownValue() const { return shown_; }
  // Hands a number typed but not yet confirmed to the model (as Enter would),
  // then shows the value the model holds. A command runs this first, so it
  // never works on another value than the box shows.
  void Commit();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  QString textFromValue(double value) const override;
  double valueFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

 private:
  QString Number(QString text) const;

  const RealSpinBox* model_;
  QString separator_;
  QString suffix_;
  double min_;
  double max_;
  double shown_ = 0;
  QString shown_text_;
};

// The observers a set of bindings holds on the models. Release them before
// the models go (the editor belongs to the core, which the window drops
// before its widgets).
class Bindings {
 public:
  Bindings() = default;
  ~Bindings() { Release(); }
  Bindings(const Bindings&) = delete;
  Bindings& operator=(const Bindings&) = delete;

  void Bind(QSlider* widget, TrackBar& model);
  void Bind(QCheckBox* widget, CheckBox& model);
  void Bind(QComboBox* widget, ComboBox& model);
  void Bind(ModelSpinBox* widget, RealSpinBox& model);
  void Bind(QLabel* widget, Label& model);

  void Release();

 private:
  // The part every kind shares: enabled and visible, the first copy, the observer.
  template <class W, class M>
  void Follow(W* widget, M& model);

  std::vector<std::pair<Control*, Control::ObserverId>> observed_;
  std::vector<QMetaObject::Connection> connections_;
  std::vector<QPointer<ModelSpinBox>> spin_boxes_;
};

// An editor page: a widget for each of its controls in the table, named after
// the control, placed where the page says and bound to the control's model.
class EditorPage {
 public:
  struct Place {
    ControlId id;
    QRect geometry;
  };

  EditorPage(QWidget* page, ParamEditor& editor, QString decimal_separator);
  virtual ~EditorPage() = default;
  EditorPage(const EditorPage&) = delete;
  EditorPage& operator=(const EditorPage&) = delete;

  QWidget* Page() const { return page_; }
  // The widget of a control, or nullptr when it is on the other page.
  QWidget* WidgetOf(ControlId id) const;
  // The page's widgets in the page's reading order.
  std::vector<QWidget*> Widgets() const;
  // Drops the bindings; the widgets stay as they are.
  void Release() { bindings_.Release(); }

 protected:
  // Creates, places and binds the widgets, in the order given (later ones lie on top).
  void Build(std::span<const Place> places);

 private:
  QWidget* page_;
  ParamEditor& editor_;
  QString separator_;
  Bindings bindings_;
  std::vector<std::pair<ControlId, QWidget*>> widgets_;
};

}  // namespace servoprog
