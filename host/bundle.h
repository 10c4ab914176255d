// Bundles and their localized strings (NSBundle).
#pragma once

#include <string>
#include <string_view>

#include "host/runtime.h"

namespace host::bundle {

using Bundle = rt::Object;

// bundleWithPath:: the bundle at the system path, or null when there is no such folder. The
// bundle lives as long as the process.
Bundle* bundleWithPath(std::string_view path);

// localizedStringForKey:value:table:: the text of `key` in the table for the user's language.
// When the table has no such key: `value`, or the key itself when `value` is empty. A null
// bundle answers the empty string (a message to nothing).
std::string localizedString(Bundle* bundle, std::string_view key, std::string_view value, std::string_view table);

}  // namespace host::bundle
