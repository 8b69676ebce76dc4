#include "app/programmer.h"

#include <utility>

namespace servoprog {

namespace {
// The six servo information labels: three on the full page, three on the reduced one.
const std::pair<const char*, const char*> kServoLabels[] = {
    {"cxlblServoName", kLabelServoName}, {"cxlblManuf", kLabelManufacture}, {"cxlblFirm", kLabelFirmware},
    {"cxlbl5", kLabelServoName},         {"cxlbl6", kLabelManufacture},     {"cxlbl7", kLabelFirmware},
};
}  // namespace

Programmer::Programmer(Clock& clock, HidDeviceController& controller, MainView& view, Settings settings)
    : clock_(clock),
      controller_(controller),
      view_(view),
      settings_(std::move(settings)),
      log_(view),
      transport_(clock, link_),
      session_(controller, transport_, link_, *this) {
  transport_.SetReplyTimeout(settings_.reply_timeout);
  controller_.SetListener(&session_);
}

Programmer::~Programmer() { controller_.SetListener(nullptr); }

void Programmer::FormCreate() {
  ShowLinkState(false);
  log_.Clear();
  ResetServoLabels();
  log_.Append(kVersionLine);
}

void Programmer::Start() { controller_.Start(); }

void Programmer::ProcessEvents() { controller_.ProcessEvents(); }

void Programmer::FormDestroy() { session_.FormDestroy(); }

void Programmer::imgExitClick() { view_.CloseWindow(); }

void Programmer::tmr1Timer() {
  // The servo presence poll runs here.
}

void Programmer::img7Click() { view_.OpenUrl(settings_.url_site); }
void Programmer::Image1Click() { view_.OpenUrl(settings_.url_site2); }
void Programmer::img8Click() { view_.OpenUrl(settings_.url_social); }

void Programmer::AppendLog(const std::string& line) { log_.Append(line); }

void Programmer::ClearLog() { log_.Clear(); }

void Programmer::ShowLinkState(bool connected) {
  link_connected_ = connected;
  view_.ShowLinkState(connected);
}

void Programmer::ResetServoLabels() {
  for (const auto& [control, prefix] : kServoLabels) SetLabel(control, prefix);
}

void Programmer::SetPollTimer(bool running) {
  poll_timer_ = running;
  view_.SetPollTimer(running);
}

void Programmer::SetLabel(const std::string& control, const std::string& text) {
  labels_[control] = text;
  view_.LabelChanged(control, text);
}

}  // namespace servoprog
