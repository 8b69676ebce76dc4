// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main_window.h"

#include <exception>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QApplication>
#include <QGuiApplication>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QKeySequence>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTextCursor>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QAccessible>
#include <QComboBox>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "app/command_table.h"
#include "app/programmer.h"
#include "gui/editor_binding.h"
#include "gui/page_full.h"
#include "gui/page_reduced.h"
#include "gui/picture.h"
#include "gui/pictures.h"
#include "gui/update_dialog.h"
#include "gui/window_accessibility.h"
#include "gui/window_placement.h"
#include "params/param_editor.h"

namespace servoprog {

namespace {

constexpr int kStartFallbackMs = 500;
// Long synchronous work refreshes the log after every line; repainting that
// often costs as much as the USB exchange, so forced repaints are spaced out.
constexpr qint64 kMinRepaintIntervalMs = 33;
// The log never gets lower than four lines of its text, however low the screen.
constexpr int kShortestLogHeight = 64;

const QColor kPanelColour(35, 24, 21);
const QColor kLogBackground(42, 42, 42);
const QColor kCommandColumnColour(30, 29, 34);

QFont PixelFont(const QString& family, int px, bool bold) {
  QFont f(family);
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

QString WidgetName(std::string_view name) { return QString::fromLatin1(name.data(), qsizetype(name.size())); }

template <typename W>
W* Named(W* widget, std::string_view name, const QRect& geometry) {
  widget->setObjectName(WidgetName(name));
  widget->setGeometry(geometry);
  return widget;
}

QWidget* Page(QStackedWidget* control, std::string_view name) {
  auto* page = new QWidget(control);
  page->setObjectName(WidgetName(name));
  control->addWidget(page);
  return page;
}

// The servo information labels: white Arial 12 px bold on the page's picture.
QLabel* InfoLabel(QWidget* page, LabelSlot slot, const QRect& geometry) {
  auto* label = Named(new QLabel(page), SlotName(slot), geometry);
  label->setFont(PixelFont(QStringLiteral("Arial"), 12, true));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(pal);
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

// Where each servo information label sits: the same three places on both pages.
struct InfoLabelPlace {
  LabelSlot slot;
  PageSlot page;
  QRect geometry;
};
const InfoLabelPlace kInfoLabels[] = {
    {LabelSlot::kFullServoName, PageSlot::kFull, QRect(40, 318, 180, 18)},
    {LabelSlot::kFullManufacture, PageSlot::kFull, QRect(236, 318, 180, 18)},
    {LabelSlot::kFullFirmware, PageSlot::kFull, QRect(432, 318, 176, 18)},
    {LabelSlot::kReducedServoName, PageSlot::kReduced, QRect(40, 318, 180, 18)},
    {LabelSlot::kReducedManufacture, PageSlot::kReduced, QRect(236, 318, 180, 18)},
    {LabelSlot::kReducedFirmware, PageSlot::kReduced, QRect(432, 318, 176, 18)},
};

Picture* LinkArea(QWidget* parent, const char* name, const QRect& geometry) {
  auto* area = Named(new Picture(parent), name, geometry);
  area->setCursor(Qt::PointingHandCursor);
  return area;
}

const char* const kCommandStyle = R"(
QPushButton {
  color: rgb(238, 238, 238);
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(82, 83, 92), stop:1 rgb(55, 56, 63));
  border: 1px solid rgb(16, 16, 19);
  border-radius: 3px;
}
QPushButton:hover {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(104, 105, 116), stop:1 rgb(70, 71, 80));
}
QPushButton:pressed { background: rgb(232, 128, 36); color: rgb(20, 20, 20); }
QPushButton:focus { border: 2px solid rgb(255, 176, 64); }
QPushButton:disabled { color: rgb(112, 112, 118); background: rgb(48, 48, 53); }
)";

const char* const kLogStyle = R"(
QPlainTextEdit { background: rgb(42, 42, 42); color: white; border: 2px solid rgb(42, 42, 42); }
QPlainTextEdit:focus { border: 2px solid rgb(255, 176, 64); }
QScrollBar:vertical { background: rgb(34, 34, 36); width: 12px; margin: 0; }
QScrollBar::handle:vertical { background: rgb(86, 86, 92); min-height: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

// Where each command button sits in the command column, and the test hook
// that stands in for its handler. What the buttons say, their keys and their
// handlers are the core's command table.
struct CommandPlace {
  ButtonSlot button;
  int top;
  std::function<void()> TForm1::CommandHooks::*hook;
};
const CommandPlace kCommandPlaces[] = {
    {ButtonSlot::kRead, 7, &TForm1::CommandHooks::imgReadClick},
    {ButtonSlot::kWrite, 49, &TForm1::CommandHooks::img5Click},
    {ButtonSlot::kOpen, 95, &TForm1::CommandHooks::imgOpenClick},
    {ButtonSlot::kSave, 139, &TForm1::CommandHooks::imgSaveClick},
    {ButtonSlot::kUpdate, 182, &TForm1::CommandHooks::imgUPFClick},
    {ButtonSlot::kDefault, 224, &TForm1::CommandHooks::vgcrnrbtnCornerButton9Click},
    {ButtonSlot::kExit, 265, nullptr},
};
static_assert(std::size(kCommandPlaces) == kCommands.size());

// Qt's key codes of the letters are their upper-case characters.
QKeySequence CommandKey(const CommandRow& c) { return QKeySequence(Qt::CTRL | Qt::Key(c.window_key)); }

// Whether a key is one of the commands' shortcuts.
bool IsCommandKey(const QKeyEvent& event) {
  const int key = event.keyCombination().toCombined() & ~int(Qt::KeypadModifier);
  for (const CommandRow& c : kCommands) {
    if (CommandKey(c)[0].toCombined() == key) return true;
  }
  return false;
}

}  // namespace

TForm1::TForm1(Clock& clock, HidDeviceController& controller, Settings settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), clock_(clock) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  setFixedSize(748, 635);
  setWindowIcon(pictures::ProgramIcon());
  setFont(PixelFont(QStringLiteral("MS Sans Serif"), 11, false));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);  // the window-frame colour
  setPalette(pal);
  setAutoFillBackground(true);

  accessibility::InstallFactory();
  BuildLayout();

  tmr1_ = new QTimer(this);
  tmr1_->setObjectName(QStringLiteral("tmr1"));
  tmr1_->setInterval(kPollPeriod);
  connect(tmr1_, &QTimer::timeout, this, &TForm1::tmr1Timer);
  // An update advances a slice of steps (a few milliseconds) per turn of the
  // event loop, so the window keeps painting and answering the desktop in
  // between.
  update_stepper_ = new QTimer(this);
  update_stepper_->setObjectName(QStringLiteral("updateStepper"));
  update_stepper_->setInterval(0);
  connect(update_stepper_, &QTimer::timeout, this, &TForm1::RunUpdateSlice);

  core_ = std::make_unique<Programmer>(clock, controller, *this, std::move(settings));
  update_driver_ = std::make_unique<UpdateDriver>(*core_, clock_);
  // The editor's one-decimal labels and boxes use the locale's separator.
  const QString separator = QLocale().decimalPoint();
  core_->Editor().SetDecimalSeparator(separator.toStdString());
  page_full_ = std::make_unique<PageFull>(pages_[std::size_t(PageSlot::kFull)], core_->Editor(), separator);
  page_reduced_ = std::make_unique<PageReduced>(pages_[std::size_t(PageSlot::kReduced)], core_->Editor(), separator);
  SetTabOrder();
  DescribeForScreenReaders();
  // Runs the editor's start-up handlers, which the pages now follow.
  core_->FormCreate();
  PlaceOnItsScreen();
  // The commands' shortcuts win over a text box's own bindings (Ctrl+U and
  // Ctrl+D edit a line in every Qt text field): see eventFilter.
  QCoreApplication::instance()->installEventFilter(this);
}

