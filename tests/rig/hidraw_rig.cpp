// SPDX-License-Identifier: GPL-3.0-or-later
// servoprog-hidraw-rig: runs a command against fake hidraw adapters.
//
//   servoprog-hidraw-rig [--adapters N] [--report-ids] [--sim-save FILE] SCENARIO.json -- COMMAND [ARGS...]
//
// A umockdev testbed fakes sysfs, the udev database, uevents and one hidraw
// node per adapter; the command runs under umockdev's preload library, so the
// real hidapi and libudev talk to the fakes. Every adapter is answered by its
// own emulator set up from the scenario. Each node is a pseudo-terminal of our
// own: poll(2) is not faked, so the terminal carries one doorbell byte per
// queued input report, and closing its master end is a real hang-up that
// hidapi reports as a disconnected device. Reads, writes and ioctls on the
// node are answered here, on umockdev's worker thread.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/hidraw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/hid_device.h"
#include "sim/emulated_adapter.h"
#include "sim/scenario.h"

namespace servoprog::rig {
namespace {

using Clock = std::chrono::steady_clock;

// Vendor page, 64-byte input and output reports; the numbered variant carries
// report number 4 and 63 bytes after it.
const std::vector<std::uint8_t> kDescriptorPlain = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
    0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
const std::vector<std::uint8_t> kDescriptorNumbered = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
    0x08, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02, 0xC0};

constexpr const char* kManufacturer = "servoprog rig";

struct Options {
  unsigned adapters = 1;
  bool adapters_given = false;
  bool report_ids = false;
  std::string scenario_file;
  std::string save_file;
  std::vector<std::string> command;
};

// When the command first opened an adapter's node (zero until it has): the
// start of the run for timed removals. The emulator's clock starts with the
// program; counted from the command's start instead, a program slow to come
// up (a loaded machine, a browser) would see them early.
std::atomic<Clock::rep> first_open{0};

// The testbed is not meant for several threads at once: every change to it,
// from the main thread (timed plugs) or a handler (an unplug fault), holds this.
std::mutex testbed_mutex;

class FakeAdapter;

// One handler object per adapter node; it outlives every plug of that adapter.
struct RigHandler {
  UMockdevIoctlBase parent;
};
struct RigHandlerClass {
  UMockdevIoctlBaseClass parent_class;
};

GType RigHandlerType();

class FakeAdapter {
 public:
  // `scenario`: the whole file; with an "adapters" list this adapter plays its entry.
  FakeAdapter(UMockdevTestbed* testbed, unsigned index, const Scenario& scenario, bool numbered)
      : testbed_(testbed), index_(index), numbered_(numbered) {
    Scenario own = ScenarioForAdapter(scenario, scenario.adapters.empty() ? 0 : index);
    own.hotplug.clear();  // played here, on the real clock
    serial_ = own.adapter.serial.empty() ? "RIG" + std::to_string(1000 + index) : own.adapter.serial;
    own.adapter.serial = serial_;
    product_ = own.adapter.product;
    emulator_ = std::make_unique<EmulatedController>(std::move(own), index);
    emulator_->Start();
    emulator_->ProcessEvents();
    node_ = "/dev/hidraw" + std::to_string(index);
    for (const auto& h : scenario.hotplug)
      if (h.adapter == index) hotplug_.push_back(h);
  }

  ~FakeAdapter() { ClosePty(); }

