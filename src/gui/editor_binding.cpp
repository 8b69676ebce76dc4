// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/editor_binding.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

namespace servoprog {

namespace {

// Enough places that the widget keeps what the model shows it; the text shows one.
constexpr int kSpinDecimals = 10;

void Show(QSlider* widget, const TrackBar& model) { widget->setValue(model.Position()); }
void Show(QCheckBox* widget, const CheckBox& model) { widget->setChecked(model.Checked()); }
void Show(QComboBox* widget, const ComboBox& model) { widget->setCurrentIndex(model.ItemIndex()); }
void Show(ModelSpinBox* widget, const RealSpinBox&) { widget->ShowModelValue(); }
void Show(QLabel* widget, const Label& model) {
  widget->setText(QString::fromStdString(model.Caption()));
}

}  // namespace

// ---- ModelSpinBox --------------------------------------------------------------

ModelSpinBox::ModelSpinBox(const RealSpinBox& model, QString decimal_separator, QWidget* parent)
    : QDoubleSpinBox(parent),
      model_(&model),
      separator_(std::move(decimal_separator)),
      min_(model.Min()),
      max_(model.Max()) {
  const std::string_view suffix = model.Suffix();
  suffix_ = QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size()));
  setDecimals(kSpinDecimals);
  setRange(min_, max_);
  setSingleStep(model.Increment());
  setKeyboardTracking(false);  // the model hears of a typed number once it is complete
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  ShowModelValue();
}

void ModelSpinBox::ShowModelValue() {
  if (!model_) return;
  const QSignalBlocker block(this);
  const double v = model_->Value();
  shown_text_ = QString::fromStdString(model_->DisplayText(separator_.toStdString()));
  // A value shown from a block may lie outside the box's range; the box shows
  // it as it is rather than a clamped number the block does not hold.
  setRange(std::min(min_, v), std::max(max_, v));
  setValue(v);
  shown_ = value();
}

void ModelSpinBox::Commit() {
  interpretText();
  // What interpretText could not take (a blank or half-typed box) gives way
  // to the value held.
  ShowModelValue();
}

void ModelSpinBox::focusOutEvent(QFocusEvent* event) {
  QDoubleSpinBox::focusOutEvent(event);
  // A box left blank or half-typed shows the value it holds again.
  if (model_ && text() != textFromValue(value())) ShowModelValue();
}

QString ModelSpinBox::textFromValue(double value) const {
  // The model's own text while the box shows the model's value.
  if (value == shown_ && !shown_text_.isEmpty()) return shown_text_;
  return QString::fromStdString(FormatOneDecimal(value, separator_.toStdString())) + suffix_;
}

QString ModelSpinBox::Number(QString text) const {
  text = text.trimmed();
  if (!suffix_.trimmed().isEmpty() && text.endsWith(suffix_.trimmed(), Qt::CaseInsensitive)) {
    text.chop(suffix_.trimmed().size());
    text = text.trimmed();
  }
  // Either separator is taken, the locale's and the point.
  text.replace(separator_, QStringLiteral("."));
  return text;
}

double ModelSpinBox::valueFromText(const QString& text) const {
  // The text of the shown value gives the shown value back, not its rounding.
  if (text == textFromValue(shown_)) return shown_;
  bool ok = false;
  const double v = Number(text).toDouble(&ok);
  return ok ? v : value();
}

QValidator::State ModelSpinBox::validate(QString& input, int&) const {
  const QString number = Number(input);
  if (number.isEmpty() || number == QLatin1String("-") || number == QLatin1String(".")) {
    return QValidator::Intermediate;
  }
  bool ok = false;
  const double v = number.toDouble(&ok);
  if (!ok) {
    // A number still being typed ("12." has parsed already; "1e" has not).
    return QValidator::Invalid;
  }
  return (v >= minimum() && v <= maximum()) ? QValidator::Acceptable : QValidator::Intermediate;
}

void ModelSpinBox::fixup(QString& input) const {
  bool ok = false;
  const double v = Number(input).toDouble(&ok);
  // Nothing readable (a blank box): the value held, never an empty box.
  input = ok ? textFromValue(std::clamp(v, min_, max_)) : textFromValue(value());
}

// ---- Bindings ------------------------------------------------------------------

