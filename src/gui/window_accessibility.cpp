// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/window_accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QSlider>

#include "gui/picture.h"

namespace servoprog::accessibility {

namespace {

// These dynamic property names carry the marks from the Mark functions to Factory and
// WindowAccessible.
constexpr char kRole[] = "servoprogAccessibleRole";
constexpr char kKey[] = "servoprogAccessibleKey";
constexpr char kValueLabel[] = "servoprogAccessibleValueLabel";

// Serves every widget that carries a role mark and reports that role in place of the one Qt would
// give it.
class WindowAccessible : public QAccessibleWidget {
 public:
  WindowAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  QString text(QAccessible::Text t) const override {
    if (const QLabel* label = ValueLabel()) {
      // "PWM Power: 39.2 %" names the bar "PWM Power" and gives "39.2 %".
      const QString caption = label->text();
      const qsizetype colon = caption.indexOf(QLatin1Char(':'));
      // A name set explicitly wins; the caption before the colon names the bar only when no name
      // is set, and a caption without a colon names it whole.
      if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return (colon < 0 ? caption : caption.left(colon)).trimmed();
      // A caption without a colon gives an empty value.
      if (t == QAccessible::Value) return colon < 0 ? QString() : caption.mid(colon + 1).trimmed();
    }
    if (const auto* list = qobject_cast<const QComboBox*>(widget()); list && t == QAccessible::Value)
      return list->currentText();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Link roles also report the linked state.
    if (role() == QAccessible::Link) s.linked = true;
    return s;
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    // The press action is put first, so it becomes the default action.
    if (Pressable()) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& action) override {
    // A press on a disabled widget is consumed without effect rather than passed to the base
    // class.
    if (action == pressAction() && Pressable() && widget()->isEnabled()) {
      if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
        button->click();
      } else if (auto* picture = qobject_cast<Picture*>(widget())) {
        // Picture has no click method, so the signal is emitted directly, just as a key or mouse
        // click would.
        emit picture->clicked();
      } else if (auto* list = qobject_cast<QComboBox*>(widget())) {
        list->showPopup();
      }
      return;
    }
    QAccessibleWidget::doAction(action);
  }

  QStringList keyBindingsForAction(const QString& action) const override {
    const QString key = widget()->property(kKey).toString();
    // Only the press action reports the stored shortcut, and only when one was stored.
    if (action == pressAction() && !key.isEmpty()) return {key};
    return QAccessibleWidget::keyBindingsForAction(action);
  }

 private:
  bool Pressable() const {
    return role() == QAccessible::Link || role() == QAccessible::Button || role() == QAccessible::ComboBox;
  }
  // The property holds a QObject pointer; the cast gives null when it is unset or is not a label.
  const QLabel* ValueLabel() const { return qobject_cast<const QLabel*>(widget()->property(kValueLabel).value<QObject*>()); }
};

// Unmarked widgets get null, so Qt falls back to its own interfaces for them.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  const QVariant role = widget->property(kRole);
  if (!role.isValid()) return nullptr;
  return new WindowAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
}

void Mark(QWidget* widget, QAccessible::Role role, const QString& name) {
  widget->setProperty(kRole, int(role));
  // An empty name leaves any existing accessible name as it is.
  if (!name.isEmpty()) widget->setAccessibleName(name);
  // A change of value while the widget was built may have made Qt's own
  // interface already; it goes, so that the next query comes here.
  if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
      made != nullptr && dynamic_cast<WindowAccessible*>(made) == nullptr)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void InstallFactory() {
  // A function-local static is initialised once, and C++ makes that initialisation thread-safe, so
  // the factory is installed a single time however often this is called.
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}

void MarkWindow(QWidget* widget, const QString& name) { Mark(widget, QAccessible::Window, name); }
void MarkGroup(QWidget* widget, const QString& name) { Mark(widget, QAccessible::Grouping, name); }
void MarkPicture(QWidget* widget, const QString& name) { Mark(widget, QAccessible::Graphic, name); }
void MarkLink(QWidget* widget, const QString& name) { Mark(widget, QAccessible::Link, name); }

void MarkCommand(QWidget* widget, const QKeySequence& key) {
  Mark(widget, QAccessible::Button, {});
  // NativeText stores the shortcut in the platform's display form.
  widget->setProperty(kKey, key.toString(QKeySequence::NativeText));
}

void MarkList(QWidget* list, const QString& name) { Mark(list, QAccessible::ComboBox, name); }

void MarkValueLabel(QSlider* slider, QLabel* label) {
  Mark(slider, QAccessible::Slider, {});
  // The label is stored as a QObject pointer in a QVariant, which ValueLabel reads back.
  slider->setProperty(kValueLabel, QVariant::fromValue<QObject*>(label));
  // Orca speaks a control by the label that labels it, and Qt labels a
  // widget by its buddy: the bar is heard as its label reads ("PWM Power:
  // 39.2 % slider"), value included, where its own value would be the raw
  // position.
  label->setBuddy(slider);
}

}  // namespace servoprog::accessibility
