// SPDX-License-Identifier: GPL-3.0-or-later
// The device emulator: a HID controller with a virtual programming adapter
// (and the servo behind it) plus any other HID devices a scenario lists.
// Synchronous and single-threaded: WriteFile computes the reply at once,
// ReadFile hands it out; nothing really waits.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/device_events.h"
#include "link/hid_device.h"
#include "sim/pending_fd.h"
#include "sim/scenario.h"

namespace servoprog {

class EmulatedController;

// Replies carry this in byte 0 (the host never examines it).
inline constexpr std::uint8_t kSimReplyId = 0x04;
// Error codes the emulated adapter puts in reply byte 2.
inline constexpr std::uint8_t kSimErrorRange = 0x02;  // address or length outside the memory
// The boot loader's one-byte answers to a data-command packet.
inline constexpr std::uint8_t kSimEraseDone = 0x55;
inline constexpr std::uint8_t kSimUnknownPacket = 0x00;

// One emulated HID device. The controller owns it; after an unplug it stays
// alive until its unplug notification has returned and it has been checked in.
class EmulatedDevice : public HidDevice {
 public:
  EmulatedDevice(std::uint16_t vendor, std::uint16_t product, std::string name, std::string path);

  std::uint16_t VendorID() const override { return vendor_; }
  std::uint16_t ProductID() const override { return product_; }
  std::string ProductName() override { return name_; }
  std::string Path() const override { return path_; }

  // A plain device takes no output reports and sends no input reports.
  bool WriteFile(const HidReport& report) override;
  bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) override;

  bool Plugged() const { return plugged_; }

 protected:
  friend class EmulatedController;
  bool plugged_ = true;

 private:
  std::uint16_t vendor_;
  std::uint16_t product_;
  std::string name_;
  std::string path_;
};

// The programming adapter. Its memory, servo and faults live in the controller,
// so a replugged adapter (a new device object) keeps them.
class EmulatedAdapter final : public EmulatedDevice {
 public:
  EmulatedAdapter(EmulatedController& controller, std::string product, std::string path, std::string serial);

  std::string SerialNumber() const override { return serial_; }

  // Fails once unplugged. Every report handed over is recorded and counted;
  // its reply (if any) is queued for ReadFile.
  bool WriteFile(const HidReport& report) override;
  // Hands out the oldest queued reply. With none queued the read times out:
  // it sleeps `timeout` on the controller's clock (if one is set) and fails.
  // Fails at once when unplugged.
  bool ReadFile(HidReport& report, std::chrono::milliseconds timeout) override;

 private:
  friend class EmulatedController;
  EmulatedController& controller_;
  std::string serial_;
  std::deque<HidReport> replies_;
};

class EmulatedController final : public HidDeviceController {
 public:
  // `adapter_index`: which adapter of a run with several this one is; it
  // names the adapter's path and its serial number when the scenario gives none.
  explicit EmulatedController(Scenario scenario = DefaultScenario(), std::size_t adapter_index = 0);
  ~EmulatedController() override;
  EmulatedController(const EmulatedController&) = delete;
  EmulatedController& operator=(const EmulatedController&) = delete;

  // HidDeviceController
  void SetListener(HidListener* listener) override { listener_ = listener; }
  void Start() override;
  void ProcessEvents() override;
  int EventFd() const override { return pending_.Get(); }
  bool CheckOutByID(HidDevice*& device, std::uint16_t vendor_id, std::uint16_t product_id) override;
  void CheckIn(HidDevice*& device) override;

  // Driver controls (tests, the CLI). Notifications are queued only after Start().
  void PlugAdapter();    // no-op when plugged; otherwise a new device object arrives
  void UnplugAdapter();  // pending and later transfers on it fail; unplug queued
  void PlugServo();      // the known servo (or DefaultServo() when none is known)
  void PlugServo(const ServoScenario& servo);
  void UnplugServo();
  void PlugOther(const OtherDeviceScenario& other);
  // Unplugs the first plugged other device with these ids; false when none.
  bool UnplugOther(std::uint16_t vendor, std::uint16_t product);
  void SetClock(Clock* clock) { clock_ = clock; }
  // A pause on the clock before every output report is answered: a device
  // that takes `latency` per exchange (benchmarks). None by default.
  void SetExchangeLatency(std::chrono::milliseconds latency) { latency_ = latency; }
  // Real time spent answering output reports, the latency pauses included:
  // what the device itself took, for benchmarks.
  std::chrono::nanoseconds DeviceTime() const { return device_time_; }
  void AddFault(const FaultScenario& fault);
  // Seeds the generator of random key replies (used when the scenario gives
  // no key_reply); seeded from the operating system otherwise.
  void SetBootSeed(std::uint32_t seed) { key_random_.seed(seed); }

