// The playback path. For now the replacement calls straight through.
#include "policies/playback_follow.h"

#include "host/springboard.h"

namespace orvessa::policies {
namespace {

decltype(host::sb::nowPlayingControllerPlaybackStateDidChange)::Impl savedPlaybackStateDidChange = nullptr;

void playbackStateDidChange(host::rt::Object* self, host::rt::Selector, host::rt::Object* controller, bool playing) {
  host::sb::nowPlayingControllerPlaybackStateDidChange.call(savedPlaybackStateDidChange, self, controller, playing);
}

}  // namespace

void hookPlaybackState(host::rt::Class* cls) {
  host::sb::nowPlayingControllerPlaybackStateDidChange.hook(cls, &playbackStateDidChange, &savedPlaybackStateDidChange);
}

}  // namespace orvessa::policies
