// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/emulated_adapter.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "link/commands.h"

namespace servoprog {

namespace {

// hidraw keeps this many unread input reports; older ones are dropped.
constexpr std::size_t kMaxQueuedReplies = 64;
// Block-form bytes that carry data.
constexpr std::size_t kDataOffset = 5;
constexpr std::size_t kMaxBlockData = kReportSize - kDataOffset;  // 59
// Where the first-use block write goes.
constexpr std::uint16_t kAdapterWriteAddress = 0x0100;
// Boot-form payload starts at byte 3.
constexpr std::size_t kBootPayload = 3;
constexpr std::uint8_t kErasePacket = 0x0A;
constexpr std::uint8_t kDataPacket = 0x3A;
// Data bytes a 22-byte packet carries after marker, count, address and type.
constexpr std::size_t kPacketData = 5;
constexpr std::size_t kMaxPacketData = kSimKeySize - kPacketData;  // 17

HidReport BaseReply(std::uint8_t ack, std::uint8_t error) {
  HidReport r{};
  r[0] = kSimReplyId;
  r[1] = ack;
  r[2] = error;
  return r;
}

std::uint16_t Address(const HidReport& report) {
  return static_cast<std::uint16_t>(report[2] << 8 | report[3]);
}

// True when [address, address + length) lies in a memory of `size` bytes and
// the length fits one report.
bool InRange(std::size_t address, std::size_t length, std::size_t size) {
  return length >= 1 && length <= kMaxBlockData && address + length <= size;
}

// Status: family and version. Family 0 and version 0.0.0: the adapter
// answers, but no servo does.
void ReplyStatus(const ServoScenario* servo, const HidReport& report, HidReport& reply) {
  const std::uint16_t address = Address(report);
  const std::size_t length = report[4];
  std::array<std::uint8_t, 4> status{};
  if (servo != nullptr) status = {servo->family, servo->version[0], servo->version[1], servo->version[2]};
  for (std::size_t i = 0; i < length && i < kMaxBlockData; ++i)
    reply[kDataOffset + i] = address + i < status.size() ? status[address + i] : 0;
}

// The block the report names, of `memory`, into the reply; a range error
// when it lies outside.
void ReadBlock(std::span<const std::uint8_t> memory, const HidReport& report, HidReport& reply) {
  const std::uint16_t address = Address(report);
  const std::size_t length = report[4];
  if (!InRange(address, length, memory.size())) {
    reply[2] = kSimErrorRange;
  } else {
    std::memcpy(&reply[kDataOffset], &memory[address], length);
  }
}

void ReadServoParams(const ServoScenario* servo, const HidReport& report, HidReport& reply) {
  if (servo == nullptr) {
    reply = BaseReply(0, 0);
  } else {
    ReadBlock(servo->params, report, reply);
  }
}

void WriteServoParams(ServoScenario* servo, const HidReport& report, HidReport& reply) {
  const std::uint16_t address = Address(report);
  const std::size_t length = report[4];
  if (servo == nullptr) {
    reply = BaseReply(0, 0);
  } else if (!InRange(address, length, servo->params.size())) {
    reply[2] = kSimErrorRange;
  } else {
    std::memcpy(&servo->params[address], &report[kDataOffset], length);
  }
}

void RestoreServoDefaults(ServoScenario* servo, HidReport& reply) {
  if (servo == nullptr) {
    reply = BaseReply(0, 0);
    return;
  }
  if (servo->defaults_reply == 0xAA) servo->params = servo->factory_params;
  reply[kDataOffset] = servo->defaults_reply;
}

// The two forms share byte 2 (the address's high byte, or the mode), and
// bytes 3-63 of the mode form are whatever the last report left there, so
// the bytes cannot tell them apart. The adapter's state can: the block form
// is the first-use write, sent only while the state byte is 0; the mode form
// comes only from an update, which needs the adapter in use.
void WriteAdapter(AdapterScenario& adapter, const HidReport& report) {
  SimAdapterMemory& memory = adapter.memory;
  const std::uint16_t address = Address(report);
  const std::size_t length = report[4];
  if (memory[0] == 0 && address >= kAdapterWriteAddress &&
      InRange(address - kAdapterWriteAddress, length, memory.size())) {
    std::memcpy(&memory[address - kAdapterWriteAddress], &report[kDataOffset], length);
    if (adapter.init_on_write) memory[0] = 1;
  } else {
    adapter.mode = report[2];
  }
}

using BootPacket = std::array<std::uint8_t, kSimKeySize>;

// Pages first to second, inclusive; a range that runs backwards erases
// nothing. True when the flash changed.
bool ErasePages(std::vector<std::uint8_t>& flash, const BootPacket& packet) {
  for (std::size_t page = packet[1]; page <= packet[2]; ++page)
    std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(page * kSimFlashPage), kSimFlashPage, 0xFF);
  return packet[1] <= packet[2];
}

// A data record's bytes (type 0x00) into the flash; true when any were written.
bool WriteRecord(std::vector<std::uint8_t>& flash, const BootPacket& packet) {
  if (packet[4] != 0x00) return false;
  const std::size_t carried = std::min<std::size_t>(packet[1], kMaxPacketData);
  const std::size_t address = static_cast<std::size_t>(packet[2]) << 8 | packet[3];
  for (std::size_t k = 0; k < carried && address + k < kSimFlashSize; ++k) flash[address + k] = packet[kPacketData + k];
  return carried > 0;
}

// The checksum of what arrived: count, address, type and the data bytes the
// packet carries. A garbled byte or a cut record shows as a checksum the
// host does not expect.
std::uint8_t RecordChecksum(const BootPacket& packet) {
  const std::size_t carried = std::min<std::size_t>(packet[1], kMaxPacketData);
  unsigned sum = 0;
  for (std::size_t i = 1; i < kPacketData + carried; ++i) sum += packet[i];
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

}  // namespace

// ---------------------------------------------------------------------------

EmulatedDevice::EmulatedDevice(std::uint16_t vendor, std::uint16_t product, std::string name, std::string path)
    : vendor_(vendor), product_(product), name_(std::move(name)), path_(std::move(path)) {}

bool EmulatedDevice::WriteFile(const HidReport&) { return false; }

bool EmulatedDevice::ReadFile(HidReport&, std::chrono::milliseconds) { return false; }

EmulatedAdapter::EmulatedAdapter(EmulatedController& controller, std::string product, std::string path,
                                 std::string serial)
    : EmulatedDevice(kAdapterVendorId, kAdapterProductId, std::move(product), std::move(path)),
      controller_(controller),
      serial_(std::move(serial)) {}

bool EmulatedAdapter::WriteFile(const HidReport& report) {
  controller_.PlayHotplug();
  if (!plugged_) return false;
  const bool taken = controller_.HandleReport(*this, report);
  controller_.ArmHotplug();  // the exchange took time on the clock
  return taken;
}

bool EmulatedAdapter::ReadFile(HidReport& report, std::chrono::milliseconds timeout) {
  if (!plugged_) return false;
  if (replies_.empty()) {
    // Nothing will come: the read runs into its bound.
    if (controller_.clock_ != nullptr) {
      controller_.clock_->Sleep(timeout);
      controller_.ArmHotplug();
    }
    return false;
  }
  report = replies_.front();
  replies_.pop_front();
  return true;
}

// ---------------------------------------------------------------------------

EmulatedController::EmulatedController(Scenario scenario, std::size_t adapter_index)
    : scenario_(std::move(scenario)), adapter_index_(adapter_index) {
  // One adapter here: the entries of the others belong to a run with several.
  std::erase_if(scenario_.hotplug, [](const HotplugScenario& h) { return h.adapter != 0; });
  if (scenario_.adapter.plugged) adapter_ = NewAdapter();
  for (const auto& other : scenario_.others) PlugOther(other);
  scenario_.others.clear();  // others_ / other_scenarios_ hold them from here on
}

EmulatedController::~EmulatedController() = default;

EmulatedAdapter* EmulatedController::NewAdapter() {
  // The first adapter keeps the name a run with one has always had.
  const std::string stem = adapter_index_ == 0 ? "emulator:adapter" : "emulator:adapter" + std::to_string(adapter_index_ + 1);
  const std::string serial =
      scenario_.adapter.serial.empty() ? DefaultAdapterSerial(adapter_index_) : scenario_.adapter.serial;
  return &events_.Arrive(std::make_unique<EmulatedAdapter>(*this, scenario_.adapter.product,
                                                          stem + "#" + std::to_string(++device_serial_), serial),
                          started_);
}

void EmulatedController::Start() {
  if (started_) return;
  started_ = true;
  if (clock_ != nullptr) start_time_ = gone_at_ = clock_->Now();
  if (adapter_) events_.Announce(*adapter_);
  for (EmulatedDevice* other : others_) events_.Announce(*other);
  SyncEventFd();
  ArmHotplug();
}

void EmulatedController::PlayHotplug() {
  if (clock_ == nullptr || !started_) return;
  while (next_hotplug_ < scenario_.hotplug.size()) {
    const HotplugScenario& h = scenario_.hotplug[next_hotplug_];
    const auto due = std::chrono::milliseconds(h.at_ms);
    const auto now = clock_->Now();
    if (h.action == HotplugAction::Remove) {
      if (adapter_ && now - start_time_ < due) break;
      UnplugAdapter();  // a no-op when it has gone already
    } else {
      if (adapter_ || now - gone_at_ < due) break;
      PlugAdapter();
    }
    ++next_hotplug_;
  }
  ArmHotplug();
}

std::optional<std::chrono::microseconds> EmulatedController::NextHotplugDue() const {
  if (clock_ == nullptr || !started_ || next_hotplug_ >= scenario_.hotplug.size()) return std::nullopt;
  const HotplugScenario& h = scenario_.hotplug[next_hotplug_];
  const auto at = std::chrono::milliseconds(h.at_ms);
  if (h.action == HotplugAction::Remove) return adapter_ ? start_time_ + at : clock_->Now();
  if (adapter_) return std::nullopt;  // waits for the adapter to go
  return gone_at_ + at;
}

void EmulatedController::ArmHotplug() {
  const std::optional<std::chrono::microseconds> due = NextHotplugDue();
  const std::chrono::microseconds now = clock_ != nullptr ? clock_->Now() : std::chrono::microseconds(0);
  hotplug_due_ = due && *due <= now;
  pending_.Arm(due && !hotplug_due_ ? std::optional<std::chrono::nanoseconds>(*due - now) : std::nullopt);
  SyncEventFd();
}

void EmulatedController::ProcessEvents() {
  PlayHotplug();
  // Handlers may queue more (an unplug fault fired by a transfer inside an
  // arrival handler); they are delivered in this same call.
  events_.Deliver(listener_);
  ArmHotplug();
}

bool EmulatedController::CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) {
  return events_.CheckOutByID(device, vendor_id, product_id);
}

