// SPDX-License-Identifier: GPL-3.0-or-later
#include "servo/servo_poll.h"

#include <cstdio>

#include "link/commands.h"

namespace servoprog {

namespace {
// Status reply bytes the poll reads.
constexpr std::size_t kAck = 1;
constexpr std::size_t kError = 2;
constexpr std::size_t kFamily = 5;
constexpr std::size_t kVersion = 6;  // 6, 7, 8
constexpr std::uint8_t kFamilyFull = 3;
constexpr std::uint8_t kFamilyReduced = 4;
}  // namespace

std::string FirmwareVersionText(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  char text[8];
  std::snprintf(text, sizeof text, "V%.2X%.2X%.2X", static_cast<unsigned>(a), static_cast<unsigned>(b),
                static_cast<unsigned>(c));
  return text;
}

ServoPoll::ServoPoll(ReportTransport& transport, LinkState& link, Clock& clock, ServoState& servo, PollView& view)
    : transport_(transport), link_(link), clock_(clock), servo_(servo), view_(view) {}

void ServoPoll::SelectPage(PageSlot page) {
  // Every acknowledged tick selects a page; only a change reaches the window.
  if (page == page_) return;
  page_ = page;
  view_.SetActivePage(page);
}

void ServoPoll::tmr1Timer() {
  if (!link_.AdapterReady) {
    link_.PollBusy = false;
    return;
  }
  link_.PollBusy = true;

  request_.fill(0);
  request_[0] = kOutReportId;
  request_[1] = cmdStatus;
  request_[4] = 4;
  // A failed exchange ends the tick at once and leaves PollBusy set, so the
  // commands refuse until a later tick runs to its end.
  HidDevice* device = transport_.Device();
  if (device == nullptr) return;
  if (!device->WriteFile(request_)) return;
  if (!device->ReadFile(reply_, transport_.ReplyTimeout())) return;

  // The poll wants an acknowledge of exactly 1, stricter than the block transfers.
  if (reply_[kAck] != 1 || reply_[kError] != 0) {
    link_.ServoPresent = false;
  } else {
    const std::uint8_t family = reply_[kFamily];
    const bool identified = reply_[kVersion + 1] == 1;
    if (family == kFamilyFull && identified) {
      link_.ServoPresent = true;
      servo_.module_kind = ModuleKind::mkFull;
      SelectPage(PageSlot::kFull);
    } else if (family == kFamilyReduced && identified) {
      servo_.module_kind = ModuleKind::mkReduced;
      link_.ServoPresent = true;
      SelectPage(PageSlot::kReduced);
    } else {
      link_.ServoPresent = false;
      servo_.module_kind = ModuleKind::mkNone;
      SelectPage(PageSlot::kFull);
    }
  }

  if (!link_.ServoWasPresent && link_.ServoPresent) PlugIn();
  if (link_.ServoWasPresent && !link_.ServoPresent) {
    servo_.plugin_block.reset();
    view_.AppendLog("Servo remove!");
  }
  link_.ServoWasPresent = link_.ServoPresent;
  link_.PollBusy = false;
}

void ServoPoll::PlugIn() {
  clock_.Sleep(kPlugInPause);
  view_.AppendLog("Servo plug-in!");
  const std::string version =
      FirmwareVersionText(reply_[kVersion], reply_[kVersion + 1], reply_[kVersion + 2]);
  const bool full = servo_.module_kind == ModuleKind::mkFull;

  view_.SetLabel(full ? LabelSlot::kFullFirmware : LabelSlot::kReducedFirmware, kLabelFirmware + version);
  servo_.firmware_version = version;
  servo_.plugin_block.reset();
  ParamBlock block{};
  // A failed read ends the plug-in handling silently; it is not retried until
  // the servo is seen absent and present again.
  if (!transport_.ReadBlock(cmdReadParams, 0, block.data(), static_cast<std::uint16_t>(block.size()))) return;

  servo_.plugin_block = block;
  servo_.servo_name = DecodeName(block);
  const std::string date = ProductionDateText(block);
  if (full) {
    view_.SetLabel(LabelSlot::kFullServoName, kLabelServoName + Cp1252ToUtf8(servo_.servo_name));
    view_.SetDefaultEnabled(DefaultsAllowed(ModuleKind::mkFull, block));
    view_.SetLabel(LabelSlot::kFullManufacture, kLabelManufacture + date);
    view_.ShowParams(block);
  } else {
    view_.SetLabel(LabelSlot::kReducedServoName, kLabelServoName + Cp1252ToUtf8(servo_.servo_name));
    view_.SetLabel(LabelSlot::kReducedManufacture, kLabelManufacture + date);
    view_.SetDefaultEnabled(false);
    view_.ShowReducedParams(block);
  }
}

void ServoPoll::ForgetServo() {
  link_.PollBusy = false;
  link_.ServoPresent = false;
  link_.ServoWasPresent = false;
  servo_.module_kind = ModuleKind::mkNone;
}

}  // namespace servoprog
