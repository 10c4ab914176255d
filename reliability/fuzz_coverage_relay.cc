// The library's side of reliability/fuzz_coverage.h, linked into each deliverable of the fuzz
// build only. The instrumentation's start-up code calls the two registration functions below
// (they bind inside the library, and run before any other of its initialisers); the last of the
// library's finalisers hands its counters over to the fuzz target's slot.
#include <dlfcn.h>

#include "reliability/fuzz_coverage.h"

// Weak: a process that is no fuzz target has no slots, and the counters then stay here.
extern "C" __attribute__((weak)) int orvessaFuzzCoverageSlot(const char* library, size_t count, const uintptr_t* places);
extern "C" __attribute__((weak)) void orvessaFuzzCoverageHandOver(int slot, const uint8_t* counters, size_t count);

namespace {

const uint8_t* countersBegin = nullptr;
const uint8_t* countersEnd = nullptr;
int slot = -1;

// Runs after every other finaliser of the library (priority 101 runs last), so that their
// coverage is counted too.
__attribute__((destructor(101))) void handOver() {
  if (slot >= 0 && orvessaFuzzCoverageHandOver)
    orvessaFuzzCoverageHandOver(slot, countersBegin, static_cast<size_t>(countersEnd - countersBegin));
}

}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end) {
  countersBegin = begin;
  countersEnd = end;
}

__attribute__((visibility("hidden"))) void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end) {
  // Two words per counter, or the table is not the counters' one.
  if (!orvessaFuzzCoverageSlot || !countersBegin || end - begin != 2 * (countersEnd - countersBegin)) return;
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&handOver), &self) || !self.dli_fname) return;
  slot = orvessaFuzzCoverageSlot(self.dli_fname, static_cast<size_t>(countersEnd - countersBegin), begin);
}

}
