// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/file_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

namespace servoprog {

namespace {

std::optional<QString> RunModal(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  return files.first();
}

std::optional<std::string> Run(QFileDialog& dialog, const FileDialogRunner& run) {
  const std::optional<QString> chosen = run ? run(dialog) : RunModal(dialog);
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  // The file system's own bytes for the name.
  return QFile::encodeName(*chosen).toStdString();
}

}  // namespace

QStringList NameFiltersFromText(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    const QString joined = patterns.join(QLatin1Char(' '));
    const QString tail = QLatin1Char('(') + parts[i + 1].trimmed() + QLatin1Char(')');
    if (description.endsWith(tail)) {
      // Qt reads the patterns from the brackets at the end, as the text shows them.
      filters << description.left(description.size() - tail.size()) + QLatin1Char('(') + joined +
                     QLatin1Char(')');
    } else {
      filters << description + QStringLiteral(" (") + joined + QLatin1Char(')');
    }
  }
  return filters;
}

std::optional<std::string> AskOpenFileName(QWidget* parent, const std::string& filter, int filter_index,
                                           const FileDialogRunner& run) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("dlgOpen1"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  const QStringList filters = NameFiltersFromText(filter);
  dialog.setNameFilters(filters);
  if (filter_index >= 1 && filter_index <= filters.size()) dialog.selectNameFilter(filters[filter_index - 1]);
  return Run(dialog, run);
}

std::optional<std::string> AskSaveFileName(QWidget* parent, const std::string& filter,
                                           const FileDialogRunner& run) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("dlgSave1"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Open lists *.svo only: a name saved without the extension would be lost
  // from sight. The dialog asks before it replaces a file.
  const QString suffix = DefaultSuffix(filter);
  dialog.setDefaultSuffix(suffix);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setNameFilters(NameFiltersFromText(filter));
  const std::optional<QString> chosen = run ? run(dialog) : RunModal(dialog);
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  // A dialog of the desktop may hand the name back as typed: the suffix is
  // added here then, and the question about the file it names asked here.
  const QString path = WithDefaultSuffix(*chosen, suffix);
  if (path != *chosen && QFileInfo::exists(path)) {
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, QGuiApplication::applicationDisplayName(),
        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return std::nullopt;
  }
  return QFile::encodeName(path).toStdString();
}

QString DefaultSuffix(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  if (parts.size() < 2) return {};
  const QString first = parts[1].split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0).trimmed();
  if (!first.startsWith(QLatin1String("*.")) || first.size() < 3) return {};
  const QString suffix = first.mid(2);
  // A pattern such as "*.*" or "*.sv?" names no one extension.
  if (suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) || suffix.contains(QLatin1Char('[')))
    return {};
  return suffix;
}

QString WithDefaultSuffix(const QString& path, const QString& suffix) {
  if (suffix.isEmpty()) return path;
  const QString name = QFileInfo(path).fileName();
  // A leading dot hides a file; it starts no extension.
  if (name.isEmpty() || name.lastIndexOf(QLatin1Char('.')) > 0) return path;
  return path + QLatin1Char('.') + suffix;
}

}  // namespace servoprog
