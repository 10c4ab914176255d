/*
 * Keeps one function-local SwitchCache for the whole process, and copies settings-file values into
 * its mirrors only when the file holds the key.
 */
#include "Packages/VeskFlipswitch/switch_cache.h"

namespace orvessa::vesk {

SwitchCache& cache() {
  static SwitchCache state;
  return state;
}

void refreshFlag(const host::plist::Dictionary& file, std::string_view key, bool& mirror) {
  if (file.contains(key)) mirror = file.boolValue(key);
}

void refreshInteger(const host::plist::Dictionary& file, std::string_view key, int32_t& mirror) {
  if (file.contains(key)) mirror = file.intValue(key);
}

}  // namespace orvessa::vesk
