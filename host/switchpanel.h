// The switch-panel service: it loads switch bundles by their principal class and talks to each
// data source through these messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/runtime.h"

namespace host::switchpanel {

using rt::Object;

enum SwitchState : int32_t { kOff = 0, kOn = 1, kIndeterminate = -1 };

inline const rt::Message<std::string(std::string_view switchIdentifier)> titleForSwitchIdentifier{"titleForSwitchIdentifier:"};
inline const rt::Message<int32_t(std::string_view switchIdentifier)> stateForSwitchIdentifier{"stateForSwitchIdentifier:"};
inline const rt::Message<void(int32_t state, std::string_view switchIdentifier)> applyStateForSwitchIdentifier{
    "applyState:forSwitchIdentifier:"};
inline const rt::Message<void(std::string_view switchIdentifier)> applyAlternateActionForSwitchIdentifier{
    "applyAlternateActionForSwitchIdentifier:"};

}  // namespace host::switchpanel
