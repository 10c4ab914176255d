// How this OS process read and wrote the property-list files of the device, for the tools and the
// tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

// How many times this OS process read the property-list file at the system path (every simulated
// process in it, every library), as host::plist::readDictionary: what a cache saves shows here.
uint64_t fileReads(std::string_view systemPath);

// How many of this OS process's writes of the property-list file at the system path were made from
// its last write's bytes, by changing only the entries of the keys edited since.
uint64_t splicedWrites(std::string_view systemPath);

}  // namespace sim
