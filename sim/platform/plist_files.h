// The property-list file operations that the platform's own files (.sim/device.plist) share with
// host::plist. Not for use outside sim/platform.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace sim::internal {

// The regular file `name` in the folder `dirFd`, opened without following a link and without
// blocking on a FIFO. Nothing when it is absent or not a regular file; otherwise its bytes, or
// nothing with `reason` set when it cannot be read or is larger than the reader's bound.
std::optional<std::string> readFileAt(int dirFd, const std::string& name, std::string* reason = nullptr);

// The property list in `bytes`, parsed behind the same guards as every file the platform reads
// (size, nesting, node count, binary offsets). nullptr when refused; the caller frees the result
// with plist_free.
void* parseGuarded(std::string_view bytes, std::string* reason = nullptr);

// Replaces `name` in the folder `dirFd` atomically with `bytes`: a uniquely named temporary file
// in that folder, written, flushed and renamed over it (a link planted at `name` is replaced, not
// followed). `mode` is the new file's permission. False, with `reason`, when any step fails; the
// old file is then as it was.
bool replaceFileAt(int dirFd, const std::string& name, std::string_view bytes, mode_t mode, std::string* reason = nullptr);

// The folder `relative` below the device root, opened step by step without following a link.
// -1 when any step is missing, a link, or not a folder.
int openFolderInsideRoot(std::string_view relative);

}  // namespace sim::internal
