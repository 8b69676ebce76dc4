#include "cli/cli_session.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

#include "cli/verb_context.h"
#include "util/text.h"

namespace servoprog::cli {

void CliView::Print(const std::string& line) {
  last_printed_ = line;
  if (!quiet_) out_ << util::TerminalText(line) << '\n' << std::flush;
}

UpdateAnswer CliView::AskUpdateConfirmation(const std::string& question) {
  if (update_answer_) return *update_answer_ ? UpdateAnswer::Yes : UpdateAnswer::No;
  err_ << util::TerminalText(question) << '\n';
  if (::isatty(STDIN_FILENO) != 1) {
    err_ << "servoprog: update: answered No: no terminal to ask on (give --yes or --no)\n";
    return UpdateAnswer::No;
  }
  err_ << "Update? [y/N] " << std::flush;
  std::string reply;
  if (!std::getline(std::cin, reply)) return UpdateAnswer::Closed;
  return reply == "y" || reply == "Y" || reply == "yes" || reply == "YES" ? UpdateAnswer::Yes : UpdateAnswer::No;
}

void CliView::UpdateProgress(std::size_t done, std::size_t total) {
  if (total == 0 || ::isatty(STDERR_FILENO) != 1) return;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent == progress_shown_ && done != total) return;
  progress_shown_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent << "% " << done << "/"
       << total << " lines" << (done == total ? "\n" : "") << std::flush;
  if (done == total) progress_shown_ = -1;
}

void CliView::ShowError(const std::string& message) {
  errors_.push_back(message);
  err_ << "servoprog: " << util::TerminalText(message) << '\n';
}

std::optional<std::string> CliView::AskOpenFile(const std::string&, int) { return std::exchange(answer_, {}); }

std::optional<std::string> CliView::AskSaveFile(const std::string&) { return std::exchange(answer_, {}); }

CliSession::CliSession(const CommandLine& command_line, const Settings& settings, Clock& clock, std::ostream& out,
                       std::ostream& err)
    : command_line_(command_line), settings_(settings), clock_(clock), out_(out), err_(err) {}

CliSession::~CliSession() { Close(); }

void CliSession::Close() {
  if (core_) core_->FormDestroy();
  core_.reset();
}

bool CliSession::OpenBackendOnly() {
  if (backend_) return true;
  if (backend_failed_) return false;
  std::string error;
  backend_ = OpenBackend(BackendChoice{command_line_.simulate, command_line_.scenario_file}, settings_, clock_, error);
  if (!backend_) {
    backend_failed_ = true;
    err_ << "servoprog: " << util::TerminalText(error) << '\n';
    return false;
  }
  return true;
}

int CliSession::Open() {
  if (core_) {
    core_->ProcessEvents();
    return kExitOk;
  }
  if (!OpenBackendOnly()) return kExitUsage;
  view_ = std::make_unique<CliView>(out_, err_, command_line_.json);
  view_->SetUpdateAnswer(command_line_.update_answer);
  core_ = std::make_unique<Programmer>(clock_, backend_->Controller(), *view_, settings_);
  core_->FormCreate();
  core_->Start();
  core_->ProcessEvents();
  // The window shows the servo one poll period after the adapter's arrival.
  if (core_->PollTimerRunning()) core_->tmr1Timer();
  return kExitOk;
}

void CliSession::WaitOnePollPeriod() {
  clock_.Sleep(std::chrono::milliseconds(300));
  core_->ProcessEvents();
  if (core_->PollTimerRunning()) core_->tmr1Timer();
}

}  // namespace servoprog::cli
