// The front-app path. After SpringBoard has handled the change, one pass adapts the tweak to the
// app now in front: it releases the app's marker or offers the app prompt, lets call detection
// follow the phone apps and the home screen, and engages or releases in-app mode.
#include "policies/front_app_policy.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/device.h"
#include "host/file_lock.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "host/springboard.h"
#include "policies/app_prompt.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "indicator/indicator.h"
#include "indicator/item_bar.h"

namespace orvessa::policies {
namespace {

namespace key = settings::key;
using settings::kDomain;

constexpr std::string_view kSpringBoard = "com.apple.springboard";
constexpr std::string_view kPhone = "com.apple.mobilephone";
constexpr std::string_view kFaceTime = "com.apple.facetime";

decltype(host::sb::frontDisplayDidChange)::Impl savedFrontDisplayDidChange = nullptr;

std::optional<std::string> frontApp() {
  return host::sb::bundleIdentifier.send(
      host::sb::accessibilityFrontMostApplication.send(host::device::sharedApplication()));
}

bool is(const std::optional<std::string>& app, std::string_view identifier) { return app && *app == identifier; }

// The settings file as one pass sees it: read once at the start, and every write of the pass
// writes this one dictionary with the pass's changes so far. The pass holds the file's write lock
// from that read to its end, so no other writer's change falls between its read and its writes.
class PassSettings {
 public:
  PassSettings() : lock_(settings::kSettingsPath) {
    take();
    readable_ = file_.has_value();
    missing_ = !readable_ && !host::plist::fileExists(settings::kSettingsPath);
  }
  // What the file holds is kept for the settings load that the pass's post brings, unless the
  // pass changed its dictionary after its last write.
  ~PassSettings() {
    if (file_ && identity_ && !changedSinceWritten_) settings::keepSettings(std::move(*file_), *identity_);
  }
  PassSettings(const PassSettings&) = delete;
  PassSettings& operator=(const PassSettings&) = delete;

  bool readable() const { return readable_; }
  std::vector<std::string> keys() const { return file_ ? file_->keys() : std::vector<std::string>{}; }

  void set(std::string_view name, bool value) {
    // A missing file is created holding the pass's own keys; an unreadable one is never replaced.
    if (!file_ && missing_) file_.emplace();
    apply(name, value);
    changes_.emplace_back(name, value);
  }
  void remove(std::string_view name) {
    apply(name, std::nullopt);
    changes_.emplace_back(name, std::nullopt);
  }
  void write() {
    bool changed = true;
    for (int attempt = 0; file_ && changed && attempt < host::files::rewriteAttempts(); ++attempt) {
      if (attempt > 0) retake();
      if (!file_) return;
      host::plist::FileIdentity written;
      lock_.tryNow();
      if (host::plist::writeDictionaryIfUnchanged(*file_, settings::kSettingsPath, identity_, &changed, nullptr, &written)) {
        identity_ = written;
        changedSinceWritten_ = false;
        return;
      }
      identity_.reset();
    }
  }

 private:
  void take() {
    settings::TakenSettings taken = settings::takeSettings();
    file_ = std::move(taken.dict);
    identity_ = taken.identity;
  }
  // Another writer's change came in between (one that waited the lock out, or takes none): the
  // pass starts again from the file as it is now, with its own changes so far.
  void retake() {
    take();
    if (!file_ && missing_ && !host::plist::fileExists(settings::kSettingsPath)) file_.emplace();
    for (const auto& [name, value] : changes_) apply(name, value);
  }
  void apply(std::string_view name, std::optional<bool> value) {
    if (file_ && value) file_->setBool(name, *value);
    if (file_ && !value) file_->remove(name);
    changedSinceWritten_ = true;
  }

  host::files::WriteLock lock_;
  std::optional<host::plist::Dictionary> file_;
  std::optional<host::plist::FileIdentity> identity_;  // of the file file_ was read from or written to
  std::vector<std::pair<std::string, std::optional<bool>>> changes_;  // the pass's own, in order
  bool readable_ = false;
  bool missing_ = false;
  bool changedSinceWritten_ = false;
};

void setCurrentHost(std::string_view name) {
  host::prefs::setValue(name, true, kDomain, host::prefs::HostScope::CurrentHost);
  host::prefs::synchronize(kDomain, host::prefs::HostScope::CurrentHost);
}

void releaseMarker(const std::string& app, PassSettings& file) {
  const settings::SettingsSnapshot& s = settings::snapshot();
  if (!s.isOrvessaActive || !s.iconNoti) return;
  for (const std::string& name : file.keys()) {
    if (!settings::hasPrefix(name, settings::kMarkerPrefix) || name.substr(settings::kMarkerPrefix.size()) != app) continue;
    if (s.markerKeys.size() == 1) indicator::show(orvessaItemBar, s.quietImage);
    host::prefs::setAppValue(settings::markerKey(app), std::nullopt, kDomain);
    host::prefs::appSynchronize(kDomain);
    // Out of the pass's dictionary too, or the pass's own writes below would bring it back.
    file.remove(name);
  }
}

void offerPrompt(const std::optional<std::string>& app, const PassSettings& file) {
  settings::SettingsSnapshot& s = settings::snapshot();
  if (!app || is(app, kSpringBoard) || !file.readable() || settings::isAnsweredApp(app) || !s.checkApp ||
      s.promptPending)
    return;
  const std::string promptKey = std::string(settings::kSilencedPrefix) + *app;
  // An answer that could never be stored would bring the same question back at every visit.
  if (!host::plist::canCarry(promptKey)) return;
  s.promptPending = true;
  showAppPrompt(promptKey);
}

void followCalls(const std::optional<std::string>& app, PassSettings& file) {
  settings::SettingsSnapshot& s = settings::snapshot();
  if (!s.isOrvessaActive || !s.inCall) return;
  if (!app) {
    file.set(key::inCallDetectEnabled, true);
    file.write();
    settings::postSettingsChanged();
  }
  if (is(app, kPhone) || is(app, kFaceTime)) {
    file.set(key::inCallDetectEnabled, false);
    file.write();
  } else {
    setCurrentHost(key::isOrvessaActive);
    s.inCallDetectEnabled = true;
    setCurrentHost(key::inCallDetectEnabled);
  }
  settings::postSettingsChanged();
}

void followInApp(const std::optional<std::string>& app, PassSettings& file) {
  const settings::SettingsSnapshot& s = settings::snapshot();
  const bool inList = app && s.inAppApps.contains(*app);
  if (inList && !s.enableInApp) return;
  if (s.enableInApp) file.set(key::isOrvessaInAppActive, inList);
  file.write();
  settings::postSettingsChanged();
}

void frontDisplayDidChange(host::rt::Object* self, host::rt::Selector, host::rt::Object* display) {
  host::sb::frontDisplayDidChange.call(savedFrontDisplayDidChange, self, display);
  const std::optional<std::string> app = frontApp();
  PassSettings file;
  if (app && !is(app, kSpringBoard) && settings::isAnsweredApp(app))
    releaseMarker(*app, file);
  else
    offerPrompt(app, file);
  followCalls(app, file);
  followInApp(app, file);
}

}  // namespace

void hookFrontDisplay(host::rt::Class* springBoard) {
  host::sb::frontDisplayDidChange.hook(springBoard, &frontDisplayDidChange, &savedFrontDisplayDidChange);
}

}  // namespace orvessa::policies