TForm1::~TForm1() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  FormDestroy();
  delete jv1_notifier_;
  jv1_notifier_ = nullptr;
  tmr1_->stop();
  page_full_.reset();
  page_reduced_.reset();
  update_driver_.reset();
  core_.reset();
}

void TForm1::BuildLayout() {
  cxpgcntrl2_ = Named(new QStackedWidget(this), "cxpgcntrl2", QRect(-8, 0, 760, 637));
  QWidget* cxtbsht5 = Page(cxpgcntrl2_, "cxtbsht5");
  cxpgcntrl2_->setCurrentWidget(cxtbsht5);

  // Creation order is stacking order: later controls lie on top.
  auto* img2 = Named(new Picture(cxtbsht5, pictures::PaintBottomStrip), "img2", QRect(0, 637 - 36, 760, 36));
  auto* img1 = Named(new Picture(cxtbsht5, pictures::PaintHeader), "img1", QRect(8, 0, 761, 251));
  for (Picture* drag : {img1, img2}) {
    connect(drag, &Picture::mousePressed, this, &TForm1::img1MouseDown);
    connect(drag, &Picture::mouseMoved, this, &TForm1::DragMove);
    connect(drag, &Picture::mouseReleased, this, [this] { dragging_ = false; });
  }
  auto* img7 = img7_ = LinkArea(cxtbsht5, "img7", QRect(592, 584, 169, 49));
  img7->MakeLink(QStringLiteral("Visit our website"));
  connect(img7, &Picture::clicked, this, [this] { Guarded([this] { core_->img7Click(); }); });
  auto* image1 = image1_ = LinkArea(cxtbsht5, "Image1", QRect(544, 584, 57, 49));
  image1->MakeLink(QStringLiteral("Support"));
  connect(image1, &Picture::clicked, this, [this] { Guarded([this] { core_->Image1Click(); }); });

  auto* rzpnl1 = Named(new QFrame(cxtbsht5), "rzpnl1", QRect(8, 249, 753, 352));
  QPalette panel = rzpnl1->palette();
  panel.setColor(QPalette::Window, kPanelColour);
  rzpnl1->setPalette(panel);
  rzpnl1->setAutoFillBackground(true);

  // The log lays out its (empty) text as soon as it exists and again on each
  // font change. Given its own font before it joins the window, it never loads
  // the window font, which nothing on screen draws with.
  cxm1_ = new QPlainTextEdit;
  cxm1_->setFont(PixelFont(QStringLiteral("Arial"), 13, false));
  cxm1_->setParent(cxtbsht5);
  Named(cxm1_, "cxm1", QRect(24, 88, 697, 129));
  // The update's progress, under the log; shown only while an update runs.
  update_progress_ = Named(new QProgressBar(cxtbsht5), "pbUpdate", QRect(24, 219, 697, 10));
  update_progress_->setRange(0, 100);
  update_progress_->setTextVisible(false);
  update_progress_->hide();
  cxm1_->setReadOnly(true);
  cxm1_->setFrameShape(QFrame::NoFrame);
  cxm1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cxm1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  cxm1_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  cxm1_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  cxm1_->setStyleSheet(QString::fromLatin1(kLogStyle));
  QPalette log = cxm1_->palette();
  log.setColor(QPalette::Base, kLogBackground);
  log.setColor(QPalette::Text, Qt::white);
  cxm1_->setPalette(log);
  // The log is never trimmed; an undo history of it would only grow.
  cxm1_->document()->setUndoRedoEnabled(false);

  Picture*& imgNoConn = icons_[std::size_t(IconSlot::kNotConnected)];
  imgNoConn = Named(new Picture(cxtbsht5, [](QPainter& p, const QRect& r) { pictures::PaintLinkIcon(p, r, false); }),
                    SlotName(IconSlot::kNotConnected), QRect(40, 607, 25, 25));
  Picture*& imgConn = icons_[std::size_t(IconSlot::kConnected)];
  imgConn = Named(new Picture(cxtbsht5, [](QPainter& p, const QRect& r) { pictures::PaintLinkIcon(p, r, true); }),
                  SlotName(IconSlot::kConnected), QRect(16, 607, 25, 25));
  imgNoConn->setEnabled(false);
  imgConn->setEnabled(false);

  // Editor pages; their tab rows are never shown, the system picks the page.
  cxpgcntrl1_ = Named(new QStackedWidget(rzpnl1), "cxpgcntrl1", QRect(-8, 0, 761, 353));
  QWidget* cxtbsht1 = pages_[std::size_t(PageSlot::kFull)] = Page(cxpgcntrl1_, SlotName(PageSlot::kFull));
  Page(cxpgcntrl1_, "cxtbsht2");
  Page(cxpgcntrl1_, "cxtbsht3");
  QWidget* cxtbsht4 = pages_[std::size_t(PageSlot::kReduced)] = Page(cxpgcntrl1_, SlotName(PageSlot::kReduced));
  cxpgcntrl1_->setCurrentWidget(cxtbsht1);

  Named(new Picture(cxtbsht1, pictures::PaintFullEditor), "img4", QRect(0, 0, 761, 353));
  auto* img8 = img8_ = LinkArea(cxtbsht1, "img8", QRect(448, 0, 161, 41));
  img8->MakeLink(QStringLiteral("Follow us"));
  connect(img8, &Picture::clicked, this, [this] { Guarded([this] { core_->img8Click(); }); });
  Named(new Picture(cxtbsht4, pictures::PaintReducedEditor), "img9", QRect(0, 0, 761, 353));
  for (const InfoLabelPlace& place : kInfoLabels)
    labels_[std::size_t(place.slot)] = InfoLabel(pages_[std::size_t(place.page)], place.slot, place.geometry);

  BuildCommandColumn(rzpnl1);
}