void EmulatedController::CheckIn(HidDevice*& device) { events_.CheckIn(device); }

void EmulatedController::Unplug(EmulatedDevice& device) {
  device.plugged_ = false;
  // The queue keeps it until nobody can reach it any more: its notification
  // delivered and the device checked in (a transfer may be running on it).
  events_.Depart(device, started_);
  SyncEventFd();
}

void EmulatedController::PlugAdapter() {
  if (adapter_) return;
  scenario_.adapter.plugged = true;
  adapter_ = NewAdapter();
  ArmHotplug();
}

void EmulatedController::UnplugAdapter() {
  if (!adapter_) return;
  LeaveBootMode();  // the servo loses power with the adapter
  scenario_.adapter.plugged = false;
  if (clock_ != nullptr) gone_at_ = clock_->Now();
  adapter_->replies_.clear();
  Unplug(*std::exchange(adapter_, nullptr));
  ArmHotplug();  // an add waits from now
}

void EmulatedController::PlugServo() {
  if (!scenario_.servo) scenario_.servo = DefaultServo();
  scenario_.servo->plugged = true;
}

void EmulatedController::PlugServo(const ServoScenario& servo) {
  LeaveBootMode();
  scenario_.servo = servo;
  scenario_.servo->plugged = true;
}

void EmulatedController::UnplugServo() {
  if (scenario_.servo) scenario_.servo->plugged = false;
  LeaveBootMode();
}

