// The binary property-list form ("bplist00") of a libplist tree, written by the platform itself:
// libplist's own binary writer takes time quadratic in the size of a container. Not for use outside
// sim/platform.
#pragma once

#include <optional>
#include <string>

namespace sim::internal {

// The complete binary file for the tree `root` (a plist_t), in time and memory linear in its nodes
// and bytes, without recursion. Equal strings and keys are stored once. Nothing, with `reason`, when
// the tree holds what the file could not carry back through libplist's reader: a string or key that
// is not valid UTF-8, a UID past 32 bits, a node that is no value (a lone key, none).
std::optional<std::string> encodeBinary(const void* root, std::string* reason = nullptr);

}  // namespace sim::internal
