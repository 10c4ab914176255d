/*
 * Declares the hook that records media playback reports in the settings file.
 */
#pragma once

#include "host/runtime.h"

namespace orvessa::policies {

// With videoDetect on, each play report writes isVideoDetectEnabled; a run of stops writes once.
void hookPlaybackState(host::rt::Class* cls);  // MPUSystemMediaControlsViewController

}  // namespace orvessa::policies