void EmulatedController::LeaveBootMode() {
  in_boot_ = false;
  session_open_ = false;
  mask_ = {};
  flash_changed_ = false;
}

void EmulatedController::PlugOther(const OtherDeviceScenario& other) {
  others_.push_back(&events_.Arrive(std::make_unique<EmulatedDevice>(other.vendor, other.product, other.name,
                                                                     "emulator:other#" +
                                                                         std::to_string(++device_serial_)),
                                    started_));
  other_scenarios_.push_back(other);
  SyncEventFd();
}

bool EmulatedController::UnplugOther(std::uint16_t vendor, std::uint16_t product) {
  for (std::size_t i = 0; i < others_.size(); ++i) {
    if (others_[i]->VendorID() != vendor || others_[i]->ProductID() != product) continue;
    EmulatedDevice& device = *others_[i];
    others_.erase(others_.begin() + static_cast<std::ptrdiff_t>(i));
    other_scenarios_.erase(other_scenarios_.begin() + static_cast<std::ptrdiff_t>(i));
    Unplug(device);
    return true;
  }
  return false;
}

void EmulatedController::AddFault(const FaultScenario& fault) { scenario_.faults.push_back(fault); }

Scenario EmulatedController::State() const {
  Scenario s = scenario_;
  s.others = other_scenarios_;
  // A later run counts from zero again, so the remaining faults move down by
  // what has been seen already.
  s.faults.clear();
  for (const auto& f : scenario_.faults) {
    const std::uint32_t seen = counts_[f.command];
    if (f.report <= seen) continue;
    FaultScenario moved = f;
    moved.report = f.report - seen;
    s.faults.push_back(moved);
  }
  return s;
}

