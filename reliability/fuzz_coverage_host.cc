// The fuzz target's side of reliability/fuzz_coverage.h: one slot per deliverable, kept and
// registered with libFuzzer for the whole run. At the end of the run it says how many of each
// deliverable's instrumented places any input reached.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reliability/fuzz_coverage.h"

// libFuzzer's registration entry points, linked into every fuzz target.
extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

namespace {

struct Slot {
  std::string library;
  size_t count = 0;
  std::unique_ptr<uint8_t[]> counters;  // what libFuzzer reads, and clears before each input
  std::unique_ptr<uintptr_t[]> places;
  std::vector<bool> reached;            // over the whole run
};

// Never freed: libFuzzer reads the slots until the process ends.
std::vector<Slot>& slots() {
  static auto* instance = new std::vector<Slot>;
  return *instance;
}

void report() {
  for (const Slot& slot : slots()) {
    size_t reached = 0;
    for (bool r : slot.reached) reached += r;
    std::fprintf(stderr, "INFO: coverage inside %s: %zu of %zu instrumented places reached\n", slot.library.c_str(),
                 reached, slot.count);
  }
}

}  // namespace

extern "C" int orvessaFuzzCoverageSlot(const char* library, size_t count, const uintptr_t* places) {
  if (!library || count == 0 || !places) return -1;
  std::vector<Slot>& all = slots();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].library == library) return all[i].count == count ? static_cast<int>(i) : -1;
  if (all.empty()) std::atexit(report);
  Slot& slot = all.emplace_back();
  slot.library = library;
  slot.count = count;
  slot.counters = std::make_unique<uint8_t[]>(count);
  slot.reached.assign(count, false);
  // The places of the first copy: later copies may load elsewhere, but libFuzzer uses them only
  // to count and name what was covered.
  slot.places = std::make_unique<uintptr_t[]>(2 * count);
  std::memcpy(slot.places.get(), places, 2 * count * sizeof(uintptr_t));
  __sanitizer_cov_8bit_counters_init(slot.counters.get(), slot.counters.get() + count);
  __sanitizer_cov_pcs_init(slot.places.get(), slot.places.get() + 2 * count);
  return static_cast<int>(all.size() - 1);
}

extern "C" void orvessaFuzzCoverageHandOver(int index, const uint8_t* counters, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= slots().size()) return;
  Slot& slot = slots()[static_cast<size_t>(index)];
  if (count != slot.count) return;
  for (size_t i = 0; i < count; ++i) {
    if (!counters[i]) continue;
    const unsigned sum = unsigned{slot.counters[i]} + counters[i];
    slot.counters[i] = sum > 0xFF ? 0xFF : static_cast<uint8_t>(sum);
    slot.reached[i] = true;
  }
}
