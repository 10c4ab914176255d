#include "sim/device/home_screen.h"

#include <dlfcn.h>

#include <algorithm>

#include "sim/device/host_classes.h"
#include "sim/platform/sim.h"
#include "tweak/inspect.h"

namespace sim::device {
namespace {
HomeScreen* liveHomeScreen = nullptr;
}

size_t Recorder::count(std::string_view prefix) const {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                           [&](const std::string& event) { return event.starts_with(prefix); }));
}

Recorder* HomeScreen::current() { return liveHomeScreen ? &liveHomeScreen->recorder_ : nullptr; }

HomeScreen::HomeScreen(std::filesystem::path root, std::string tweakPath)
    : root_(std::move(root)), tweakPath_(std::move(tweakPath)) {
  start();
}

HomeScreen::~HomeScreen() { stop(); }

void HomeScreen::start() {
  sim::attachProcess(root_, "SpringBoard");
  liveHomeScreen = this;
  defineHostClasses();
  auto app = std::make_unique<HostObject>();
  app->isa = host::rt::getClass("SpringBoard");
  application_ = app.get();
  objects_.push_back(std::move(app));
  sim::setSharedApplication(application_);
}

void HomeScreen::stop() {
  // The process ends: its objects and classes go before the tweak's code does, since they may
  // point into it.
  sim::endProcess();
  objects_.clear();
  application_ = nullptr;
  if (tweak_) {
    dlclose(tweak_);
    tweak_ = nullptr;
  }
  if (liveHomeScreen == this) liveHomeScreen = nullptr;
}

bool HomeScreen::loadTweak() {
  if (tweak_) return true;
  tweak_ = dlopen(tweakPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!tweak_) {
    const char* error = dlerror();
    lastError_ = error ? error : "cannot load " + tweakPath_;
    return false;
  }
  return true;
}

void HomeScreen::finishLaunching() {
  ++launches_;
  host::rt::Message<void(host::rt::Object*)>("applicationDidFinishLaunching:").send(application_, application_);
}

bool HomeScreen::boot() {
  if (!loadTweak()) return false;
  finishLaunching();
  return true;
}

int HomeScreen::runLoop() {
  int ran = sim::loop::runUntilIdle();
  while (sim::relaunchRequested()) {
    relaunch();
    ran += sim::loop::runUntilIdle();
  }
  return ran;
}

bool HomeScreen::relaunch() {
  int launches = launches_;
  recorder_.record("springboard.relaunch");
  stop();
  start();
  launches_ = launches;
  return boot();
}

const orvessa::settings::SettingsSnapshot* HomeScreen::snapshot() const {
  if (!tweak_) return nullptr;
  auto inspect = reinterpret_cast<OrvessaInspectSnapshotFn>(dlsym(tweak_, kOrvessaInspectSnapshotSymbol));
  return inspect ? inspect() : nullptr;
}

host::rt::Object* HomeScreen::instance(std::string_view className) {
  host::rt::Class* cls = host::rt::getClass(className);
  if (!cls) return nullptr;
  for (const auto& object : objects_)
    if (object->isa == cls && object->label == "(instance)") return object.get();
  auto object = std::make_unique<HostObject>();
  object->isa = cls;
  object->label = "(instance)";
  objects_.push_back(std::move(object));
  return objects_.back().get();
}

host::rt::Object* HomeScreen::makeBulletin(std::optional<std::string> sectionID, std::string label) {
  auto bulletin = std::make_unique<HostObject>();
  bulletin->isa = host::rt::getClass("BBBulletin");
  bulletin->sectionID = std::move(sectionID);
  bulletin->label = std::move(label);
  objects_.push_back(std::move(bulletin));
  return objects_.back().get();
}

bool HomeScreen::isReplaced(std::string_view className, std::string_view selector, bool classMethod) const {
  host::rt::Class* cls = host::rt::getClass(className);
  if (classMethod) cls = host::rt::classOf(host::rt::classObject(cls));
  host::rt::Imp imp = host::rt::lookup(cls, host::rt::selector(selector));
  if (!imp || !tweak_) return false;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(imp), &info) || !info.dli_fname) return false;
  // The implementation in force lives in the tweak's library, not in the host's code.
  void* owner = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
  bool replaced = owner == tweak_;
  if (owner) dlclose(owner);
  return replaced;
}

}  // namespace sim::device
