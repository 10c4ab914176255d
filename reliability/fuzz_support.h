// Shared by the fuzz targets: one simulated device for the whole run, on a memory-backed folder
// when there is one (the writers flush every file), removed at exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "sim/platform/sim.h"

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

}  // namespace orvessa::reliability
