// SPDX-License-Identifier: GPL-3.0-or-later
#include "firmware/update_procedure.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

#include "cipher/package_cipher.h"
#include "cipher/package_key.h"
#include "firmware/update_question.h"
#include "servo/param_files.h"
#include "util/wipe.h"

namespace servoprog {

namespace {

constexpr const char* kStartRefused = "Error :Please check connect of module!";
constexpr const char* kHelloFailed = "Boot Version:ERROR!";
constexpr const char* kTooOld = "Boot Version is too old, Can't update.Please use v1.1 software to update.";
constexpr const char* kErrorExit = "Error Update,please check connect.";
constexpr const char* kKeyFailed = "Error Update-01 please check connect.";
constexpr const char* kWrongModel = "Error 1030:Firmware is incorrect.";
constexpr const char* kWrongModule = "Error 1031:Firmware is incorrect.";
constexpr const char* kUserNo = "Error 1032:Firmware upgrade is terminated.";
constexpr const char* kEraseError = "Error Update-02 Erase error.";
constexpr const char* kWriteError = "Error Update-02 Write error.";
constexpr const char* kTransferStart = "Update....Don't Remove device!";
constexpr const char* kSuccess = "Success Update!";
constexpr const char* kInterruptedBefore = "Update interrupted: nothing was written, the servo keeps its firmware.";

// Bytes that are wiped when they go out of scope (the plain text), and every
// buffer they outgrew before.
struct Wiped {
  std::vector<std::uint8_t, util::WipingAllocator<std::uint8_t>> bytes;
};

std::string WithoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// A Windows-1252 letter in lower case (the code page the servo's name and
// the package's module name are written in); any other byte as it is.
unsigned char LowerCp1252(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A: return 0x9A;  // Š
    case 0x8C: return 0x9C;  // Œ
    case 0x8E: return 0x9E;  // Ž
    case 0x9F: return 0xFF;  // Ÿ
    default: return c;
  }
}

// Two Windows-1252 texts, byte for byte, regardless of letter case.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerCp1252(static_cast<unsigned char>(a[i])) != LowerCp1252(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string OnLine(std::size_t index, const std::string& message) {
  if (message.rfind("Line ", 0) == 0) return message;
  return "Line " + std::to_string(index + 1) + ": " + message;
}

}  // namespace

namespace {
// The exit's row, or nullptr for None.
const UpdateProcedure::ExitRow* ExitRowOf(UpdateExit exit) {
  const auto& table = UpdateProcedure::ExitTable();
  const auto row = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.exit == exit; });
  return row == table.end() ? nullptr : &*row;
}
}  // namespace

const char* UpdateExitName(UpdateExit exit) {
  const auto* row = ExitRowOf(exit);
  return row != nullptr ? row->name : "none";
}

util::CommandOutcome UpdateOutcome(UpdateExit exit) {
  const auto* row = ExitRowOf(exit);
  return row != nullptr ? row->outcome : util::CommandOutcome::kFailed;
}

bool UpdateStopsBench(UpdateExit exit) {
  const auto* row = ExitRowOf(exit);
  return row != nullptr && row->stops_bench;
}

PackageLoadResult CheckUpdateScript(FirmwareScript script, RandomGenerator& random, LoadedPackage& package) {
  PackageLoadResult r;
  package = LoadedPackage{};
  auto refuse = [&](std::string message) {
    r.refusal = UpdateExit::ScriptRefused;
    r.message = std::move(message);
    package = LoadedPackage{};
    return r;
  };
  if (script.lines.empty()) return refuse("the firmware script is empty: the package holds no lines");
  // The header's two model bytes are converted whether or not it carries "@".
  if (const util::Result<ScriptHeader> header = ParseHeader(script.lines[0]); !header)
    return refuse("Line 1 (the header): " + header.error().message);
  package.packets.reserve(script.lines.size());
  for (std::size_t j = 0; j < script.lines.size(); ++j) {
    // The same check `package inspect` applies, so it lists every line refused here.
    if (const util::Status problem = CheckScriptLine(script.lines[j], j); !problem)
      return refuse(OnLine(j, problem.error().message));
    util::Result<LinePackets> p = BuildLinePackets(script.lines[j], j, random);
    if (!p) return refuse(OnLine(j, p.error().message));
    package.erase_packets += p->has_erase ? 1 : 0;
    package.data_packets += p->has_data ? 1 : 0;
    package.packets.push_back(std::move(*p));
  }
  package.script = std::move(script);
  return r;
}