  // Attaches the node's handler once; the node itself comes and goes with plugs.
  bool Attach() {
    handler_ = static_cast<UMockdevIoctlBase*>(g_object_new(RigHandlerType(), nullptr));
    g_object_set_data(G_OBJECT(handler_), "rig-adapter", this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                                                   gpointer self) {
                       static_cast<FakeAdapter*>(self)->Connected(client);
                     }),
                     this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error)) {
      std::cerr << "servoprog-hidraw-rig: cannot attach " << node_ << ": " << (error ? error->message : "?")
                << '\n';
      if (error) g_error_free(error);
      return false;
    }
    return true;
  }

  void Detach() {
    if (handler_ == nullptr) return;
    umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), nullptr);
    g_object_unref(handler_);
    handler_ = nullptr;
  }

  // Plugged at the start unless the scenario says otherwise.
  bool StartPlugged() const { return emulator_->Adapter() != nullptr; }

  bool Plug() {
    std::lock_guard lock(mutex_);
    return PlugLocked();
  }

  void Unplug() {
    std::lock_guard lock(mutex_);
    if (!plugged_) return;
    emulator_->UnplugAdapter();  // the servo loses power with it
    RemoveLocked();
  }

  // Applies the due hotplug entries; returns how long until the next may be due.
  std::chrono::milliseconds PlayHotplug() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (next_hotplug_ < hotplug_.size()) {
      const HotplugScenario& h = hotplug_[next_hotplug_];
      const auto due = std::chrono::milliseconds(h.at_ms);
      if (h.action == HotplugAction::Remove) {
        const Clock::rep opened = first_open.load();
        if (plugged_ && opened == 0) return std::chrono::milliseconds(20);  // the run has not begun
        const Clock::time_point start{Clock::duration(opened)};
        if (plugged_ && now - start < due)
          return std::chrono::duration_cast<std::chrono::milliseconds>(start + due - now);
        if (plugged_) {
          emulator_->UnplugAdapter();
          RemoveLocked();
        }
      } else {
        if (plugged_) return std::chrono::milliseconds(20);  // waits for it to go
        if (now - gone_at_ < due)
          return std::chrono::duration_cast<std::chrono::milliseconds>(gone_at_ + due - now);
        PlugLocked();
      }
      ++next_hotplug_;
    }
    return std::chrono::milliseconds(1000);
  }

  bool Save(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (const util::Status saved = SaveScenarioFile(path, emulator_->State()); !saved) {
      std::cerr << "servoprog-hidraw-rig: " << saved.message() << '\n';
      return false;
    }
    return true;
  }

  // --- on umockdev's worker thread ---

  // Each open of a hidraw node has its own list of input reports: what an
  // earlier client left unread (it closed in the middle of an exchange) is
  // not the new one's, and its doorbell bytes go with it.
  void Connected(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    Clock::rep none = 0;
    first_open.compare_exchange_strong(none, std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1));
    clients_[client] = generation_;
    replies_.clear();
    char bells[64];
    if (slave_ >= 0)
      while (::read(slave_, bells, sizeof bells) > 0) {
      }
  }

  bool Current(UMockdevIoctlClient* client) const {
    const auto it = clients_.find(client);
    return plugged_ && it != clients_.end() && it->second == generation_;
  }

  gboolean HandleIoctl(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (!Current(client)) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    const auto& descriptor = numbered_ ? kDescriptorNumbered : kDescriptorPlain;
    if (request == HIDIOCGRDESCSIZE) {
      int size = static_cast<int>(descriptor.size());
      umockdev_ioctl_data_update(arg, 0, reinterpret_cast<guint8*>(&size), sizeof size);
    } else if (request == HIDIOCGRDESC) {
      hidraw_report_descriptor d{};
      d.size = static_cast<__u32>(descriptor.size());
      std::copy(descriptor.begin(), descriptor.end(), d.value);
      umockdev_ioctl_data_update(arg, 0, reinterpret_cast<guint8*>(&d), sizeof d);
    } else if (request == HIDIOCGRAWINFO) {
      hidraw_devinfo info{};
      info.bustype = 3;  // BUS_USB
      info.vendor = static_cast<__s16>(kAdapterVendorId);
      info.product = static_cast<__s16>(kAdapterProductId);
      umockdev_ioctl_data_update(arg, 0, reinterpret_cast<guint8*>(&info), sizeof info);
    } else {
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  gboolean HandleWrite(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (!Current(client)) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    const auto length = static_cast<std::size_t>(arg->data_len);
    // The kernel takes the report number off a write to an unnumbered device.
    const std::uint8_t* data = arg->data;
    std::size_t n = length;
    if (!numbered_ && n > 0 && data[0] == 0x00) ++data, --n;
    HidReport report{};
    if (numbered_) {
      std::copy_n(data, std::min(n, kReportSize), report.begin());
    } else {
      report[0] = 0x04;  // the number the host puts there; not on this wire
      std::copy_n(data, std::min(n, kReportSize - 1), report.begin() + 1);
    }
    const bool taken = device_ != nullptr && device_->WriteFile(report);
    if (emulator_->Adapter() == nullptr) {
      // An unplug fault: the adapter goes as the report goes out. The removal
      // reaches the monitor before the write returns, as it does on the emulator.
      RemoveLocked();
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    if (!taken) {
      umockdev_ioctl_client_complete(client, -1, EIO);
      return TRUE;
    }
    HidReport reply{};
    while (device_->ReadFile(reply, std::chrono::milliseconds(0))) {
      replies_.push_back(reply);
      const char bell = 1;
      (void)!::write(master_, &bell, 1);
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(length), 0);
    return TRUE;
  }

  gboolean HandleRead(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex_);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (!Current(client)) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    if (replies_.empty()) {
      // hidapi polls first; a read with nothing queued must not block the worker.
      umockdev_ioctl_client_complete(client, -1, EAGAIN);
      return TRUE;
    }
    const HidReport reply = replies_.front();
    replies_.pop_front();
    char bell = 0;
    (void)!::read(slave_, &bell, 1);
    std::array<std::uint8_t, kReportSize> wire{};
    if (numbered_) {
      wire = reply;
    } else {
      std::copy(reply.begin() + 1, reply.end(), wire.begin());  // no number on this wire
    }
    const std::size_t n = std::min(static_cast<std::size_t>(arg->data_len), wire.size());
    umockdev_ioctl_data_update(arg, 0, wire.data(), static_cast<gint>(n));
    umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
    return TRUE;
  }

 private:
  std::string Sys(const std::string& name, const std::string& parent, const std::string& subsystem,
                  std::vector<std::pair<std::string, std::string>> attributes,
                  std::vector<std::pair<std::string, std::string>> properties) {
    std::vector<gchar*> attrs, props;
    for (auto& [k, v] : attributes) attrs.push_back(k.data()), attrs.push_back(v.data());
    for (auto& [k, v] : properties) props.push_back(k.data()), props.push_back(v.data());
    attrs.push_back(nullptr);
    props.push_back(nullptr);
    gchar* path = umockdev_testbed_add_devicev(testbed_, subsystem.c_str(), name.c_str(),
                                               parent.empty() ? nullptr : parent.c_str(), attrs.data(), props.data());
    std::string result = path != nullptr ? path : "";
    g_free(path);
    return result;
  }

  bool OpenPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) return false;
    pts_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) return false;
    termios raw{};
    if (::tcgetattr(slave_, &raw) != 0) return false;
    ::cfmakeraw(&raw);
    return ::tcsetattr(slave_, TCSANOW, &raw) == 0;
  }

  void ClosePty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
  }

  bool PlugLocked() {
    if (plugged_) return true;
    if (emulator_->Adapter() == nullptr) {
      emulator_->PlugAdapter();
      emulator_->ProcessEvents();
    }
    HidDevice* device = nullptr;
    if (!emulator_->CheckOutByID(device, kAdapterVendorId, kAdapterProductId)) return false;
    device_ = device;
    if (!OpenPty()) {
      std::cerr << "servoprog-hidraw-rig: cannot open a pseudo-terminal: " << std::strerror(errno) << '\n';
      return false;
    }
    struct stat st {};
    ::fstat(slave_, &st);
    const std::string number = std::to_string(index_ + 1);
    const std::string dev = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char hex_pid[8];
    std::snprintf(hex_pid, sizeof hex_pid, "%04x", kAdapterProductId);
    std::lock_guard tb(testbed_mutex);
    const std::string usb_name = "1-" + number;
    usb_ = Sys(usb_name, "", "usb",
               {{"idVendor", "0471"}, {"idProduct", hex_pid}, {"manufacturer", kManufacturer}, {"product", product_},
                {"serial", serial_}, {"bcdDevice", "0100"}, {"busnum", "1"}, {"devnum", number}, {"speed", "12"}},
               {{"DEVTYPE", "usb_device"}, {"PRODUCT", "471/13aa/100"}, {"BUSNUM", "001"},
                {"DEVNUM", "00" + number}});
    interface_ = Sys(usb_name + ":1.0", usb_, "usb",
                     {{"bInterfaceNumber", "00"}, {"bInterfaceClass", "03"}, {"bInterfaceSubClass", "00"},
                      {"bInterfaceProtocol", "00"}},
                     {{"DEVTYPE", "usb_interface"}, {"INTERFACE", "3/0/0"}});
    umockdev_testbed_set_attribute_link(testbed_, interface_.c_str(), "driver", "../../bus/usb/drivers/usbhid");
    char hid_name[32];
    std::snprintf(hid_name, sizeof hid_name, "0003:0471:13AA.%04X", index_ + 1);
    hid_ = Sys(hid_name, interface_, "hid", {},
               {{"HID_ID", "0003:00000471:000013AA"},
                {"HID_NAME", std::string(kManufacturer) + " " + product_},
                {"HID_PHYS", "usb-0000:00:14.0-" + number + "/input0"},
                {"HID_UNIQ", serial_},
                {"DRIVER", "hid-generic"},
                {"MODALIAS", "hid:b0003g0001v00000471p000013AA"}});
    umockdev_testbed_set_attribute_link(testbed_, hid_.c_str(), "driver", "../../../bus/hid/drivers/hid-generic");
    const auto& descriptor = numbered_ ? kDescriptorNumbered : kDescriptorPlain;
    std::vector<guint8> bytes(descriptor.begin(), descriptor.end());
    umockdev_testbed_set_attribute_binary(testbed_, hid_.c_str(), "report_descriptor", bytes.data(),
                                          static_cast<gint>(bytes.size()));
    hidraw_ = Sys("hidraw/" + node_.substr(5), hid_, "hidraw", {{"dev", dev}},
                  {{"DEVNAME", node_}, {"MAJOR", std::to_string(major(st.st_rdev))},
                   {"MINOR", std::to_string(minor(st.st_rdev))}});
    umockdev_testbed_set_attribute_link(testbed_, hidraw_.c_str(), "device", "../..");
    // The node is our terminal, so fstat gives the device number sysfs names.
    const std::filesystem::path root = Root();
    std::error_code ec;
    std::filesystem::remove(root / node_.substr(1), ec);
    std::filesystem::create_directories((root / node_.substr(1)).parent_path(), ec);
    std::filesystem::create_symlink(pts_, root / node_.substr(1), ec);
    // What udev's database says of the node: the seat rule's tag.
    std::filesystem::create_directories(root / "run/udev/data", ec);
    if (FILE* f = std::fopen((root / ("run/udev/data/c" + dev)).c_str(), "w")) {
      std::fputs("G:uaccess\nQ:uaccess\nV:1\n", f);
      std::fclose(f);
    }
    udev_db_ = root / ("run/udev/data/c" + dev);
    for (const auto& path : {usb_, interface_, hid_, hidraw_}) umockdev_testbed_uevent(testbed_, path.c_str(), "add");
    plugged_ = true;
    return true;
  }

  // Children first, each announced before it goes, so the monitor sees every removal.
  void RemoveLocked() {
    if (!plugged_) return;
    plugged_ = false;
    ++generation_;
    gone_at_ = Clock::now();
    replies_.clear();
    if (device_ != nullptr) emulator_->CheckIn(device_);
    emulator_->ProcessEvents();
    {
      std::lock_guard tb(testbed_mutex);
      for (const auto& path : {hidraw_, hid_, interface_, usb_}) {
        umockdev_testbed_uevent(testbed_, path.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, path.c_str());
      }
      std::error_code ec;
      std::filesystem::remove(Root() / node_.substr(1), ec);
      std::filesystem::remove(udev_db_, ec);
    }
    ClosePty();  // the hang-up hidapi reports as a disconnect
  }

  std::filesystem::path Root() const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::filesystem::path p = root;
    g_free(root);
    return p;
  }

  UMockdevTestbed* testbed_;
  unsigned index_;
  bool numbered_;
  std::string serial_, node_, product_;
  UMockdevIoctlBase* handler_ = nullptr;

  std::mutex mutex_;  // guards everything below (handlers run on another thread)
  std::unique_ptr<EmulatedController> emulator_;
  HidDevice* device_ = nullptr;
  std::deque<HidReport> replies_;
  int master_ = -1;
  int slave_ = -1;
  std::string pts_;
  bool plugged_ = false;
  unsigned generation_ = 0;
  std::map<UMockdevIoctlClient*, unsigned> clients_;
  std::string usb_, interface_, hid_, hidraw_;
  std::filesystem::path udev_db_;
  std::vector<HotplugScenario> hotplug_;
  std::size_t next_hotplug_ = 0;
  Clock::time_point gone_at_ = Clock::now();
};