  // The state a later run continues from: memories, plug states, the faults not
  // yet fired with their report counts taken relative to what has been seen.
  Scenario State() const;
  // Output reports the adapter received, in order (the one an unplug fault
  // fires on included).
  const std::vector<HidReport>& Received() const { return received_; }
  void ClearReceived() { received_.clear(); }
  // Long runs (benchmarks) turn the record off so it does not grow without end.
  void SetRecordReceived(bool on) { record_received_ = on; }
  // The adapter object currently plugged in, or nullptr.
  EmulatedAdapter* Adapter() const { return adapter_; }
  // Applies the scenario's due plugs and unplugs of the adapter, timed on the
  // clock (none without one). Runs by itself in ProcessEvents and before each
  // output report; the hidraw rig plays them on its own and gives none here.
  // EventFd becomes readable when the next entry is due, so a front end
  // that sends nothing (an idle window) still gets them: at once when the
  // clock has passed it, otherwise through a timer for the time left.
  void PlayHotplug();
  // When (on the clock) the next entry is due; nullopt when none is left or
  // the next waits for the adapter to go.
  std::optional<std::chrono::microseconds> NextHotplugDue() const;
  // How long the hotplug timer was last set for (nullopt: not set), in real
  // time from that moment.
  std::optional<std::chrono::nanoseconds> HotplugTimer() const { return pending_.Armed(); }
  // Notifications queued and not yet delivered.
  std::size_t PendingEvents() const { return events_.PendingCount(); }
  std::uint8_t AdapterMode() const { return scenario_.adapter.mode; }
  const SimAdapterMemory& AdapterMemory() const { return scenario_.adapter.memory; }
  // nullptr when no servo is known.
  const ServoScenario* Servo() const { return scenario_.servo ? &*scenario_.servo : nullptr; }
  // The servo runs its boot loader (entered by a hello with the enter guard).
  bool InBootMode() const { return in_boot_; }
  // A key exchange has agreed the session mask since the last hello.
  bool BootSessionOpen() const { return session_open_; }
  const std::array<std::uint8_t, kSimKeySize>& BootMask() const { return mask_; }
  // Data-command packets the boot loader took, descrambled, in order.
  const std::vector<std::array<std::uint8_t, kSimKeySize>>& BootPackets() const { return boot_packets_; }

 private:
  friend class EmulatedAdapter;

  // Called by the adapter object: the reply to one output report, or none.
  // Returns false when the write itself fails (unplug fault).
  bool HandleReport(EmulatedAdapter& adapter, const HidReport& report);
  void Reply(EmulatedAdapter& adapter, const HidReport& report);
  // The boot loader's part of Reply: fills `reply` for commands 0x80-0x83.
  void BootReply(ServoScenario* servo, const HidReport& report, HidReport& reply);
  // The boot loader's commands; false when it does not answer.
  bool BootHello(const BootScenario& boot, const HidReport& report, HidReport& reply);
  bool BootKey(const BootScenario& boot, const HidReport& report, HidReport& reply);
  bool BootData(BootScenario& boot, const HidReport& report, HidReport& reply);
  bool BootExit(ServoScenario& servo, const HidReport& report, HidReport& reply);
  void LeaveBootMode();
  // The bench of queued servos, stepped on every status report.
  void StepServoQueue(std::uint8_t command);
  void SyncEventFd() { pending_.Set(events_.Pending() || hotplug_due_); }
  // Sets the hotplug timer (or the due flag) for the next entry.
  void ArmHotplug();
  // Takes `device` off the bus: its transfers fail from now on.
  void Unplug(EmulatedDevice& device);
  // A new adapter object on the bus (announced once started).
  EmulatedAdapter* NewAdapter();

  Scenario scenario_;  // adapter/servo state; others and faults kept below
  std::size_t adapter_index_ = 0;
  std::vector<std::uint32_t> counts_ = std::vector<std::uint32_t>(256, 0);
  std::vector<HidReport> received_;
  // The devices on the bus, all held by `events_`.
  EmulatedAdapter* adapter_ = nullptr;
  std::vector<EmulatedDevice*> others_;
  std::vector<OtherDeviceScenario> other_scenarios_;  // parallel to others_
  DeviceEventQueue<EmulatedDevice> events_;
  HidListener* listener_ = nullptr;
  Clock* clock_ = nullptr;
  std::chrono::milliseconds latency_{0};
  std::chrono::nanoseconds device_time_{0};
  bool started_ = false;
  std::size_t next_hotplug_ = 0;
  std::chrono::microseconds start_time_{0};
  std::chrono::microseconds gone_at_{0};  // when the adapter last went away
  bool record_received_ = true;
  // Boot loader state; lost when the servo or the adapter loses power.
  bool in_boot_ = false;
  bool session_open_ = false;
  bool flash_changed_ = false;  // since boot mode was entered
  std::array<std::uint8_t, kSimKeySize> mask_{};
  std::vector<std::array<std::uint8_t, kSimKeySize>> boot_packets_;
  std::mt19937 key_random_{std::random_device{}()};
  PendingTimerFd pending_;
  bool hotplug_due_ = false;  // an entry is due by the clock and not yet played
  unsigned device_serial_ = 0;
  // Servo queue state.
  std::size_t next_queued_ = 0;
  bool queued_active_ = false;
  std::uint32_t absent_polls_ = 1;
  std::uint32_t polls_since_plug_ = 0;
  std::uint32_t polls_since_write_ = 0;
  bool queued_written_ = false;
};

}  // namespace servoprog
