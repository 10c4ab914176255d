// Counts the heap bytes of the whole process, peak included: malloc and its family are replaced in
// the program that links this in, so every library's allocations (libplist's, the tweak's) pass
// through it. For the memory program only.
#pragma once

#include <cstddef>

namespace bench::heap {

size_t inUse();  // bytes handed out now (usable sizes)
size_t peak();   // the most in use since the last resetPeak
void resetPeak();

}  // namespace bench::heap
