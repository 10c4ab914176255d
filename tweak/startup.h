#pragma once

namespace orvessa::tweak {

// Runs once when the library is loaded into the home-screen process, before its launch: the
// settings load, the translator refresh, the three observers, the alert category, then the hook
// table.
void startUp();

}  // namespace orvessa::tweak
