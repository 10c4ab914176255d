// Quiet hours in the home-screen process: one timer armed for the schedule's next boundary, which
// sets quiet mode to the schedule's state when it comes.
//
// How a boundary and a change by hand meet: a boundary always sets the scheduled state (on at a
// start, off at an end), whatever the mode is by then; a change by hand (the toggle, the switch,
// the pane, the ringer, a count-down) holds until the next boundary. The last boundary applied is
// kept in the settings file (quietHoursApplied), so a relaunch neither repeats it (a change by hand
// since then stays) nor loses one that came while the home screen was down (it is applied at
// launch, late, or by the first settings load that meets it). Turning the schedule on, or changing
// its times, applies the latest boundary before now only when it falls inside a period, so
// switching a schedule on in the evening never turns off a quiet mode the user turned on by hand in
// the afternoon.
#pragma once

#include "host/runtime.h"

namespace orvessa::tweak {

// Registers the timer's target class. Once, at start-up.
void installQuietHours();

// Re-reads the schedule from the snapshot: applies a boundary that passed unapplied, then arms the
// timer for the next one (the old timer invalidated). At launch, before the indicator is shown, and
// from the settings load's observer, after the load.
void scheduleQuietHours();

// Hooks SpringBoard's applicationSignificantTimeChange: (the clock set, the zone changed): quiet hours
// are looked at again from the new now.
void hookSignificantTimeChange(host::rt::Class* springBoard);

}  // namespace orvessa::tweak