bool EmulatedController::HandleReport(EmulatedAdapter& adapter, const HidReport& report) {
  struct DeviceTimer {
    std::chrono::nanoseconds& total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~DeviceTimer() { total += std::chrono::steady_clock::now() - start; }
  } timer{device_time_};
  if (latency_.count() > 0 && clock_ != nullptr) clock_->Sleep(latency_);
  if (record_received_) received_.push_back(report);
  const std::uint8_t command = report[1];
  const std::uint32_t count = ++counts_[command];
  if (!scenario_.servo_queue.empty()) StepServoQueue(command);

  const auto fault = std::find_if(scenario_.faults.begin(), scenario_.faults.end(), [&](const FaultScenario& f) {
    return f.command == command && f.report == count;
  });
  if (fault != scenario_.faults.end()) {
    const FaultScenario f = *fault;
    scenario_.faults.erase(fault);
    switch (f.kind) {
      case FaultKind::Timeout:
        return true;  // taken, never answered
      case FaultKind::Nak:
        adapter.replies_.push_back(BaseReply(0, 0));
        return true;
      case FaultKind::Error:
        adapter.replies_.push_back(BaseReply(1, f.error_code));
        return true;
      case FaultKind::Unplug:
        // The adapter goes as the report goes out: this write fails.
        UnplugAdapter();
        return false;
      case FaultKind::Replace:
        // The usual reply with one byte changed (an acknowledge of 2, a family of 5).
        Reply(adapter, report);
        adapter.replies_.back()[f.byte % kReportSize] = f.value;
        return true;
      case FaultKind::Corrupt: {
        Reply(adapter, report);
        // Only a write that reached a servo leaves a wrong byte behind.
        const std::size_t address = Address(report);
        const std::size_t length = report[4];
        if (command == cmdWriteParams && scenario_.servo && scenario_.servo->plugged && f.byte >= address &&
            f.byte < address + length && !in_boot_) {
          scenario_.servo->params[f.byte] = f.value;
        }
        return true;
      }
      case FaultKind::UnplugServo:
        UnplugServo();
        return true;  // taken, never answered
      case FaultKind::Signal:
        ::raise(f.signal);
        break;  // answered as usual
    }
  }

  Reply(adapter, report);
  if (command == cmdWriteParams && queued_active_ && scenario_.servo && scenario_.servo->plugged) {
    queued_written_ = true;
    polls_since_write_ = 0;
  }
  while (adapter.replies_.size() > kMaxQueuedReplies) adapter.replies_.pop_front();
  return true;
}

void EmulatedController::StepServoQueue(std::uint8_t command) {
  if (command != cmdStatus) return;
  const bool present = scenario_.servo && scenario_.servo->plugged;
  if (queued_active_ && present) {
    const QueuedServo& q = scenario_.servo_queue[next_queued_ - 1];
    ++polls_since_plug_;
    if (queued_written_) ++polls_since_write_;
    if ((queued_written_ && polls_since_write_ >= q.remove_after_write) || polls_since_plug_ > q.stay_polls) {
      UnplugServo();
      queued_active_ = false;
      absent_polls_ = 0;
    }
    return;
  }
  if (present) return;  // a servo of the scenario's own, not the bench's
  queued_active_ = false;
  // One full poll without a servo before the next comes, so the host sees it go.
  if (++absent_polls_ < 2 || next_queued_ >= scenario_.servo_queue.size()) return;
  const QueuedServo& q = scenario_.servo_queue[next_queued_++];
  PlugServo(q.servo);
  for (FaultScenario f : q.faults) {
    // Counted from this report for status, from the next one for the rest.
    f.report += counts_[f.command] - (f.command == cmdStatus ? 1 : 0);
    scenario_.faults.push_back(f);
  }
  queued_active_ = true;
  queued_written_ = false;
  polls_since_plug_ = 1;
  polls_since_write_ = 0;
  absent_polls_ = 0;
}

