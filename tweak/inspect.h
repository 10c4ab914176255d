// An extra entry point of the simulator's build of the tweak: how the simulator and the tests
// look at the tweak's snapshot. The deliverable itself does not have it.
#pragma once

#include "settings/snapshot.h"

extern "C" {
using OrvessaInspectSnapshotFn = const orvessa::settings::SettingsSnapshot* (*)();
inline constexpr const char* kOrvessaInspectSnapshotSymbol = "OrvessaInspectSnapshot";
}
