#pragma once

#include "host/runtime.h"

namespace orvessa::policies {

void hookFrontDisplay(host::rt::Class* springBoard);  // SpringBoard frontDisplayDidChange:

}  // namespace orvessa::policies
