// Files the tools write on this machine (reports, saved sessions, exported settings).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim::cli {

// A uniquely named temporary file beside `path`, written, flushed and renamed over it, so that a
// reader sees the old file or the new one, never a part. `path` itself is replaced: a link there
// becomes a regular file. False, with `reason`, when any step fails; the old file is then as it was.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* reason = nullptr);

// A file the user named for output, written as any Unix tool writes one: "-" and the tool's own
// standard output (/dev/stdout, or the file it is redirected to) get the bytes on standard output;
// a character device or a FIFO (a pipe) is written directly; a link is followed to what it names
// (in a shared sticky folder only a link of the user's or the folder owner's, as the kernel's
// protected_symlinks allows); a regular file or a new name there is replaced atomically as
// writeFileAtomically does. A folder, a socket, a block device, and another user's FIFO in a
// shared sticky folder are refused. False, with `reason`, when nothing or not all was written.
bool writeOutputFile(const std::filesystem::path& path, std::string_view bytes, std::string* reason = nullptr);

// Whether writeOutputFile puts what it writes to `path` on standard output: "-", or a name of the
// same file (st_dev and st_ino) as standard output: /dev/stdout, the FIFO or terminal it is, the
// file it is redirected to. A tool's report then goes to the error stream instead.
bool namesStandardOutput(const std::filesystem::path& path);

// Why writeOutputFile could not write `path` at all, looked at before any work is done: a missing
// folder, a folder that is not one or cannot be written in, a folder in the file's place, a
// socket. Nothing when it looks writable (the write itself may still fail later, and says so).
std::optional<std::string> outputFileProblem(const std::filesystem::path& path);

}  // namespace sim::cli