void TForm1::PlaceOnItsScreen() {
  // (200, 200) where the whole window fits there; on a smaller screen (or a
  // larger scale factor) as near to it as the window is wholly on the screen
  // that holds it, panels excluded. A screen lower than the window gets a
  // shorter log, down to four lines, so that the whole window fits there too.
  const QPoint wanted(200, 200);
  const QSize size = frameGeometry().size();
  QScreen* screen = QGuiApplication::screenAt(wanted + QPoint(size.width() / 2, size.height() / 2));
  if (screen == nullptr) screen = QGuiApplication::screenAt(wanted);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    move(wanted);
    return;
  }
  const QRect available = screen->availableGeometry();
  ShortenLog(HeightToGiveUp(size.height(), available.height(), cxm1_->height() - kShortestLogHeight));
  move(PlaceOnScreen(wanted, frameGeometry().size(), available));
}

void TForm1::ShortenLog(int by) {
  if (by <= 0) return;
  // Everything under the log moves up; the log and the header around it get
  // shorter, and so does the window.
  QWidget* sheet = cxpgcntrl2_->currentWidget();
  const int under_log = cxm1_->geometry().bottom();
  for (QWidget* w : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->y() > under_log) w->move(w->x(), w->y() - by);
  }
  for (QWidget* w : {sheet->findChild<QWidget*>(QStringLiteral("img1")), static_cast<QWidget*>(cxm1_),
                     static_cast<QWidget*>(cxpgcntrl2_)})
    w->resize(w->width(), w->height() - by);
  setFixedSize(width(), height() - by);
}