PackageLoadResult LoadUpdatePackage(const std::string& path, std::string_view key_hex, RandomGenerator& random,
                                    LoadedPackage& package) {
  PackageLoadResult r;
  package = LoadedPackage{};
  const util::Result<PackageKey> key = DecodePackageKey(key_hex, kUpdateKeyLen, KeyFit::kLeading);
  if (!key) {
    r.refusal = UpdateExit::ScriptRefused;
    r.message = key.message();
    return r;
  }
  TXAes cipher;
  cipher.SetKeyLen(kUpdateKeyLen);
  Wiped plain;
  const PackageDecryption decrypted =
      DecryptPackageFile(cipher, path, *key, [&](const std::uint8_t* data, std::size_t size) {
        if (plain.bytes.size() + size > kMaxScriptFileBytes) return false;
        plain.bytes.insert(plain.bytes.end(), data, data + size);
        return true;
      });
  if (!decrypted.ok()) {
    if (decrypted.status.error().kind == util::ErrorKind::kFile) {
      // The package cannot be opened: the window's file-open error.
      const std::string& reason = decrypted.file_reason;
      r.refusal = UpdateExit::ScriptRefused;
      r.message = "Cannot open file " + path + (reason.empty() ? "" : ": " + reason);
      r.file_error = reason;
    } else {
      r.refusal = UpdateExit::PackageRefused;
      r.message = decrypted.status.message();
    }
    return r;
  }
  const std::string_view text(reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size());
  return CheckUpdateScript(LoadFirmwareScript(text), random, package);
}

// ---------------------------------------------------------------------------

void RefreshFiller(LoadedPackage& package, RandomGenerator& random) {
  for (LinePackets& p : package.packets) {
    if (p.has_erase) RefillPacket(p.erase, random);
    if (p.has_data) RefillPacket(p.data, random);
  }
}

UpdateProcedure::UpdateProcedure(ReportTransport& transport, LinkState& link, ServoState& servo, Clock& clock,
                                 RandomGenerator& random, UpdateHost& host, std::string adapter_product,
                                 const util::SecretText& key_hex, BootGuards guards)
    : transport_(transport),
      link_(link),
      servo_(servo),
      host_(host),
      random_(random),
      boot_(transport, link, clock, random, guards),
      product_(std::move(adapter_product)),
      key_hex_(key_hex) {}

void UpdateProcedure::UsePackage(LoadedPackage package) { given_.emplace(std::move(package)); }

bool UpdateProcedure::Step() {
  if (stage_ == Stage::Done) return false;
  if (Stopping()) {
    Finish(UpdateExit::Interrupted);
    return false;
  }
  UpdateExit exit = UpdateExit::None;
  switch (stage_) {
    case Stage::Start: exit = DoStart(); stage_ = Stage::Prepare; break;
    case Stage::Prepare: exit = DoPrepare(); stage_ = Stage::Hello; break;
    case Stage::Hello: exit = DoHello(); stage_ = Stage::Choose; break;
    case Stage::Choose: exit = DoChoose(); stage_ = Stage::Key; break;
    case Stage::Key: exit = DoKey(); stage_ = Stage::Header; break;
    case Stage::Header:
      exit = DoHeader();
      // The package fits: a check-only run stops before the first erase.
      if (exit == UpdateExit::None && check_only_) exit = UpdateExit::Checked;
      stage_ = Stage::TransferStart;
      break;
    case Stage::TransferStart: exit = DoTransferStart(); stage_ = Stage::Line; break;
    case Stage::Line:
      exit = DoLine();
      if (exit == UpdateExit::None && line_ >= package_.packets.size()) exit = UpdateExit::Success;
      break;
    case Stage::Done: break;
  }
  if (exit != UpdateExit::None) Finish(exit);
  return stage_ != Stage::Done;
}

UpdateExit UpdateProcedure::DoStart() {
  // The poll stops before anything is checked.
  host_.SetPollTimer(false);
  if (!link_.AdapterReady || link_.PollBusy) return UpdateExit::StartRefused;
  return UpdateExit::None;
}

UpdateExit UpdateProcedure::DoPrepare() {
  // Adapters of the "1.2" kind need mode 0 and a Read before an unidentified
  // servo can enter its boot loader.
  if (servo_.module_kind != ModuleKind::mkNone) return UpdateExit::None;
  if (product_.find("1.2") == std::string::npos) return UpdateExit::None;
  transport_.SetAdapterMode(0);
  mode_switched_ = true;
  host_.RunRead();
  return UpdateExit::None;
}

UpdateExit UpdateProcedure::DoHello() {
  hello_sent_ = true;
  const HelloResult hello = boot_.Hello();
  if (!hello.ok) return UpdateExit::HelloFailed;
  report_.boot_version = hello.Version();
  report_.model_code = hello.ModelCode();
  Log("Boot Version:" + report_.boot_version);
  // One old boot loader family (x0y2) cannot take this update.
  if (hello.reply[3] == '2' && hello.reply[1] == '0') return UpdateExit::BootTooOld;
  return UpdateExit::None;
}

