// With the playback option on, whether media plays is recorded in the settings file, where the
// call veto and the bulletin-banner hold-back find it after the next settings load.
#include "policies/playback_follow.h"

#include "host/springboard.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace orvessa::policies {
namespace {

decltype(host::sb::nowPlayingControllerPlaybackStateDidChange)::Impl savedPlaybackStateDidChange = nullptr;

// Set once a stop report has been handled, so that a run of stop reports writes false only
// once. Moved by every report, also while the option is off.
bool stopHandled = false;

void recordPlayback(bool playing) {
  settings::modifySettings([&](host::plist::Dictionary& file) { file.setBool(settings::key::isVideoDetectEnabled, playing); });
  settings::postSettingsChanged();
}

void playbackStateDidChange(host::rt::Object* self, host::rt::Selector, host::rt::Object* controller, bool playing) {
  host::sb::nowPlayingControllerPlaybackStateDidChange.call(savedPlaybackStateDidChange, self, controller, playing);
  if (playing) {
    stopHandled = false;
  } else {
    if (stopHandled) return;
    stopHandled = true;
  }
  if (settings::snapshot().videoDetect) recordPlayback(playing);
}

}  // namespace

void hookPlaybackState(host::rt::Class* cls) {
  host::sb::nowPlayingControllerPlaybackStateDidChange.hook(cls, &playbackStateDidChange, &savedPlaybackStateDidChange);
}

}  // namespace orvessa::policies
