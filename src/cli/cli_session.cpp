// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_session.h"

#include "firmware/boot_protocol.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <iostream>

#include "cli/stop_signals.h"
#include "cli/verb_context.h"
#include "util/text.h"

namespace servoprog::cli {

namespace {

// Used when the terminal does not tell its width.
constexpr std::size_t kDefaultColumns = 80;

// Returns the width reported by TIOCGWINSZ, or 0 when stdout is not a terminal or the call fails;
// callers turn 0 into kDefaultColumns.
std::size_t StdoutColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

// terminal_ is always false when quiet; otherwise it is the given flag, or whether stdout is a
// tty. Without a columns source, the real stdout width is asked each time LiveText runs.
CliView::CliView(std::ostream& out, std::ostream& err, bool quiet, std::optional<bool> terminal,
                 ColumnsSource columns)
    : out_(out),
      err_(err),
      quiet_(quiet),
      terminal_(!quiet && terminal.value_or(::isatty(STDOUT_FILENO) == 1)),
      columns_(columns ? std::move(columns) : ColumnsSource(StdoutColumns)) {}

// Counts characters by skipping UTF-8 continuation bytes and cuts at the start of character max+1,
// so no character is split. Example: "héllo" with max 2 keeps "hé", three bytes, because the cut
// happens at the first "l".
std::string FitColumns(std::string text, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte 10xxxxxx continues the character before it.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == max) {
      text.resize(i);
      break;
    }
    ++count;
  }
  return text;
}

std::string ProgressBarText(std::size_t done, std::size_t total, std::size_t columns) {
  if (columns == 0) columns = kDefaultColumns;
  // Because 0 was already replaced by 80, this subtraction cannot wrap.
  const std::size_t room = columns - 1;  // the last column would wrap on some terminals
  constexpr std::size_t kFullBar = 40;
  constexpr std::size_t kShortestBar = 10;
  // `done` is clamped to `total`, and a total of 0 shows 0%.
  const std::size_t percent = total == 0 ? 0 : std::min<std::size_t>(done, total) * 100 / total;
  const std::string figures =
      std::to_string(percent) + "% " + std::to_string(done) + "/" + std::to_string(total) + " lines";
  // "[" bar "] " figures
  if (room >= figures.size() + 3 + kShortestBar) {
    const std::size_t width = std::min(kFullBar, room - figures.size() - 3);
    const std::size_t filled = percent * width / 100;
    return "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " + figures;
  }
  return FitColumns(figures, room);
}

// last_printed_ is kept even when quiet, so replacement checks still hold. A drawn live line is
// erased first, the log line is written, and then the live line is redrawn below it; drawn_ is
// cleared so DrawLive does not skip the redraw as unchanged.
void CliView::Print(const std::string& line) {
  last_printed_ = line;
  if (quiet_) return;
  const bool live = !drawn_.empty();
  if (live) out_ << "\r\x1b[K";
  out_ << util::TerminalText(line) << '\n';
  if (live) {
    drawn_.clear();
    DrawLive();
  }
  out_ << std::flush;
}

void CliView::PrintLine(const std::string& line) { Print(line); }

void CliView::LogAppended(const std::string& line) {
  // A held replacement goes out first so the lines keep their order.
  FlushPending();
  Print(line);
}

void CliView::LogLastReplaced(const std::string& line) {
  // While an update runs on a terminal, each replacement only overwrites pending_, so of a quick
  // series only the last is printed, either when the next line is appended or when the update
  // ends.
  if (terminal_ && updating_) {
    pending_ = line;
    return;
  }
  if (line != last_printed_) Print(line);
}

void CliView::FlushPending() {
  if (!pending_) return;
  const std::string line = std::move(*pending_);
  pending_.reset();
  if (line != last_printed_) Print(line);
}

std::string CliView::LiveText() const {
  const std::size_t columns = columns_();
  // Shows the progress bar while an update has a total; otherwise shows the status, cut to one
  // column less than the width.
  if (updating_ && progress_total_ != 0) return ProgressBarText(progress_done_, progress_total_, columns);
  return FitColumns(util::TerminalText(status_), (columns == 0 ? kDefaultColumns : columns) - 1);
}

void CliView::DrawLive() {
  if (!terminal_) return;
  const std::string text = LiveText();
  if (text == drawn_) return;
  if (text.empty()) {
    ClearLive();
    return;
  }
  out_ << "\r\x1b[K" << text << std::flush;
  drawn_ = text;
}

void CliView::ClearLive() {
  if (drawn_.empty()) return;
  out_ << "\r\x1b[K" << std::flush;
  drawn_.clear();
}

void CliView::SetStatus(const std::string& text) {
  status_ = text;
  DrawLive();
}

// Progress is reset both when an update starts and when it ends, so an old bar never shows over
// the next status. At the end, the held line is printed before the live line is redrawn.
void CliView::UpdateRunning(bool running) {
  updating_ = running;
  progress_done_ = 0;
  progress_total_ = 0;
  if (running) return;
  FlushPending();
  DrawLive();
}

void CliView::Warning(const std::string& message) {
  ClearLive();
  err_ << message << '\n' << std::flush;
  DrawLive();
}

UpdateAnswer CliView::AskUpdateConfirmation(const std::string& question) {
  // A preset answer returns without asking or touching the live line.
  if (update_answer_) return *update_answer_ ? UpdateAnswer::Yes : UpdateAnswer::No;
  ClearLive();
  err_ << util::TerminalText(question) << '\n';
  if (::isatty(STDIN_FILENO) != 1) {
    err_ << "servoprog: update: answered No: no terminal to ask on (give --yes or --no)\n";
    return UpdateAnswer::No;
  }
  err_ << "Update? [y/N] " << std::flush;
  // A signal while the question waits ends the wait: the update then ends
  // through its interrupted exit.
  const std::optional<std::string> reply = ReadReplyLine(STDIN_FILENO, StopSignalFd());
  if (!reply) {
    err_ << '\n' << std::flush;
    return UpdateAnswer::Closed;
  }
  return AnswerFromReply(*reply);
}

