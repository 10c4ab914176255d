// The preference stores (host/preferences.h) forget what the process had pending when it ends.
#pragma once

namespace sim::internal {

void resetPreferences();

}  // namespace sim::internal
