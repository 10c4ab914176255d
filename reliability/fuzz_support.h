// Shared by the fuzz targets: one simulated device for the whole run, on a memory-backed folder
// when there is one (the writers flush every file), removed at exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/plist.h"

namespace orvessa::reliability {

// Stops the run on a broken promise: libFuzzer keeps the input that did it.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}
#define FUZZ_REQUIRE(condition) \
  do {                          \
    if (!(condition)) ::orvessa::reliability::broken(#condition); \
  } while (0)

// Makes a fresh device folder (once per process) and returns its root.
const std::filesystem::path& fuzzDevice();

// The real path of a system path on that device.
std::filesystem::path onDevice(std::string_view systemPath);

// Replaces the file at `path` with exactly `bytes`.
void putFile(const std::filesystem::path& path, std::string_view bytes);
std::string fileBytes(const std::filesystem::path& path);

// Reads the file with libplist alone (not through the platform): whether it is a property list
// with a dictionary at its root.
bool libplistReadsDictionary(const std::filesystem::path& path);

// The whole value as text: type, exact content and every nested entry in order, so that two
// trees describe alike only when they hold the same. Walked with libplist's iterators, without
// recursion (files nest hundreds of levels deep). Numbers as values (XML spells a real or a
// large integer differently from the binary form, but must keep its value); a date to the
// microsecond.
std::string canonical(const void* node);
// Every entry of the dictionary, key to canonical value.
std::map<std::string, std::string> canonicalEntries(const host::plist::Dictionary& dict);

// The copies that a writer keeps of an unreadable file before it replaces it:
// "<file>.unreadable", "<file>.unreadable.2" and on; and whether one holds exactly `bytes`.
std::vector<std::filesystem::path> unreadableCopies(const std::filesystem::path& file);
bool unreadableCopyHolds(const std::filesystem::path& file, std::string_view bytes);
// Removes the file and every such copy beside it.
void removeWithCopies(const std::filesystem::path& file);

}  // namespace orvessa::reliability
