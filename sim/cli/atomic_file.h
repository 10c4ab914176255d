// Files the tools write on this machine (reports, saved sessions, exported settings): a uniquely
// named temporary file beside the target, written, flushed and renamed over it, so that a reader
// sees the old file or the new one, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sim::cli {

// False, with `reason`, when any step fails; the old file is then as it was.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* reason = nullptr);

}  // namespace sim::cli
