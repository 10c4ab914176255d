// Lets a library show its live state to whoever inspects the process (a debugger, a simulator's
// report) without exporting anything of its own. A platform may keep nothing: the library must
// not depend on what it offers being read.
#pragma once

#include <string_view>

namespace host::inspect {

// Offers `object` under `name` until the process ends or the library offers another under the
// same name (null withdraws it). The object must live as long as the library stays loaded.
void offer(std::string_view name, const void* object);

}  // namespace host::inspect
