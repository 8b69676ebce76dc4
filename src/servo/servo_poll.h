// SPDX-License-Identifier: GPL-3.0-or-later
// The servo presence poll: every tick of tmr1 asks the adapter whether a servo
// is plugged in and of which kind, keeps ModuleKind and the editor page in step
// with the answer, and handles a servo that has just been plugged in.
//
// The status exchange uses request and reply buffers of its own (not the
// transport's OutReport/InReport) and goes straight to the held device. A tick
// that changes nothing calls nothing on the view and allocates nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/clock.h"
#include "link/hid_device.h"
#include "link/link_state.h"
#include "link/report_transport.h"
#include "params/param_block.h"
#include "params/servo_state.h"
#include "servo/view_slots.h"

namespace servoprog {

// Servo information labels and their bare prefixes.
inline constexpr const char* kLabelServoName = "Servo Name: ";
inline constexpr const char* kLabelManufacture = "Manufacture: ";
inline constexpr const char* kLabelFirmware = "Firmware: ";

// The poll's period: tmr1's interval in the window and on the page, and the
// command line's wait between ticks.
inline constexpr std::chrono::milliseconds kPollPeriod{300};

// Pause before the plug-in handling reads the block.
inline constexpr std::chrono::milliseconds kPlugInPause{25};

// "V" and the three version bytes as two upper-case hex digits each: V02010A.
std::string FirmwareVersionText(std::uint8_t a, std::uint8_t b, std::uint8_t c);

// What the poll needs of the main window.
class PollView {
 public:
  virtual ~PollView() = default;
  virtual void AppendLog(const std::string& line) = 0;
  // A servo information label.
  virtual void SetLabel(LabelSlot label, const std::string& text) = 0;
  // Active page of cxpgcntrl1. Called only when it changes.
  virtual void SetActivePage(PageSlot page) = 0;
  virtual void SetDefaultEnabled(bool enabled) = 0;
  // The block read at plug-in, for the editor only (CurrentParams stays as it is).
  virtual void ShowParams(const ParamBlock& block) = 0;
  virtual void ShowReducedParams(const ParamBlock& block) = 0;
};

class ServoPoll {
 public:
  ServoPoll(ReportTransport& transport, LinkState& link, Clock& clock, ServoState& servo, PollView& view);

  // One tick of tmr1 (kPollPeriod).
  void tmr1Timer();

  // The servo is to be found anew, as if it had just been plugged in: the
  // next tick announces it (after a firmware update, with its new version).
  void ForgetServo();

  // The page the poll last selected (the full page at start, as the layout has it).
  PageSlot ActivePage() const { return page_; }

  // The status exchange's own buffers, for tests and the trace.
  const HidReport& Request() const { return request_; }
  const HidReport& Reply() const { return reply_; }

 private:
  void SelectPage(PageSlot page);
  void PlugIn();

  ReportTransport& transport_;
  LinkState& link_;
  Clock& clock_;
  ServoState& servo_;
  PollView& view_;
  HidReport request_{};
  HidReport reply_{};
  PageSlot page_ = PageSlot::kFull;
};

}  // namespace servoprog
