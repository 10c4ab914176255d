// Coverage of the deliverables that a fuzz target loads and unloads (the tweak, at every boot and
// relaunch of the simulated home screen).
//
// libFuzzer reads the coverage counters of every instrumented library between inputs, where they
// were when the library registered them; a library that has been unloaded since leaves it reading
// unmapped memory. So in the fuzz build each deliverable carries a relay
// (reliability/fuzz_coverage_relay.cc) that takes its instrumentation's registration itself, and
// the fuzz target keeps one slot per deliverable for the whole run (fuzz_coverage_host.cc): the
// slot is registered with libFuzzer once, with a copy of the library's table of instrumented
// places, and each loaded copy adds its counters into it when it unloads. The deliverable's own
// code, its exported names and the way it is loaded stay as they ship.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The slot for a copy of `library` (its file, as loaded) with `count` counters, whose places the
// instrumentation lists in `places` (two words each, as libFuzzer reads them). Registered with
// libFuzzer the first time a library is named. -1 when the slot cannot take this copy (another
// count than before). Both functions are defined by the fuzz targets and exported to the
// libraries they load; a library loaded elsewhere finds neither.
int orvessaFuzzCoverageSlot(const char* library, size_t count, const uintptr_t* places);

// Adds the counters of a copy that is unloading into its slot.
void orvessaFuzzCoverageHandOver(int slot, const uint8_t* counters, size_t count);

}