FakeAdapter* AdapterOf(UMockdevIoctlBase* handler) {
  return static_cast<FakeAdapter*>(g_object_get_data(G_OBJECT(handler), "rig-adapter"));
}

void RigHandlerClassInit(gpointer klass, gpointer) {
  auto* base = static_cast<UMockdevIoctlBaseClass*>(klass);
  base->handle_ioctl = [](UMockdevIoctlBase* self, UMockdevIoctlClient* c) { return AdapterOf(self)->HandleIoctl(c); };
  base->handle_read = [](UMockdevIoctlBase* self, UMockdevIoctlClient* c) { return AdapterOf(self)->HandleRead(c); };
  base->handle_write = [](UMockdevIoctlBase* self, UMockdevIoctlClient* c) { return AdapterOf(self)->HandleWrite(c); };
}

GType RigHandlerType() {
  static GType type = g_type_register_static_simple(UMOCKDEV_TYPE_IOCTL_BASE, "ServoprogRigHandler",
                                                    sizeof(RigHandlerClass), RigHandlerClassInit,
                                                    sizeof(RigHandler), nullptr, GTypeFlags{});
  return type;
}

// A rig stopped by a signal passes it on to the command and still cleans up.
volatile sig_atomic_t child_pid = 0;

void ForwardSignal(int sig) {
  if (child_pid > 0) ::kill(static_cast<pid_t>(child_pid), sig);
}