template <class W, class M>
void Bindings::Follow(W* widget, M& model) {
  auto copy = [widget, &model](ControlChange change) {
    const QSignalBlocker block(widget);
    switch (change) {
      case ControlChange::kEnabled:
        widget->setEnabled(model.Enabled());
        break;
      case ControlChange::kVisible:
        widget->setHidden(!model.Visible());
        break;
      case ControlChange::kValue:
      case ControlChange::kCaption:
        Show(widget, model);
        break;
    }
  };
  copy(ControlChange::kValue);
  copy(ControlChange::kEnabled);
  copy(ControlChange::kVisible);
  const Control::ObserverId id =
      model.AddObserver([copy](Control&, ControlChange change) { copy(change); });
  observed_.emplace_back(&model, id);
}

void Bindings::Bind(QSlider* widget, TrackBar& model) {
  widget->setRange(model.Min(), model.Max());
  Follow(widget, model);
  connections_.push_back(QObject::connect(widget, &QSlider::valueChanged, widget,
                                          [&model](int position) { model.SetPosition(position); }));
}

void Bindings::Bind(QCheckBox* widget, CheckBox& model) {
  widget->setText(QString::fromUtf8(model.Caption().data(),
                                    static_cast<qsizetype>(model.Caption().size())));
  Follow(widget, model);
  connections_.push_back(QObject::connect(widget, &QCheckBox::toggled, widget,
                                          [&model](bool checked) { model.SetChecked(checked); }));
}

void Bindings::Bind(QComboBox* widget, ComboBox& model) {
  {
    const QSignalBlocker block(widget);
    widget->clear();
    for (std::string_view item : model.Items()) {
      widget->addItem(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    }
  }
  widget->setEditable(false);  // a fixed list, no free text
  Follow(widget, model);
  connections_.push_back(QObject::connect(widget, &QComboBox::currentIndexChanged, widget,
                                          [&model](int index) { model.SetItemIndex(index); }));
}

void Bindings::Bind(ModelSpinBox* widget, RealSpinBox& model) {
  Follow(widget, model);
  spin_boxes_.emplace_back(widget);
  connections_.push_back(
      QObject::connect(widget, &QDoubleSpinBox::valueChanged, widget, [widget, &model](double v) {
        // Enter on an unchanged box announces the value it already shows.
        if (v == widget->ShownValue()) return;
        model.SetValue(std::clamp(v, model.Min(), model.Max()));
      }));
}

void Bindings::Bind(QLabel* widget, Label& model) { Follow(widget, model); }

// ---- EditorPage ------------------------------------------------------------------

EditorPage::EditorPage(QWidget* page, ParamEditor& editor, QString decimal_separator)
    : page_(page), editor_(editor), separator_(std::move(decimal_separator)) {}

QWidget* EditorPage::WidgetOf(ControlId id) const {
  for (const auto& [control, widget] : widgets_) {
    if (control == id) return widget;
  }
  return nullptr;
}

std::vector<QWidget*> EditorPage::Widgets() const {
  std::vector<QWidget*> widgets;
  widgets.reserve(widgets_.size());
  for (const auto& entry : widgets_) widgets.push_back(entry.second);
  return widgets;
}

void EditorPage::Build(std::span<const Place> places) {
  for (const Place& place : places) {
    Control& control = editor_.At(place.id);
    QWidget* widget = nullptr;
    switch (control.Kind()) {
      case ControlKind::kTrackBar: {
        auto* slider = new QSlider(Qt::Horizontal, page_);
        slider->setPageStep(1);
        bindings_.Bind(slider, static_cast<TrackBar&>(control));
        widget = slider;
        break;
      }
      case ControlKind::kCheckBox: {
        auto* box = new QCheckBox(page_);
        bindings_.Bind(box, static_cast<CheckBox&>(control));
        widget = box;
        break;
      }
      case ControlKind::kComboBox: {
        auto* list = new QComboBox(page_);
        bindings_.Bind(list, static_cast<ComboBox&>(control));
        widget = list;
        break;
      }
      case ControlKind::kSpinBox: {
        auto& model = static_cast<RealSpinBox&>(control);
        auto* box = new ModelSpinBox(model, separator_, page_);
        bindings_.Bind(box, model);
        widget = box;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(page_);
        bindings_.Bind(label, static_cast<Label&>(control));
        widget = label;
        break;
      }
    }
    widget->setObjectName(QString::fromLatin1(control.Name().data(),
                                              static_cast<qsizetype>(control.Name().size())));
    widget->setGeometry(place.geometry);
    widgets_.emplace_back(place.id, widget);
  }
}

void Bindings::Release() {
  for (const auto& [control, id] : observed_) control->RemoveObserver(id);
  observed_.clear();
  for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
  connections_.clear();
  for (const QPointer<ModelSpinBox>& box : spin_boxes_) {
    if (box) box->Detach();
  }
  spin_boxes_.clear();
}

}  // namespace servoprog
