// The switch's title: "Orvessa", or, while quiet hours are switched on and quiet mode is on, until
// when it stays on ("Quiet until 07:00"), when the schedule or a count-down will end it.
#pragma once

#include <string>

namespace orvessa::vesk {

std::string switchTitle();

}  // namespace orvessa::vesk