constexpr const char* kUsage =
    "usage: servoprog-hidraw-rig [--adapters N] [--report-ids] [--sim-save FILE] SCENARIO.json -- COMMAND [ARGS...]\n";

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "--report-ids") {
      o.report_ids = true;
    } else if (a == "--adapters" && i + 1 < argc) {
      o.adapters_given = true;
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > kSimMaxAdapters) return std::nullopt;
      o.adapters = static_cast<unsigned>(n);
    } else if (a == "--sim-save" && i + 1 < argc) {
      o.save_file = argv[++i];
    } else if (!a.starts_with("-") && o.scenario_file.empty()) {
      o.scenario_file = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.scenario_file.empty() || i >= argc - 1) return std::nullopt;
  for (++i; i < argc; ++i) o.command.emplace_back(argv[i]);
  return o;
}

int Run(const Options& options) {
  util::Result<Scenario> load = LoadScenarioFile(options.scenario_file);
  if (!load) {
    std::cerr << "servoprog-hidraw-rig: " << load.message() << '\n';
    return 2;
  }
  // A scenario that lists its adapters sets how many there are.
  Options run = options;
  const auto& listed = load->adapters;
  if (!listed.empty()) {
    if (options.adapters_given && options.adapters != listed.size()) {
      std::cerr << "servoprog-hidraw-rig: " << options.scenario_file << " lists " << listed.size()
                << " adapters, --adapters says " << options.adapters << '\n';
      return 2;
    }
    run.adapters = static_cast<unsigned>(listed.size());
  }
  for (const auto& h : load->hotplug) {
    if (h.adapter >= run.adapters) {
      std::cerr << "servoprog-hidraw-rig: " << options.scenario_file << ": hotplug names adapter " << h.adapter
                << ", the rig has " << run.adapters << '\n';
      return 2;
    }
  }
  // Before anything asks whether it runs in a mock environment: the answer is cached.
  UMockdevTestbed* testbed = umockdev_testbed_new();
  std::vector<std::unique_ptr<FakeAdapter>> adapters;
  for (unsigned i = 0; i < run.adapters; ++i) {
    adapters.push_back(std::make_unique<FakeAdapter>(testbed, i, *load, options.report_ids));
    if (!adapters.back()->Attach()) return 2;
    if (adapters.back()->StartPlugged() && !adapters.back()->Plug()) return 2;
  }
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  const std::string root_dir = root;
  g_free(root);
  // The machine has a USB bus even while no adapter is on it.
  std::error_code ec;
  std::filesystem::create_directories(root_dir + "/sys/bus/usb/devices", ec);

  // Everything the child needs is made before the fork: umockdev's threads are running.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("UMOCKDEV_DIR=") && !entry.starts_with("SERVOPROG_RIG_PRELOADED=")) env_strings.push_back(entry);
  }
  env_strings.push_back("UMOCKDEV_DIR=" + root_dir);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : options.command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) {
    std::cerr << "servoprog-hidraw-rig: fork: " << std::strerror(errno) << '\n';
    return 2;
  }
  if (child > 0) {
    child_pid = child;
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  }
  if (child == 0) {
    ::execvpe(args[0], args.data(), envp.data());
    const char message[] = "servoprog-hidraw-rig: cannot run the command\n";
    (void)!::write(2, message, sizeof message - 1);
    ::_exit(127);
  }

  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      status = 2 << 8;
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    for (auto& a : adapters) wait = std::min(wait, a->PlayHotplug());
    std::this_thread::sleep_for(std::clamp(wait, std::chrono::milliseconds(1), std::chrono::milliseconds(20)));
  }

  bool saved = true;
  if (!options.save_file.empty()) {
    for (unsigned i = 0; i < adapters.size(); ++i)
      saved = adapters[i]->Save(i == 0 ? options.save_file : options.save_file + "." + std::to_string(i)) && saved;
  }
  for (auto& a : adapters) a->Detach();
  adapters.clear();
  g_object_unref(testbed);
  if (!saved) return 2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 2;
}

}  // namespace
}  // namespace servoprog::rig

int main(int argc, char** argv) {
  const auto options = servoprog::rig::Parse(argc, argv);
  if (!options) {
    std::cerr << servoprog::rig::kUsage;
    return 2;
  }
  // umockdev builds its testbed from inside the mock environment: the rig
  // runs itself again under the preload first, and the command inherits it.
  if (std::getenv("SERVOPROG_RIG_PRELOADED") == nullptr) {
    std::string preload = "libumockdev-preload.so.0";
    if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') preload += std::string(":") + old;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("SERVOPROG_RIG_PRELOADED", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::cerr << "servoprog-hidraw-rig: cannot run itself under umockdev: " << std::strerror(errno) << '\n';
    return 2;
  }
  return servoprog::rig::Run(*options);
}