UpdateExit UpdateProcedure::DoChoose() {
  if (given_) {
    package_ = std::move(*given_);
    given_.reset();
    RefreshFiller(package_, random_);
  } else {
    const std::optional<std::string> path = host_.AskPackage(kOpenFilter, kFirmwareFilterIndex);
    if (!path) return UpdateExit::ChoiceCancelled;
    const PackageLoadResult loaded = LoadUpdatePackage(*path, key_hex_.View(), random_, package_);
    if (!loaded.ok()) {
      report_.message = loaded.message;
      return loaded.refusal;
    }
  }
  report_.lines = package_.script.lines.size();
  return UpdateExit::None;
}

UpdateExit UpdateProcedure::DoKey() { return boot_.KeyExchange() ? UpdateExit::None : UpdateExit::KeyFailed; }

UpdateExit UpdateProcedure::DoHeader() {
  // Converted when the package was checked.
  const ScriptHeader header = ParseHeader(package_.script.lines[0]).value();
  report_.module_name = Cp1252ToUtf8(header.ModuleName);
  if (!header.present) {
    report_.message = "the firmware script has no header: its first line holds no \"@\"";
    return UpdateExit::NoHeader;
  }
  if (header.ModelCode != *report_.model_code) return UpdateExit::WrongModel;
  // Both names are the servo's and the package's single-byte text: one byte
  // is one character, and the bytes are compared; they are decoded only to be shown.
  const std::string servo_name = WithoutSpaces(servo_.servo_name);
  if (servo_name.size() >= 2 || servo_.module_kind != ModuleKind::mkNone) {
    return SameIgnoringCase(header.ModuleName, servo_name) ? UpdateExit::None : UpdateExit::WrongModule;
  }
  // The servo's module is unidentified: the user decides.
  const UpdateAnswer answer = host_.AskConfirmation(UpdateQuestion(Cp1252ToUtf8(header.ModuleName)));
  // A stop asked for while the question was open ends the run as a stop, not as an answer.
  if (Stopping()) return UpdateExit::Interrupted;
  return answer == UpdateAnswer::Yes ? UpdateExit::None : UpdateExit::UserNo;
}

UpdateExit UpdateProcedure::DoTransferStart() {
  host_.BeforeFirstErase();
  Log(kTransferStart);
  host_.RefreshLog();
  host_.UpdateProgress(0, package_.packets.size());
  line_ = 0;
  erase_sent_ = false;
  return UpdateExit::None;
}

UpdateExit UpdateProcedure::DoLine() {
  const std::size_t j = line_;
  const LinePackets& p = package_.packets[j];
  if (p.has_erase && !erase_sent_) {
    report_.transfer_started = true;
    const PacketResult sent = boot_.SendPacket(p.erase);
    ++report_.erase_packets;
    if (!sent.ok) return UpdateExit::EraseError;
    erase_sent_ = true;
    // The line's data packet is a step of its own.
    if (p.has_data) return UpdateExit::None;
  } else if (p.has_data) {
    report_.transfer_started = true;
    const PacketResult sent = boot_.SendPacket(p.data);
    ++report_.data_packets;
    // A reply that never arrived is a write error too (shown as 0x00).
    if (!sent.ok) {
      char text[64];
      std::snprintf(text, sizeof text, "-->0x%.2x at %zu line", static_cast<unsigned>(sent.reply), j);
      write_error_line_ = text;
      return UpdateExit::WriteError;
    }
  }
  erase_sent_ = false;
  ++line_;
  report_.lines_done = line_;
  const std::size_t total = package_.packets.size();
  const auto percent = static_cast<unsigned long long>(j) * 100ULL / static_cast<unsigned long long>(total);
  host_.ReplaceLastLog(std::to_string(percent) + "%");
  host_.RefreshLog();
  host_.UpdateProgress(line_, total);
  return UpdateExit::None;
}