void TForm1::DescribeForScreenReaders() {
  using namespace accessibility;
  // The panels group controls; only the window is a window.
  MarkWindow(this, QStringLiteral("Program Software"));
  for (const char* name : {"cxpgcntrl2", "cxtbsht5", "rzpnl1", "cxpgcntrl1", "cxtbsht2", "cxtbsht3"})
    MarkGroup(findChild<QWidget*>(QLatin1String(name)), {});
  MarkGroup(pages_[std::size_t(PageSlot::kFull)], QStringLiteral("Parameters"));
  MarkGroup(pages_[std::size_t(PageSlot::kReduced)], QStringLiteral("Parameters"));
  MarkGroup(findChild<QWidget*>(QStringLiteral("vgscn1")), QStringLiteral("Commands"));
  for (const char* name : {"img1", "img2", "img4", "img9"}) MarkPicture(findChild<QWidget*>(QLatin1String(name)), {});
  MarkPicture(icons_[std::size_t(IconSlot::kConnected)], QStringLiteral("Adapter connected"));
  MarkPicture(icons_[std::size_t(IconSlot::kNotConnected)], QStringLiteral("No adapter"));
  for (Picture* link : {img8_, image1_, img7_}) MarkLink(link, link->accessibleName());
  for (const CommandRow& c : kCommands) MarkCommand(buttons_[std::size_t(c.button)], CommandKey(c));
  cxm1_->setAccessibleName(QStringLiteral("Log"));
  // The log's scroll area parts group; they are not windows either.
  for (QWidget* part : cxm1_->findChildren<QWidget*>()) {
    if (part->objectName().startsWith(QLatin1String("qt_scrollarea"))) MarkGroup(part, {});
  }

  // The editor: each track bar is named and valued by the label above it.
  const std::pair<ControlId, ControlId> bars[] = {
      {ControlId::rztrAngle, ControlId::lbl2}, {ControlId::rztrNeutral, ControlId::lbl6},
      {ControlId::rztrDamping, ControlId::lbl4}, {ControlId::rztrPWM, ControlId::lbl3},
      {ControlId::rztrSensi, ControlId::lbl5},   {ControlId::rztrPPM, ControlId::lbl1},
      {ControlId::rztr3, ControlId::lbl13},      {ControlId::rztr2, ControlId::lbl12},
  };
  const auto widget_of = [this](ControlId id) {
    QWidget* w = page_full_->WidgetOf(id);
    return w != nullptr ? w : page_reduced_->WidgetOf(id);
  };
  for (const auto& [bar, label] : bars)
    MarkValueLabel(static_cast<QSlider*>(widget_of(bar)), static_cast<QLabel*>(widget_of(label)));
  // The overload boxes by their row and column, with their units.
  const std::pair<ControlId, const char*> boxes[] = {
      {ControlId::edtL1PWM, "Level 1 power (%)"},   {ControlId::edtL1Time, "Level 1 time (s)"},
      {ControlId::edtL2PWM, "Level 2 power (%)"},   {ControlId::edtL2Time, "Level 2 time (s)"},
      {ControlId::edtL3PWM, "Level 3 power (%)"},   {ControlId::edtL3Time, "Level 3 time (s)"},
  };
  for (const auto& [box, name] : boxes) widget_of(box)->setAccessibleName(QString::fromLatin1(name));
  // The list by its caption, not by the entry it shows.
  MarkList(widget_of(ControlId::cbbLostPPM), QStringLiteral("Lose PPM Protection"));
  static_cast<QLabel*>(widget_of(ControlId::lbl7))->setBuddy(widget_of(ControlId::cbbLostPPM));
}

