// Reading a binary settings file that holds one large array, through the platform's guarded
// reader (shape walk, repeated-key and NUL checks, libplist's parse), against the floor of
// libplist's parse alone of the same bytes. 10^4, 10^5 and 10^6 items: the time per item stays
// flat when every walk is linear (indexing libplist's arrays made a walk quadratic).
#include <plist/plist.h>

#include <string>

#include "bench/support.h"
#include "host/plist.h"
#include "settings/settings_file.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/plist/plist_binary_writer.h"

namespace bench {
namespace {

struct ArrayFileWorld : World {
  explicit ArrayFileWorld(int count) {
    plist_t root = plist_new_dict();
    plist_t items = plist_new_array();
    for (int i = 0; i < count; ++i) plist_array_append_item(items, plist_new_uint(uint64_t(i) * 7919));
    plist_dict_set_item(root, "items", items);
    plist_dict_set_item(root, "isOrvessaActive", plist_new_bool(1));
    // The platform's own encoder: libplist's binary writer takes minutes at a million items.
    bytes = *sim::internal::encodeBinary(root);
    plist_free(root);
    device.writeSettings(bytes);
    sim::attachProcess(device.root(), "SpringBoard");
  }
  ~ArrayFileWorld() override { sim::endProcess(); }
  ScratchDevice device;
  std::string bytes;
};

ArrayFileWorld* current = nullptr;

const struct Register {
  Register() {
    for (int count : {10'000, 100'000, 1'000'000}) {
      auto prepare = [count] {
        current = &useWorld<ArrayFileWorld>("array file " + std::to_string(count),
                                            [count] { return std::make_unique<ArrayFileWorld>(count); });
      };
      addPairedCase(
          "binary-read/" + std::to_string(count), prepare,
          [] { benchmark::DoNotOptimize(host::plist::readDictionary(orvessa::settings::kSettingsPath)); },
          [] {
            plist_t root = nullptr;
            plist_from_bin(current->bytes.data(), static_cast<uint32_t>(current->bytes.size()), &root);
            benchmark::DoNotOptimize(root);
            plist_free(root);
          });
    }
  }
} registerBinaryReadCases;

}  // namespace
}  // namespace bench