const std::array<UpdateProcedure::ExitRow, 16>& UpdateProcedure::ExitTable() {
  using A = ExitAction;
  using O = util::CommandOutcome;
  constexpr bool kStops = true;
  static const std::array<ExitRow, 16> table = {{
      // Nothing was sent; the poll stays stopped.
      {UpdateExit::StartRefused, "start_refused", O::kRefused, kStops, kStartRefused, {A::LogExitLine}},
      {UpdateExit::HelloFailed, "hello_failed", O::kFailed, false, kHelloFailed,
       {A::LogExitLine, A::Leave, A::RestartPoll}},
      // The version line is already in the log.
      {UpdateExit::BootTooOld, "boot_too_old", O::kFailed, false, kTooOld, {A::LogExitLine, A::Leave, A::RestartPoll}},
      // The error exit: the poll stays stopped.
      {UpdateExit::ChoiceCancelled, "choice_cancelled", O::kCancelled, kStops, nullptr, {A::Leave, A::LogErrorExit}},
      {UpdateExit::PackageRefused, "package_refused", O::kBadInput, kStops, nullptr,
       {A::LogReason, A::Leave, A::LogErrorExit}},
      {UpdateExit::ScriptRefused, "script_refused", O::kBadInput, false, nullptr,
       {A::Leave, A::RestoreMode, A::RestartPoll, A::LogReason, A::ShowReason}},
      {UpdateExit::KeyFailed, "key_failed", O::kFailed, false, kKeyFailed, {A::Leave, A::RestartPoll, A::LogExitLine}},
      // No log line; the error display says why.
      {UpdateExit::NoHeader, "no_header", O::kBadInput, false, nullptr, {A::Leave, A::RestartPoll, A::ShowReason}},
      {UpdateExit::WrongModel, "wrong_model", O::kBadInput, false, kWrongModel,
       {A::Leave, A::RestartPoll, A::LogExitLine}},
      {UpdateExit::WrongModule, "wrong_module", O::kBadInput, false, kWrongModule,
       {A::Leave, A::RestartPoll, A::LogExitLine}},
      {UpdateExit::UserNo, "user_no", O::kCancelled, false, kUserNo, {A::Leave, A::RestartPoll, A::LogExitLine}},
      // Nothing was erased or written; the adapter and the poll are as before the run.
      {UpdateExit::Checked, "checked", O::kDone, false, nullptr,
       {A::RestoreMode, A::Leave, A::RestartPoll, A::LogChecked}},
      // The servo may be half erased or half written: the poll stays stopped.
      // Its boot loader takes a new update, so the last line says how to recover.
      {UpdateExit::EraseError, "erase_error", O::kFailed, kStops, kEraseError,
       {A::LogExitLine, A::Leave, A::LogErrorExit, A::LogIncomplete}},
      {UpdateExit::WriteError, "write_error", O::kFailed, kStops, kWriteError,
       {A::LogExitLine, A::LogWriteAt, A::Leave, A::LogErrorExit, A::LogIncomplete}},
      {UpdateExit::Interrupted, "interrupted", O::kInterrupted, false, nullptr,
       {A::Leave, A::RestoreMode, A::RestartPoll, A::LogInterrupted}},
      {UpdateExit::Success, "success", O::kDone, false, kSuccess,
       {A::RestoreMode, A::Leave, A::ForgetServo, A::RestartPoll, A::LogExitLine}},
  }};
  return table;
}

void UpdateProcedure::Finish(UpdateExit exit) {
  stage_ = Stage::Done;
  report_.exit = exit;
  if (const ExitRow* row = ExitRowOf(exit)) {
    for (const ExitAction action : row->actions) {
      switch (action) {
        case ExitAction::End: break;
        case ExitAction::LogExitLine: Log(row->line); break;
        case ExitAction::LogReason: Log("Error: " + report_.message); break;
        case ExitAction::ShowReason: host_.ShowError(report_.message); break;
        case ExitAction::LogWriteAt: Log(write_error_line_); break;
        case ExitAction::LogErrorExit: Log(kErrorExit); break;
        case ExitAction::LogInterrupted:
          Log(report_.transfer_started
                  ? "Update interrupted after " + std::to_string(report_.lines_done) + " of " +
                        std::to_string(report_.lines) + " lines: the firmware is incomplete, update again."
                  : std::string(kInterruptedBefore));
          break;
        case ExitAction::LogIncomplete:
          Log("The firmware is incomplete (" + std::to_string(report_.lines_done) + " of " +
              std::to_string(report_.lines) + " lines written): reconnect the servo and update again to recover it.");
          break;
        case ExitAction::LogChecked:
          Log("Check only: the firmware fits this servo; an update would send " + std::to_string(report_.lines) +
              " lines (" + std::to_string(package_.erase_packets) + " erase, " +
              std::to_string(package_.data_packets) + " data packets). Nothing was written.");
          break;
        case ExitAction::Leave:
          // Every hello that went out gets its leave command, whatever it answered.
          if (hello_sent_) {
            // The host takes in a stop that came during the last exchange, before one that may not come back.
            (void)host_.StopRequested();
            boot_.LeaveBoot();
          }
          break;
        case ExitAction::RestoreMode:
          if (mode_switched_ && link_.AdapterReady) transport_.SetAdapterMode(1);
          break;
        case ExitAction::RestartPoll: host_.SetPollTimer(true); break;
        case ExitAction::ForgetServo: host_.ForgetServo(); break;
      }
      if (action == ExitAction::End) break;
    }
  }
  package_ = LoadedPackage{};
  given_.reset();
}

}  // namespace servoprog