void TForm1::SetTabOrder() {
  // Reading order: the log, the editor page shown (its badge first, then its
  // controls column by column), the command column top to bottom, the links
  // of the bottom strip left to right. Tab skips what is hidden or disabled,
  // so only the page on show takes part.
  cxm1_->setTabChangesFocus(true);
  std::vector<QWidget*> chain = {cxm1_, img8_};
  for (const EditorPage* page : {static_cast<const EditorPage*>(page_full_.get()),
                                 static_cast<const EditorPage*>(page_reduced_.get())}) {
    for (QWidget* widget : page->Widgets()) {
      if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget);
    }
  }
  chain.insert(chain.end(), buttons_.begin(), buttons_.end());
  chain.push_back(image1_);
  chain.push_back(img7_);
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TForm1::BuildCommandColumn(QWidget* rzpnl1) {
  // Created last so it lies over the right part of the editor pages.
  auto* vgscn1 = Named(new QFrame(rzpnl1), "vgscn1", QRect(620, 24, 105, 313));
  QPalette scene = vgscn1->palette();
  scene.setColor(QPalette::Window, kCommandColumnColour);
  vgscn1->setPalette(scene);
  vgscn1->setAutoFillBackground(true);
  vgscn1->setStyleSheet(QString::fromLatin1(kCommandStyle));

  const QFont font = PixelFont(QStringLiteral("Arial"), 14, true);
  for (const CommandPlace& place : kCommandPlaces) {
    const CommandRow& c = CommandOf(place.button);
    const QString caption = QString::fromUtf8(c.caption.data(), qsizetype(c.caption.size()));
    const QString what = QString::fromUtf8(c.what.data(), qsizetype(c.what.size()));
    auto* button = Named(new QPushButton(caption, vgscn1), SlotName(c.button), QRect(10, place.top, 80, 28));
    buttons_[std::size_t(c.button)] = button;
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);  // Tab reaches it; a click leaves the focus where it was
    button->setAccessibleName(caption);
    const QKeySequence key = CommandKey(c);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(what, key.toString(QKeySequence::NativeText)));
    button->setAccessibleDescription(what);
    connect(button, &QPushButton::clicked, this, [this, slot = c.button] { Click(slot); });
    // The shortcut clicks the button, so a disabled one ignores it too.
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
  }
  vgscn1->raise();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_ || start_pending_) return;
  start_pending_ = true;
  // A keyboard user starts on the first command, not on a link area.
  buttons_[std::size_t(ButtonSlot::kRead)]->setFocus(Qt::OtherFocusReason);
  // The controller reports the devices present once the event loop runs. The
  // first exchange with an adapter blocks for a while, so it waits until the
  // window's first frame is on the screen; the fallback covers a platform
  // that never exposes the window.
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  QTimer::singleShot(kStartFallbackMs, this, &TForm1::StartCore);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // A widget of this window asked whether it takes a key before the window's
  // shortcuts do. For the commands' keys the answer is no, whatever has the
  // focus: Ctrl+D runs Default, it does not delete a character in a box.
  // Dialogs are windows of their own and keep their keys.
  if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this &&
      IsCommandKey(*static_cast<QKeyEvent*>(event))) {
    event->ignore();
    return true;
  }
  if (event->type() == QEvent::Expose && watched == windowHandle() && !started_) {
    watched->removeEventFilter(this);
    // Queued behind the expose, which paints the window synchronously.
    QTimer::singleShot(0, this, &TForm1::StartCore);
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The window stays while an update runs: the servo must not be left in its boot loader.
  if (update_running_) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::StartCore() {
  if (started_) return;
  started_ = true;
  Guarded([this] { core_->Start(); });
  const int fd = core_->Controller().EventFd();
  if (fd >= 0 && !jv1_notifier_) {
    jv1_notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(jv1_notifier_, &QSocketNotifier::activated, this,
            [this] { ProcessDeviceEvents(); });
  }
  ProcessDeviceEvents();
  // The devices present have been reported. Without an adapter the log would
  // hold the version alone and Read would only say "Error 01": say what is
  // missing, unless the advice on an adapter that cannot be opened was given.
  if (!core_->Link().AdapterCheckedOut && !core_->Link().AdapterReady && access_advice_logged_.empty())
    core_->AppendNote(kNoAdapterHint);
}

void TForm1::ProcessDeviceEvents() {
  Guarded([this] { core_->ProcessEvents(); });
  if (!access_advice_) return;
  if (core_->Link().AdapterReady) {
    access_advice_logged_.clear();
    return;
  }
  const std::string advice = access_advice_();
  if (!advice.empty() && advice != access_advice_logged_) core_->AppendNote(advice);
  access_advice_logged_ = advice;
}

void TForm1::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (tmr1_) tmr1_->stop();
  Guarded([this] { core_->FormDestroy(); });
}

