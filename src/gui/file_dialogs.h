// SPDX-License-Identifier: GPL-3.0-or-later
// dlgOpen1 and dlgSave1 as Qt file dialogs. The core gives each dialog's
// filter as the window stores it: "description|patterns|description|patterns".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace servoprog {

// Qt's name filters for a filter text: "Servo config file(*.svo)|*.svo" gives
// "Servo config file(*.svo)"; a description that does not end with its
// patterns in brackets gets them appended ("Text|*.txt;*.log" gives
// "Text (*.txt *.log)"). A trailing description without patterns is dropped.
QStringList NameFiltersFromText(const std::string& filter);

// Runs a configured dialog and gives the chosen file, or nullopt when the
// user cancels. The default runs it modally; tests put their own in.
using FileDialogRunner = std::function<std::optional<QString>(QFileDialog&)>;

// dlgOpen1: an existing file; `filter_index` counts from 1.
std::optional<std::string> AskOpenFileName(QWidget* parent, const std::string& filter, int filter_index,
                                           const FileDialogRunner& run);
// dlgSave1: a name typed without an extension gets the first pattern's
// (".svo"), and an existing file is replaced only after the user said yes (the
// core then writes through a temporary file and renames it into place).
std::optional<std::string> AskSaveFileName(QWidget* parent, const std::string& filter,
                                           const FileDialogRunner& run);

// The extension of a filter text's first pattern: "svo" for
// "Servo config file(*.svo)|*.svo"; empty when it names none.
QString DefaultSuffix(const std::string& filter);
// `path` with ".suffix" added when its file name has no extension
// ("myservo" gives "myservo.svo", ".servo" ".servo.svo"; "my.servo" stays).
QString WithDefaultSuffix(const QString& path, const QString& suffix);

}  // namespace servoprog