void EmulatedController::Reply(EmulatedAdapter& adapter, const HidReport& report) {
  const std::uint8_t command = report[1];
  ServoScenario* servo = scenario_.servo && scenario_.servo->plugged ? &*scenario_.servo : nullptr;
  HidReport reply = BaseReply(1, 0);

  // In its boot loader the servo does not run its application: status reads
  // as if nobody answered behind the adapter, parameter commands are refused.
  if (in_boot_ && (command == cmdStatus || command == cmdReadParams || command == cmdWriteParams ||
                   command == cmdDefaults)) {
    servo = nullptr;
  }

  switch (command) {
    case cmdBootHello:
    case cmdBootKey:
    case cmdBootData:
    case cmdBootExit: BootReply(servo, report, reply); break;
    case cmdStatus: ReplyStatus(servo, report, reply); break;
    case cmdReadParams: ReadServoParams(servo, report, reply); break;
    case cmdWriteParams: WriteServoParams(servo, report, reply); break;
    case cmdDefaults: RestoreServoDefaults(servo, reply); break;
    case cmdAdapterRead: ReadBlock(scenario_.adapter.memory, report, reply); break;
    case cmdAdapterWrite: WriteAdapter(scenario_.adapter, report); break;
    default: reply = BaseReply(0, 0); break;
  }
  adapter.replies_.push_back(reply);
}

void EmulatedController::BootReply(ServoScenario* servo, const HidReport& report, HidReport& reply) {
  bool answered = false;
  if (servo != nullptr) {
    BootScenario& boot = servo->boot;
    if (boot.flash.size() != kSimFlashSize) boot.flash.resize(kSimFlashSize, 0xFF);
    switch (report[1]) {
      case cmdBootHello: answered = BootHello(boot, report, reply); break;
      case cmdBootKey: answered = BootKey(boot, report, reply); break;
      case cmdBootData: answered = BootData(boot, report, reply); break;
      case cmdBootExit: answered = BootExit(*servo, report, reply); break;
      default: break;
    }
  }
  // Whatever the boot loader does not answer, the adapter reports as not acknowledged.
  if (!answered) reply = BaseReply(0, 0);
}

bool EmulatedController::BootHello(const BootScenario& boot, const HidReport& report, HidReport& reply) {
  if (report[2] != boot.enter_guard.size() ||
      !std::equal(boot.enter_guard.begin(), boot.enter_guard.end(), &report[kBootPayload])) {
    return false;
  }
  // A second hello starts over: the old session is gone.
  in_boot_ = true;
  session_open_ = false;
  std::memcpy(&reply[kDataOffset], boot.version.data(), 4);
  reply[kDataOffset + 4] = boot.model[0];
  reply[kDataOffset + 5] = boot.model[1];
  return true;
}

bool EmulatedController::BootKey(const BootScenario& boot, const HidReport& report, HidReport& reply) {
  if (!in_boot_ || report[2] != kSimKeySize) return false;
  std::array<std::uint8_t, kSimKeySize> answer{};
  if (boot.key_reply) {
    answer = *boot.key_reply;
  } else {
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : answer) b = static_cast<std::uint8_t>(byte(key_random_));
  }
  const std::uint8_t* challenge = &report[kBootPayload];
  for (std::size_t i = 0; i < kSimKeySize; ++i) mask_[i] = static_cast<std::uint8_t>(challenge[i] ^ answer[i]);
  session_open_ = true;
  std::memcpy(&reply[kDataOffset], answer.data(), kSimKeySize);
  return true;
}

bool EmulatedController::BootData(BootScenario& boot, const HidReport& report, HidReport& reply) {
  if (!in_boot_ || !session_open_ || report[2] != kSimKeySize) return false;
  std::array<std::uint8_t, kSimKeySize> packet{};
  for (std::size_t i = 0; i < kSimKeySize; ++i)
    packet[i] = static_cast<std::uint8_t>(report[kBootPayload + i] ^ mask_[i]);
  if (record_received_) boot_packets_.push_back(packet);
  if (packet[0] == kErasePacket) {
    if (ErasePages(boot.flash, packet)) flash_changed_ = true;
    reply[kDataOffset] = kSimEraseDone;
  } else if (packet[0] == kDataPacket) {
    if (WriteRecord(boot.flash, packet)) flash_changed_ = true;
    reply[kDataOffset] = RecordChecksum(packet);
  } else {
    reply[kDataOffset] = kSimUnknownPacket;
  }
  return true;
}

bool EmulatedController::BootExit(ServoScenario& servo, const HidReport& report, HidReport& reply) {
  const BootScenario& boot = servo.boot;
  if (!in_boot_ || report[2] < boot.exit_guard.size() ||
      !std::equal(boot.exit_guard.begin(), boot.exit_guard.end(), &report[kBootPayload])) {
    return false;
  }
  // Back to the application; new firmware reports its own version.
  if (flash_changed_ && boot.flashed_version) servo.version = *boot.flashed_version;
  LeaveBootMode();
  reply[kDataOffset] = kSimEraseDone;
  return true;
}

}  // namespace servoprog
