// The core of the program: composes the subsystems, holds the shared state and
// exposes the window's handlers. Front ends forward events here one at a time;
// every handler runs to its end.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/log.h"
#include "app/main_view.h"
#include "app/settings.h"
#include "link/adapter_session.h"
#include "link/clock.h"
#include "link/hid_device.h"
#include "link/link_state.h"
#include "link/report_transport.h"

namespace servoprog {

inline constexpr const char* kVersionLine = "V0.48";

// Servo information labels and their bare prefixes.
inline constexpr const char* kLabelServoName = "Servo Name: ";
inline constexpr const char* kLabelManufacture = "Manufacture: ";
inline constexpr const char* kLabelFirmware = "Firmware: ";

class Programmer : private SessionView {
 public:
  Programmer(Clock& clock, HidDeviceController& controller, MainView& view, Settings settings);
  ~Programmer() override;
  Programmer(const Programmer&) = delete;
  Programmer& operator=(const Programmer&) = delete;

  // Start-up step of the main window: labels, link icon, log "V0.48".
  // Afterwards the front end calls Start() once its event loop runs.
  void FormCreate();
  // Starts the controller: arrivals of the devices present follow through ProcessEvents.
  void Start();
  // Delivers pending device notifications (arrival, unplug).
  void ProcessEvents();
  // On the way out: gives a held device back.
  void FormDestroy();

  // Appends a line of the front end's own to the log (advice on access).
  void AppendNote(const std::string& line) { AppendLog(line); }

  // Handlers.
  void imgExitClick();
  void tmr1Timer();
  void img7Click();
  void Image1Click();
  void img8Click();

  // State the front ends show.
  const Log& GetLog() const { return log_; }
  const std::map<std::string, std::string>& Labels() const { return labels_; }
  const LinkState& Link() const { return link_; }
  bool PollTimerRunning() const { return poll_timer_; }
  const std::string& AdapterProduct() const { return session_.ProductName(); }
  const Settings& GetSettings() const { return settings_; }

  ReportTransport& Transport() { return transport_; }
  AdapterSession& Session() { return session_; }
  HidDeviceController& Controller() { return controller_; }
  Clock& GetClock() { return clock_; }

 private:
  // SessionView
  void AppendLog(const std::string& line) override;
  void ClearLog() override;
  void ShowLinkState(bool connected) override;
  void ResetServoLabels() override;
  void SetPollTimer(bool running) override;

  void SetLabel(const std::string& control, const std::string& text);

  Clock& clock_;
  HidDeviceController& controller_;
  MainView& view_;
  Settings settings_;
  Log log_;
  LinkState link_;
  ReportTransport transport_;
  AdapterSession session_;
  std::map<std::string, std::string> labels_;
  bool poll_timer_ = false;
  bool link_connected_ = false;
};

}  // namespace servoprog
