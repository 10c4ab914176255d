#pragma once

#include "host/runtime.h"
#include "settings/snapshot.h"

namespace orvessa::policies {

// The call veto: quiet mode with call detection, in-app mode with its call option, or playback.
bool callVetoHolds(const settings::SettingsSnapshot& settings);
// Its reasons apart: quiet mode's, which an allowed or repeating caller passes, and the others,
// which hold for every caller.
inline bool quietModeKeepsCallsAway(const settings::SettingsSnapshot& s) { return s.isOrvessaActive && s.inCallDetectEnabled; }
inline bool callsKeptAwayFromEveryone(const settings::SettingsSnapshot& s) {
  return (s.isOrvessaInAppActive && s.enableInApp && s.inCallInApp) || s.isVideoDetectEnabled;
}

void hookTelephonyCall(host::rt::Class* cls);     // TUTelephonyCall initWithCall:
void hookCallCenter(host::rt::Class* cls);        // CTCallCenter init
void hookCallForRef(host::rt::Class* metaclass);  // CTCall +callForCTCallRef:, on the metaclass
void hookInCallInit(host::rt::Class* cls);        // PHInCallRootViewController initWithNibName:bundle:
void hookInCallWillAppearInRemote(host::rt::Class* cls);
void hookInCallViewDidAppear(host::rt::Class* cls);
void hookInCallViewWillAppear(host::rt::Class* cls);
void hookInCallLoadView(host::rt::Class* cls);

}  // namespace orvessa::policies
