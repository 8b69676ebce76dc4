// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: the borderless main window. Lays out the controls, forwards clicks,
// ticks and device notifications to the core (Programmer) and shows what the
// core reports through MainView.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/main_view.h"
#include "app/settings.h"
#include "app/update_driver.h"
#include "gui/file_dialogs.h"
#include "servo/view_slots.h"

class QAccessibleEvent;
class QCloseEvent;
class QLabel;
class QMouseEvent;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QStackedWidget;
class QTimer;

namespace servoprog {

class Clock;
class HidDeviceController;
class PageFull;
class PageReduced;
class ParamEditor;
class Picture;
class Programmer;
class TForm2;

class TForm1 : public QWidget, public MainView {
  Q_OBJECT

 public:
  // Builds the window and runs the core's FormCreate. The controller and the
  // clock must outlive the window.
  TForm1(Clock& clock, HidDeviceController& controller, Settings settings, QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  Programmer& Core() { return *core_; }
  // Gives a held device back; runs once, also from the destructor.
  void FormDestroy();

  // Exactly the core's log lines, as the log panel shows them.
  const QStringList& LogLines() const { return log_lines_; }

  // The editor pages cxtbsht1 and cxtbsht4, their widgets bound to the core's editor.
  PageFull& FullPage() { return *page_full_; }
  PageReduced& ReducedPage() { return *page_reduced_; }

  // The command buttons run the core's handlers; a hook set here runs in
  // their place (tests).
  struct CommandHooks {
    std::function<void()> imgReadClick;
    std::function<void()> img5Click;
    std::function<void()> imgOpenClick;
    std::function<void()> imgSaveClick;
    std::function<void()> imgUPFClick;
    std::function<void()> vgcrnrbtnCornerButton9Click;
  };
  void SetCommandHooks(CommandHooks hooks) { hooks_ = std::move(hooks); }

  // Replaces the modal run of dlgOpen1 and dlgSave1 (tests, scripted runs).
  void SetFileDialogRunner(FileDialogRunner run) { file_dialog_runner_ = std::move(run); }
  // Asked after device notifications while no adapter is ready; a non-empty
  // answer is logged once (until it changes).
  void SetAccessAdvice(std::function<std::string()> advice) { access_advice_ = std::move(advice); }

  // The update's confirmation dialog Form2 (created at start-up beside this
  // window); without one, the window makes its own when first asked.
  void SetForm2(TForm2* form2) { form2_ = form2; }
  // Replaces the modal showing of Form2 (tests, scripted runs).
  void SetConfirmationRunner(std::function<UpdateAnswer(const QString&)> run) { confirmation_runner_ = std::move(run); }
  // True while an update runs: the window's controls (all but the log) are
  // disabled, its close request is refused and device notifications wait.
  // The run advances one step per turn of the event loop.
  bool UpdateInProgress() const { return update_running_; }
  // The time an update's slice may use before the event loop gets its turn
  // (UpdateDriver::kDefaultBudget); zero runs one step a turn.
  void SetUpdateSliceBudget(std::chrono::microseconds budget);
  // Repaints of the log panel so far (forced ones and coalesced ones).
  int LogRepaints() const { return log_repaints_; }

  // Receives the accessibility events the window raises itself (a new log
  // line) in place of the screen reader's bridge (tests).
  void SetAccessibilityUpdate(std::function<void(QAccessibleEvent&)> update) {
    accessibility_update_ = std::move(update);
  }

  // Replaces the modal message box of ShowError (tests, scripted runs).
  void SetErrorDisplay(std::function<void(const QString&)> display) { error_display_ = std::move(display); }

  // MainView
  void LogAppended(const std::string& line) override;
  void LogCleared() override;
  void LogLastReplaced(const std::string& line) override;
  void LogRefresh() override;
  void LabelChanged(LabelSlot label, const std::string& text) override;
  void ShowLinkState(bool connected) override;
  void SetPollTimer(bool running) override;
  void CloseWindow() override;
  void OpenUrl(const std::string& url) override;
  void ShowError(const std::string& message) override;
  void SetActivePage(PageSlot page) override;
  void SetButtonEnabled(ButtonSlot button, bool enabled) override;
  std::optional<std::string> AskOpenFile(const std::string& filter, int filter_index) override;
  std::optional<std::string> AskSaveFile(const std::string& filter) override;
  UpdateAnswer AskUpdateConfirmation(const std::string& question) override;
  void UpdateRunning(bool running) override;
  void UpdateProgress(std::size_t done, std::size_t total) override;

 public slots:
  void imgReadClick();
  void img5Click();
  void imgOpenClick();
  void imgSaveClick();
  void imgUPFClick();
  void vgcrnrbtnCornerButton9Click();
  void imgExitClick();
  void tmr1Timer();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void BuildCommandColumn(QWidget* rzpnl1);
  void SetTabOrder();
  // Roles, names, values and key bindings for screen readers.
  void DescribeForScreenReaders();
  // Opens at (200, 200), or where the whole window is on its screen.
  void PlaceOnItsScreen();
  // Makes the log (and with it the window) `by` pixels lower.
  void ShortenLog(int by);
  void ProcessDeviceEvents();
  void StartCore();
  void img1MouseDown(QMouseEvent* event);
  void DragMove(QMouseEvent* event);
  void RepaintLog();
  void FlushLastLine();
  void ReplaceLastLineInPanel(const QString& text);
  // One slice of the update under way (update_stepper_): steps for a few
  // milliseconds, then a turn of the event loop.
  void RunUpdateSlice();
  // Disables every child of `parent` but the log, the progress bar and their
  // ancestors (whose other children it disables in turn).
  void LockAround(QWidget* parent);
  // Hands a number typed into the focused overload box to the core.
  void CommitTypedValue();
  // Runs a core handler; an exception ends only that handler and is shown.
  void Guarded(const std::function<void()>& handler);
  // A command button's click: its hook when one is set, else the handler of
  // the core's command table.
  void Click(ButtonSlot button);

  Clock& clock_;
  std::unique_ptr<Programmer> core_;
  std::function<std::string()> access_advice_;
  std::string access_advice_logged_;
  CommandHooks hooks_;
  std::function<void(const QString&)> error_display_;
  std::function<void(QAccessibleEvent&)> accessibility_update_;
  FileDialogRunner file_dialog_runner_;
  // Bound to the core's editor: dropped before the core.
  std::unique_ptr<PageFull> page_full_;
  std::unique_ptr<PageReduced> page_reduced_;

  QStackedWidget* cxpgcntrl2_ = nullptr;
  QStackedWidget* cxpgcntrl1_ = nullptr;
  QPlainTextEdit* cxm1_ = nullptr;
  // The widget of each slot the core names, bound once as the layout is built.
  std::array<QWidget*, kSlotCount<PageSlot>> pages_{};
  std::array<QLabel*, kSlotCount<LabelSlot>> labels_{};
  std::array<QPushButton*, kSlotCount<ButtonSlot>> buttons_{};
  std::array<Picture*, kSlotCount<IconSlot>> icons_{};
  // The link areas: "Follow us" on the full page, Support and the web site below.
  Picture* img8_ = nullptr;
  Picture* image1_ = nullptr;
  Picture* img7_ = nullptr;
  QTimer* tmr1_ = nullptr;
  QSocketNotifier* jv1_notifier_ = nullptr;

  QStringList log_lines_;
  int last_line_start_ = 0;  // document position where the last log line begins
  QElapsedTimer last_repaint_;
  bool repaint_owed_ = false;    // the log changed after the last repaint
  bool last_line_owed_ = false;  // log_lines_.last() is not yet in the panel
  int log_repaints_ = 0;

  TForm2* form2_ = nullptr;
  std::unique_ptr<TForm2> own_form2_;
  std::function<UpdateAnswer(const QString&)> confirmation_runner_;
  QProgressBar* update_progress_ = nullptr;
  int progress_shown_ = -1;
  bool progress_owed_ = false;  // progress_shown_ is not yet on the bar
  bool update_running_ = false;
  QTimer* update_stepper_ = nullptr;
  std::unique_ptr<UpdateDriver> update_driver_;
  std::vector<QPointer<QWidget>> locked_widgets_;  // disabled for the run under way

  bool start_pending_ = false;
  bool started_ = false;
  bool destroyed_ = false;
  bool dragging_ = false;
  QPoint drag_offset_;
};

}  // namespace servoprog
