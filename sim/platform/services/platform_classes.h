// The classes that the platform itself provides in every process of a device that has them.
#pragma once

namespace sim::internal {

void registerPlatformClasses();

}  // namespace sim::internal