void TForm1::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    ShowError(std::string());
  }
}

void TForm1::CommitTypedValue() {
  // A button or a shortcut leaves the focus in the box: a number typed there
  // but not yet confirmed is what the user sees, so the command gets it.
  if (auto* box = qobject_cast<ModelSpinBox*>(QApplication::focusWidget()); box && box->window() == this) box->Commit();
}

void TForm1::Click(ButtonSlot button) {
  const CommandRow& c = CommandOf(button);
  // Exit runs whatever else does: the window's own close refuses during an update.
  if (button == ButtonSlot::kExit) {
    Guarded([&] { (core_.get()->*c.handler)(); });
    return;
  }
  // No command runs while an update does, however it was asked for.
  if (update_running_) return;
  const std::function<void()>* hook = nullptr;
  for (const CommandPlace& place : kCommandPlaces) {
    if (place.button == button && place.hook != nullptr) hook = &(hooks_.*place.hook);
  }
  if (hook != nullptr && *hook) {
    CommitTypedValue();
    Guarded(*hook);
    return;
  }
  // The window steps the update from its event loop rather than running it whole.
  if (button == ButtonSlot::kUpdate) {
    Guarded([this] { core_->BeginUpdate(); });
    if (core_->UpdateUnderWay()) update_stepper_->start();
    return;
  }
  CommitTypedValue();
  Guarded([&] { (core_.get()->*c.handler)(); });
}

void TForm1::imgReadClick() { Click(ButtonSlot::kRead); }
void TForm1::img5Click() { Click(ButtonSlot::kWrite); }
void TForm1::imgOpenClick() { Click(ButtonSlot::kOpen); }
void TForm1::imgSaveClick() { Click(ButtonSlot::kSave); }
void TForm1::imgUPFClick() { Click(ButtonSlot::kUpdate); }
void TForm1::vgcrnrbtnCornerButton9Click() { Click(ButtonSlot::kDefault); }
void TForm1::imgExitClick() { Click(ButtonSlot::kExit); }

