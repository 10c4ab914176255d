#include "sim/device/switch_panel.h"

#include <dlfcn.h>

#include "host/switchpanel.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/platform_events.h"
#include "sim/platform/process/turn.h"

namespace sim::device {

struct SwitchPanel::Loaded {
  void* handle = nullptr;
  host::rt::Object* source = nullptr;
};

SwitchPanel::SwitchPanel(std::string bundlePath, std::string principalClass, std::string switchIdentifier)
    : bundlePath_(std::move(bundlePath)),
      principalClass_(std::move(principalClass)),
      switchIdentifier_(std::move(switchIdentifier)) {}

// The data source may still be on screen as an alert's delegate or a timer's target: the bundle
// goes when the process does, not with the panel.
SwitchPanel::~SwitchPanel() = default;

// Each request is one call of the system into the process (the home screen's, perhaps): one turn.

bool SwitchPanel::load() {
  if (loaded()) return true;
  if (!sim::attached()) {
    lastError_ = "no simulated process is attached";
    return false;
  }
  void* handle = dlopen(bundlePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    lastError_ = error ? error : "cannot load " + bundlePath_;
    return false;
  }
  auto loaded = std::make_shared<Loaded>();
  loaded->handle = handle;
  // Unloaded only when the process ends, also when it turns out to lack the class: its initialiser
  // may have registered others that point into it.
  sim::atProcessEnd([loaded] {
    loaded->source = nullptr;
    dlclose(loaded->handle);
    loaded->handle = nullptr;
  });
  host::rt::Class* principal = host::rt::getClass(principalClass_);
  if (!principal) {
    // Also when the library was already loaded before this process began: its initialiser ran then.
    lastError_ = bundlePath_ + " registered no class " + principalClass_;
    return false;
  }
  loaded->source = host::rt::createInstance(principal);
  loaded_ = loaded;
  lastError_.clear();
  return true;
}

bool SwitchPanel::loaded() const { return loaded_ && loaded_->source; }

host::rt::Object* SwitchPanel::dataSource() const { return loaded_ ? loaded_->source : nullptr; }

void* SwitchPanel::handle() const { return loaded_ ? loaded_->handle : nullptr; }

std::string SwitchPanel::title() const {
  const sim::Turn turn;
  const sim::ActingAs panel(kPanelActor);
  return host::switchpanel::titleForSwitchIdentifier.send(dataSource(), switchIdentifier_);
}

int32_t SwitchPanel::state() const {
  const sim::Turn turn;
  const sim::ActingAs panel(kPanelActor);
  return host::switchpanel::stateForSwitchIdentifier.send(dataSource(), switchIdentifier_);
}

void SwitchPanel::apply(int32_t state) const {
  const sim::Turn turn;
  const sim::ActingAs panel(kPanelActor);
  host::switchpanel::applyStateForSwitchIdentifier.send(dataSource(), state, switchIdentifier_);
}

void SwitchPanel::alternateAction() const {
  const sim::Turn turn;
  const sim::ActingAs panel(kPanelActor);
  host::switchpanel::applyAlternateActionForSwitchIdentifier.send(dataSource(), switchIdentifier_);
}

}  // namespace sim::device
