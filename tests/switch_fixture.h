// For the switch plug-in's tests: a device with the plug-in loaded through the switch panel, and
// a watch on the status-bar calls that notes, at each call, how many vibrations and change
// notifications had happened by then.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/plist.h"
#include "host/runtime.h"
#include "host/sound.h"
#include "host/statusbar.h"
#include "settings/change_signal.h"
#include "sim/device/switch_panel.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/services/sounds_played.h"
#include "tests/fixture.h"

namespace switch_testing {

inline constexpr const char* kIcon = "org.tallowgate.orvessa";

// Replaces setImageName: and setVisible: of the item class in the attached process, calling
// through after noting the call. One watch at a time; it ends with the process.
class IconCalls {
 public:
  IconCalls() {
    live() = this;
    host::rt::Class* cls = host::rt::getClass("LSStatusBarItem");
    image().hook(cls, &onImage, &savedImage());
    visible().hook(cls, &onVisible, &savedVisible());
  }
  ~IconCalls() { live() = nullptr; }
  IconCalls(const IconCalls&) = delete;
  IconCalls& operator=(const IconCalls&) = delete;

  // "image Orvessa" or "visible 1", then the vibrations and change notifications so far:
  // "visible 1 (vibrations 1, posts 0)".
  const std::vector<std::string>& calls() const { return calls_; }
  // Runs at every call, before it goes through: another writer acting at that moment.
  std::function<void()> during;

 private:
  using ImageMessage = host::rt::Message<void(std::string_view)>;
  using VisibleMessage = host::rt::Message<void(bool)>;
  static const ImageMessage& image() {
    static const ImageMessage message{"setImageName:"};
    return message;
  }
  static const VisibleMessage& visible() {
    static const VisibleMessage message{"setVisible:"};
    return message;
  }
  static IconCalls*& live() {
    static IconCalls* current = nullptr;
    return current;
  }
  static ImageMessage::Impl& savedImage() {
    static ImageMessage::Impl saved = nullptr;
    return saved;
  }
  static VisibleMessage::Impl& savedVisible() {
    static VisibleMessage::Impl saved = nullptr;
    return saved;
  }
  static void note(const std::string& call) {
    IconCalls* watch = live();
    if (!watch) return;
    watch->calls_.push_back(call + " (vibrations " + std::to_string(sim::soundCount(host::sound::kVibrate)) + ", posts " +
                            std::to_string(sim::postCount(orvessa::settings::kChangeNotification)) + ")");
    if (watch->during) watch->during();
  }
  static void onImage(host::rt::Object* self, host::rt::Selector, std::string_view name) {
    note("image " + std::string(name));
    image().call(savedImage(), self, name);
  }
  static void onVisible(host::rt::Object* self, host::rt::Selector, bool shown) {
    note(std::string("visible ") + (shown ? "1" : "0"));
    visible().call(savedVisible(), self, shown);
  }

  std::vector<std::string> calls_;
};

class SwitchTest : public testing_support::DeviceTest {
 protected:
  // Attaches a process to the device (made now with `config` unless it exists) and loads the
  // plug-in into it through the switch panel.
  sim::device::SwitchPanel& startPanel(const sim::DeviceConfig& config = {}) {
    if (root_.empty()) makeDevice(config);
    sim::attachProcess(root_, "SpringBoard");
    panel_ = std::make_unique<sim::device::SwitchPanel>();
    EXPECT_TRUE(panel_->load()) << panel_->lastError();
    return *panel_;
  }

  uint64_t vibrations() const { return sim::soundCount(host::sound::kVibrate); }

  // Every entry of the settings file as the platform describes it; nothing when it cannot be read.
  std::optional<std::map<std::string, std::string>> fileEntries(const std::string& systemPath = std::string(kSettings)) const {
    std::optional<host::plist::Dictionary> dict = host::plist::readDictionary(systemPath);
    if (!dict) return std::nullopt;
    std::map<std::string, std::string> entries;
    dict->forEach([&](std::string_view key, host::plist::ValueRef value) { entries[std::string(key)] = value.describe(); });
    return entries;
  }
  // "true", "false", or "(absent)" when the file or the key is missing.
  std::string fileMode() const {
    auto entries = fileEntries();
    if (!entries || !entries->contains("isOrvessaActive")) return "(absent)";
    return entries->at("isOrvessaActive");
  }

  static constexpr std::string_view kSettings = "/var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";
  std::unique_ptr<sim::device::SwitchPanel> panel_;
};

}  // namespace switch_testing
