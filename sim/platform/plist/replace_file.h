// Raw bytes put in place of a device's file, as every writer of the platform writes.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// Replaces the file at the system path with `bytes` atomically, as every writer of the platform
// does (a temporary file beside it, flushed, renamed; no link followed on the way), for tools
// that put raw bytes in place. False, with `reason`, when any step fails; the old file stays.
bool replaceFile(std::string_view systemPath, std::string_view bytes, std::string* reason = nullptr);

}  // namespace sim
