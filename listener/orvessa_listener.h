// The toggle listener: the class orvessaListener, which flips quiet mode on every toggle event
// the user assigned to it.
#pragma once

#include <string_view>

namespace orvessa::listener {

inline constexpr std::string_view kListenerName = "org.tallowgate.orvessa";
inline constexpr std::string_view kClassName = "orvessaListener";

// Inside the home-screen process, with the toggle-event service installed: defines the class in
// the class runtime and registers one instance of it, kept for the life of the process, under
// kListenerName. Anywhere else does nothing. Runs once when the library is loaded.
void registerListener();

}  // namespace orvessa::listener