void TForm1::SetUpdateSliceBudget(std::chrono::microseconds budget) {
  update_driver_ = std::make_unique<UpdateDriver>(*core_, clock_, budget);
}

void TForm1::RunUpdateSlice() {
  // A step may show a modal dialog (the package choice, the question), whose
  // own event loop must not run the next step inside this one.
  update_stepper_->stop();
  bool more = false;
  Guarded([&] { more = update_driver_->RunSlice() != SliceEnd::kRunEnded; });
  if (more && core_->UpdateUnderWay()) update_stepper_->start();
}
void TForm1::tmr1Timer() { Guarded([this] { core_->tmr1Timer(); }); }

void TForm1::img1MouseDown(QMouseEvent* event) {
  // Any button drags, as a press on a caption would.
  if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
  dragging_ = true;
  drag_offset_ = event->globalPosition().toPoint() - pos();
}

void TForm1::DragMove(QMouseEvent* event) {
  if (!dragging_) return;
  if (event->buttons() == Qt::NoButton) {
    dragging_ = false;
    return;
  }
  move(event->globalPosition().toPoint() - drag_offset_);
}

// --- MainView ---------------------------------------------------------------

void TForm1::LogAppended(const std::string& line) {
  FlushLastLine();
  const QString text = QString::fromStdString(line);
  log_lines_.append(text);
  QScrollBar* bar = cxm1_->verticalScrollBar();
  const bool follow = bar->value() == bar->maximum();
  QTextCursor cursor(cxm1_->document());
  cursor.movePosition(QTextCursor::End);
  if (log_lines_.size() > 1) cursor.insertBlock();
  last_line_start_ = cursor.position();
  cursor.insertText(text);
  if (follow) bar->setValue(bar->maximum());
  // Screen readers hear of the new line wherever the focus is.
  QAccessibleTextInsertEvent inserted(cxm1_, last_line_start_, text);
  if (accessibility_update_) {
    accessibility_update_(inserted);
  } else {
    QAccessible::updateAccessibility(&inserted);
  }
}

void TForm1::LogCleared() {
  last_line_owed_ = false;
  log_lines_.clear();
  cxm1_->clear();
  last_line_start_ = 0;
}

void TForm1::LogLastReplaced(const std::string& line) {
  if (log_lines_.isEmpty()) {
    LogAppended(line);
    return;
  }
  const QString text = QString::fromStdString(line);
  log_lines_.last() = text;
  // An update replaces the last line once per script line: the panel's text
  // follows when it is next painted, not at every replacement.
  if (update_running_) {
    last_line_owed_ = true;
    return;
  }
  ReplaceLastLineInPanel(text);
}

void TForm1::FlushLastLine() {
  if (!last_line_owed_) return;
  last_line_owed_ = false;
  ReplaceLastLineInPanel(log_lines_.last());
}

void TForm1::ReplaceLastLineInPanel(const QString& text) {
  QScrollBar* bar = cxm1_->verticalScrollBar();
  const bool follow = bar->value() == bar->maximum();
  QTextCursor cursor(cxm1_->document());
  cursor.setPosition(last_line_start_);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.insertText(text);
  if (follow) bar->setValue(bar->maximum());
}

void TForm1::LogRefresh() {
  // Repaints are coalesced to one a frame: a skipped refresh is no loss, the
  // text is in place and the next one (or the end of the work) shows it.
  repaint_owed_ = true;
  if (!last_repaint_.isValid() || last_repaint_.elapsed() >= kMinRepaintIntervalMs) RepaintLog();
}

void TForm1::RepaintLog() {
  FlushLastLine();
  if (update_running_) {
    // An update gives the event loop a turn every slice: the panel and the
    // bar are painted there, once, with what the steps changed meanwhile.
    cxm1_->update();
    if (progress_owed_) update_progress_->setValue(progress_shown_);
    progress_owed_ = false;
  } else {
    cxm1_->repaint();
    if (update_progress_->isVisible()) update_progress_->repaint();
  }
  last_repaint_.start();
  repaint_owed_ = false;
  ++log_repaints_;
}