// Reads one byte at a time so nothing past the newline is taken from fd. EINTR is retried, and a
// readable stop_fd gives nullopt; a negative stop_fd is left out of the poll. The line keeps at
// most 256 characters, and the rest of a longer line is read and dropped.
std::optional<std::string> ReadReplyLine(int fd, int stop_fd) {
  std::string line;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) return std::nullopt;
    if (fds[0].revents == 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input: a last line without newline still counts.
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    if (line.size() < 256) line += c;
  }
}

// Trims ASCII whitespace and lower-cases the reply, so "  YES\r" is Yes; anything but "y" or
// "yes", including an empty reply, is No.
UpdateAnswer AnswerFromReply(std::string_view reply) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!reply.empty() && space(reply.front())) reply.remove_prefix(1);
  while (!reply.empty() && space(reply.back())) reply.remove_suffix(1);
  std::string word;
  for (char c : reply) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "y" || word == "yes" ? UpdateAnswer::Yes : UpdateAnswer::No;
}

void CliView::UpdateProgress(std::size_t done, std::size_t total) {
  if (!terminal_ || total == 0) return;
  progress_done_ = done;
  progress_total_ = total;
  DrawLive();
}

void CliView::ShowError(const std::string& message) {
  // Every message is kept in errors_, even while held; only unheld ones are written.
  errors_.push_back(message);
  if (hold_errors_) return;
  // stderr and stdout share the terminal: the live line goes while the message is written.
  ClearLive();
  err_ << "servoprog: " << util::TerminalText(message) << '\n' << std::flush;
  DrawLive();
}

// Hands out the prepared answer once; the exchange empties it, so the next ask gets nullopt.
std::optional<std::string> CliView::AskOpenFile(const std::string&, int) { return std::exchange(answer_, {}); }

std::optional<std::string> CliView::AskSaveFile(const std::string&) { return std::exchange(answer_, {}); }

CliSession::CliSession(const CommandLine& command_line, const Settings& settings, Clock& clock, std::ostream& out,
                       std::ostream& err)
    : command_line_(command_line), settings_(settings), clock_(clock), out_(out), err_(err) {}

CliSession::~CliSession() { Close(); }

// FormDestroy runs before the core is destroyed; afterwards core_ is null, so a second Close,
// including the one from the destructor, does nothing.
void CliSession::Close() {
  if (core_) core_->FormDestroy();
  core_.reset();
}

// The backend is opened at most once: a failure is reported once and remembered, so later verbs
// neither retry nor repeat the message.
bool CliSession::OpenBackendOnly() {
  if (backend_) return true;
  if (backend_failed_) return false;
  util::Result<std::unique_ptr<Backend>> opened = OpenBackend(Choice(), settings_.trace_file, clock_);
  if (!opened) {
    backend_failed_ = true;
    err_ << "servoprog: " << util::TerminalText(opened.message()) << '\n';
    return false;
  }
  backend_ = std::move(*opened);
  return true;
}

BackendChoice CliSession::Choice() const {
  return BackendChoice{command_line_.simulate, command_line_.scenario_file,
                       adapter_.empty() ? command_line_.adapter : adapter_, command_line_.record_file,
                       command_line_.full_packets};
}

// A second call only processes pending events. With no adapter chosen and more than one listed,
// the call refuses with exit kExitUsage, listing each adapter's serial ("-" when empty) and path.
// Under --json the view is quiet, and the live line is drawn only when live_line_ is set. Start
// follows FormCreate, and then one poll tick runs.
int CliSession::Open() {
  if (core_) {
    core_->ProcessEvents();
    return kExitOk;
  }
  if (!OpenBackendOnly()) return kExitUsage;
  // Which of several adapters a verb is for is the user's choice, never a guess.
  if (Choice().adapter.empty()) {
    const auto adapters = ListAdapters(Choice());
    if (adapters && adapters->size() > 1) {
      err_ << "servoprog: " << adapters->size()
           << " adapters are plugged in; pick one with --adapter SERIAL|PATH:\n";
      for (const AdapterListing& a : *adapters) {
        err_ << "  " << util::TerminalText(a.serial.empty() ? "-" : a.serial) << "  " << util::TerminalText(a.path)
             << '\n';
      }
      return kExitUsage;
    }
  }
  view_ = std::make_unique<CliView>(out_, err_, command_line_.json,
                                    live_line_ ? std::nullopt : std::optional<bool>(false));
  view_->SetUpdateAnswer(command_line_.update_answer);
  // The core gets no key: the command line hands it checked packages.
  core_ = std::make_unique<Programmer>(clock_, backend_->Controller(), *view_, settings_.WithoutKey());
  // A recorded or replayed run draws its random bytes from the recording's seed.
  if (const auto seed = backend_->RandomSeed()) {
    random_ = std::make_unique<MersenneRandom>(*seed);
    core_->SetUpdateRandom(random_.get());
  }
  core_->FormCreate();
  core_->Start();
  core_->ProcessEvents();
  // The window shows the servo one poll period after the adapter's arrival.
  if (core_->PollTimerRunning()) core_->tmr1Timer();
  return kExitOk;
}

// Sleeps one poll period on the session's clock, then runs events and a poll tick, as Open does
// after the adapter's arrival.
void CliSession::WaitOnePollPeriod() {
  clock_.Sleep(kPollPeriod);
  core_->ProcessEvents();
  if (core_->PollTimerRunning()) core_->tmr1Timer();
}

}  // namespace servoprog::cli
