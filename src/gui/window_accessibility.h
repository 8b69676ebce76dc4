// SPDX-License-Identifier: GPL-3.0-or-later
// What screen readers are told about the window's controls beyond what Qt
// tells them itself: the panels are groupings (not windows), the link areas
// links that can be pressed, the command buttons carry their shortcuts, and a
// track bar is named and valued as the label above it reads ("PWM Power",
// "39.2 %"), not by its raw position.
#pragma once

#include <QKeySequence>
#include <QString>

class QLabel;
class QSlider;
class QWidget;

namespace servoprog::accessibility {

// Installs the window's interfaces for the widgets marked below; once per
// process, before the first widget is asked for its interface.
void InstallFactory();

// The main window itself.
void MarkWindow(QWidget* widget, const QString& name);
// A panel that only groups controls.
void MarkGroup(QWidget* widget, const QString& name);
// A picture that only shows something.
void MarkPicture(QWidget* widget, const QString& name);
// A link area (a Picture): role link, its press action clicks it.
void MarkLink(QWidget* widget, const QString& name);
// A command button: its press action clicks it; `key` is its shortcut.
void MarkCommand(QWidget* widget, const QKeySequence& key);
// A drop-down list named by its caption, valued by the entry it shows (Qt
// names a list by its entry on Linux).
void MarkList(QWidget* list, const QString& name);
// A track bar named and valued by its label: "Caption: value".
void MarkValueLabel(QSlider* slider, QLabel* label);

}  // namespace servoprog::accessibility
