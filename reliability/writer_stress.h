// Crash consistency of the settings file: writer processes rewrite it through the platform's
// atomic write and are killed with SIGKILL at random moments, while reader processes check that
// every read finds one whole version of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/plist.h"

namespace orvessa::reliability {

struct WriterStressOptions {
  std::filesystem::path device;  // an existing simulated device
  int writers = 4;
  int readers = 2;
  uint64_t rewrites = 10000;  // completed rewrites, all writers together, before the run ends
  uint64_t reads = 100000;    // checked reads, all readers together, before the run ends
  int payloadKeys = 100;      // keys each rewrite sets: the larger the file, the longer a write
  unsigned killPauseMicros = 3000;  // the pause between two kills is drawn from [0, twice this]
  uint64_t seed = 1;
};

struct WriterStressReport {
  uint64_t rewrites = 0;
  uint64_t reads = 0;
  uint64_t kills = 0;                // writers killed with SIGKILL, the final ones included
  uint64_t badReads = 0;             // reads that found no file, an unreadable one or a mixture
  uint64_t failedWrites = 0;         // rewrites the platform refused or could not make
  std::string firstFault;            // what the first bad read or failed write found
  size_t mostTemporaries = 0;        // the most temporary files seen in the folder at once
  bool temporariesBounded = true;    // never more than one per killed writer plus one per live one
  size_t temporariesLeft = 0;        // once every writer is gone (at most one per kill)
  size_t temporariesAfterCleanup = 0;  // after they are a minute old and one more write ran
  std::string error;                 // the run itself could not be made

  bool passed() const {
    return error.empty() && badReads == 0 && failedWrites == 0 && temporariesBounded && temporariesLeft <= kills &&
           temporariesAfterCleanup == 0;
  }
};

WriterStressReport runWriterStress(const WriterStressOptions& options);

// The fault in a read of the settings file as the stress writers write it, or nothing when the
// read is one whole version: the user's keys are there and every payload key carries the stamp.
std::optional<std::string> wholeVersionFault(const std::optional<host::plist::Dictionary>& file, int payloadKeys);

// The writer's temporary files for the file `base` in `folder` (".<base>.XXXXXX").
size_t countTemporaries(const std::filesystem::path& folder, std::string_view base);

}  // namespace orvessa::reliability
