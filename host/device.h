// The device and the application object.
#pragma once

#include <string>
#include <string_view>

#include "host/runtime.h"

namespace host::device {

// [[UIDevice currentDevice] systemVersion]: the running system's version, such as "8.1.2".
std::string systemVersion();

// -[NSString compare:options:NSNumericSearch]: -1, 0 or 1. Digit runs compare by value, any
// other character by its code; of two strings equal so far, the longer is greater.
int compareNumeric(std::string_view a, std::string_view b);

// [UIApplication sharedApplication]: this process's application object; null when it has none.
rt::Object* sharedApplication();

// -[UIApplication _relaunchSpringBoardNow]: ends the home-screen process and starts it afresh
// once the current work returns. Nothing is saved. A null application does nothing.
void relaunchSpringBoardNow(rt::Object* application);

}  // namespace host::device
