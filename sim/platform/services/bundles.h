// Bundles (host/bundle.h) forget what the process loaded when it ends.
#pragma once

namespace sim::internal {

void resetBundles();

}  // namespace sim::internal
