/*
 * Exports the tweak's settings snapshot under a plain C symbol.
 */
#include "tweak/inspect.h"

extern "C" __attribute__((visibility("default"))) const orvessa::settings::SettingsSnapshot* OrvessaInspectSnapshot() {
  return &orvessa::settings::snapshot();
}
