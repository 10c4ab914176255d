// The switch-panel service of the simulated platform: it loads a switch bundle into the simulated
// process attached now (the home screen's, or a process of its own), finds the bundle's principal
// class by name, makes the data source and passes the panel's requests to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/runtime.h"

namespace sim::device {

inline constexpr std::string_view kVeskSwitchClass = "VeskSwitch";
// The identifier the panel passes with every request; the plug-in ignores it.
inline constexpr std::string_view kOrvessaSwitchIdentifier = "org.tallowgate.orvessa";
// Who the panel's requests are told as (sim::ActingAs): a trace gives them a track of their own.
inline constexpr std::string_view kPanelActor = "switch panel";

class SwitchPanel {
 public:
  // Nothing is loaded until load().
  explicit SwitchPanel(std::string bundlePath = ORVESSA_SWITCH_PATH, std::string principalClass = std::string(kVeskSwitchClass),
                       std::string switchIdentifier = std::string(kOrvessaSwitchIdentifier));
  // The bundle stays loaded until its process ends, whether or not the panel is still there.
  ~SwitchPanel();
  SwitchPanel(const SwitchPanel&) = delete;
  SwitchPanel& operator=(const SwitchPanel&) = delete;

  // Loads the bundle into the attached process (dlopen, RTLD_LOCAL: its load-time initialiser
  // registers its classes), finds the principal class and makes the data source with
  // host::rt::createInstance. When the process ends, its classes and objects go first, then the
  // bundle is unloaded. True when already loaded in this process. False, with lastError(), when no
  // process is attached, the library cannot be loaded, or it registered no such class.
  bool load();
  // Whether a data source exists: false before load() and once its process has ended.
  bool loaded() const;

  // The data-source messages. Without a data source: "", 0, and nothing done.
  std::string title() const;
  int32_t state() const;          // 1 on, 0 off
  void apply(int32_t state) const;  // 1 on, 0 off, -1 indeterminate
  void alternateAction() const;

  host::rt::Object* dataSource() const;
  void* handle() const;  // the bundle's dlopen handle, for dlsym; null when not loaded
  const std::string& lastError() const { return lastError_; }

 private:
  struct Loaded;
  std::string bundlePath_;
  std::string principalClass_;
  std::string switchIdentifier_;
  std::string lastError_;
  std::shared_ptr<Loaded> loaded_;  // shared with the clean-up that runs at the process's end
};

}  // namespace sim::device