UpdateAnswer TForm1::AskUpdateConfirmation(const std::string& question) {
  const QString text = QString::fromStdString(question);
  if (confirmation_runner_) return confirmation_runner_(text);
  TForm2* dialog = form2_;
  if (dialog == nullptr) {
    if (!own_form2_) own_form2_ = std::make_unique<TForm2>();
    dialog = own_form2_.get();
  }
  return dialog->AskModal(text, *this);
}

void TForm1::LockAround(QWidget* parent) {
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child == cxm1_ || child == update_progress_ || child->isWindow() || !child->isEnabled()) continue;
    if (child->isAncestorOf(cxm1_)) {
      LockAround(child);
      continue;
    }
    locked_widgets_.push_back(child);
    child->setEnabled(false);
  }
}

void TForm1::UpdateRunning(bool running) {
  if (running) {
    update_running_ = true;
    // The window's own controls take no input until the run ends: every
    // child but the log and the progress bar is disabled (a child already
    // disabled stays as it is and is not enabled afterwards).
    locked_widgets_.clear();
    LockAround(this);
    // Arrivals and removals wait in the controller until the run ends.
    if (jv1_notifier_) jv1_notifier_->setEnabled(false);
    progress_shown_ = -1;
    progress_owed_ = false;
    update_progress_->setValue(0);
    update_progress_->show();
    return;
  }
  update_running_ = false;
  for (const QPointer<QWidget>& widget : locked_widgets_)
    if (widget) widget->setEnabled(true);
  locked_widgets_.clear();
  update_progress_->hide();
  // The last progress line and the end of the run are on screen at once.
  FlushLastLine();
  if (repaint_owed_) RepaintLog();
  if (jv1_notifier_) {
    jv1_notifier_->setEnabled(true);
    // Notifications that came during the run are delivered now.
    QTimer::singleShot(0, this, [this] { Guarded([this] { core_->ProcessEvents(); }); });
  }
}

void TForm1::UpdateProgress(std::size_t done, std::size_t total) {
  if (total == 0) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == progress_shown_) return;
  progress_shown_ = percent;
  // The bar repaints itself as its value changes: it takes the value when
  // the log is next painted, at most once a frame.
  progress_owed_ = true;
  repaint_owed_ = true;
}

void TForm1::LabelChanged(LabelSlot label, const std::string& text) {
  // The servo information labels. The editor's labels follow their models
  // through the pages.
  labels_[std::size_t(label)]->setText(QString::fromStdString(text));
}

void TForm1::ShowLinkState(bool connected) {
  Picture* shown = icons_[std::size_t(connected ? IconSlot::kConnected : IconSlot::kNotConnected)];
  Picture* hidden = icons_[std::size_t(connected ? IconSlot::kNotConnected : IconSlot::kConnected)];
  hidden->hide();
  shown->move(16, shown->y());
  shown->show();
}

void TForm1::SetPollTimer(bool running) {
  if (running)
    tmr1_->start();
  else
    tmr1_->stop();
}

void TForm1::CloseWindow() { close(); }

void TForm1::OpenUrl(const std::string& url) {
  // The link areas open web pages and documents; anything else is not handed to the desktop.
  if (!LinkAddressAllowed(url)) return;
  const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
  if (!target.isValid()) return;
  QDesktopServices::openUrl(target);
}

void TForm1::SetActivePage(PageSlot page) { cxpgcntrl1_->setCurrentWidget(pages_[std::size_t(page)]); }

void TForm1::SetButtonEnabled(ButtonSlot button, bool enabled) {
  // During an update the button's panel is disabled: the button takes this
  // state when the panel comes back.
  buttons_[std::size_t(button)]->setEnabled(enabled);
}

std::optional<std::string> TForm1::AskOpenFile(const std::string& filter, int filter_index) {
  return AskOpenFileName(this, filter, filter_index, file_dialog_runner_);
}

std::optional<std::string> TForm1::AskSaveFile(const std::string& filter) {
  return AskSaveFileName(this, filter, file_dialog_runner_);
}

void TForm1::ShowError(const std::string& message) {
  const QString text = QString::fromStdString(message);
  if (error_display_) {
    error_display_(text);
    return;
  }
  QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), text);
}

}  // namespace servoprog
