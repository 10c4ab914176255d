// The settings file's whole read path, XML and binary. Whatever the bytes: reading, the tweak's
// settings load, a read-modify-write and the marker clearing never crash or leak; a file that
// cannot be read is left byte for byte; what a writer leaves reads back, here and in libplist,
// with every key it had.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/plist.h"
#include "policies/markers.h"
#include "reliability/fuzz_support.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;
namespace settings = orvessa::settings;
using orvessa::reliability::fileBytes;
using orvessa::reliability::libplistReadsDictionary;

constexpr std::string_view kWriterKey = "listItem:fuzz";

// What survives a rewrite as XML unchanged: strings, flags, containers' sizes, data. Numbers
// are left out: XML spells some reals and very large integers differently.
bool comparable(const std::string& description) {
  return description.starts_with('"') || description.starts_with('[') || description.starts_with('{') ||
         description.starts_with("<data") || description == "true" || description == "false";
}

void visitEveryValue(const pl::Dictionary& dict) {
  dict.forEach([](std::string_view, pl::ValueRef value) {
    (void)value.boolValue();
    (void)value.intValue();
    (void)value.isBoolean();
    (void)value.describe();
  });
}

void requireSameEntries(const pl::Dictionary& expected, const pl::Dictionary& actual) {
  FUZZ_REQUIRE(expected.keys() == actual.keys());
  expected.forEach([&](std::string_view key, pl::ValueRef value) {
    const std::string description = value.describe();
    if (comparable(description)) FUZZ_REQUIRE(actual.get(key).describe() == description);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = [] {
    sim::attachProcess(orvessa::reliability::fuzzDevice(), "SpringBoard");
    return orvessa::reliability::onDevice(settings::kSettingsPath);
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orvessa::reliability::putFile(file, bytes);

  std::optional<pl::Dictionary> read = settings::readSettings();
  if (read) visitEveryValue(*read);
  settings::settingsLoad();
  const settings::SettingsSnapshot& loaded = settings::snapshot();
  if (!read) {
    FUZZ_REQUIRE(loaded.answeredApps.empty() && loaded.markerKeys.empty() && !loaded.isOrvessaActive);
  } else {
    FUZZ_REQUIRE(loaded.isOrvessaActive == read->boolValue(settings::key::isOrvessaActive));
    FUZZ_REQUIRE(loaded.positionType == read->intValue(settings::key::positionType));
  }

  // A writer's read-modify-write.
  const settings::WriteResult result = settings::modifySettings([](pl::Dictionary& dict) {
    dict.setBool(kWriterKey, true);
    dict.remove(settings::key::isOrvessaActive);
  });
  if (!read) {
    FUZZ_REQUIRE(result == settings::WriteResult::KeptUnreadable);
    FUZZ_REQUIRE(fileBytes(file) == bytes);
    return 0;
  }
  if (result == settings::WriteResult::Failed) {
    // Only a file holding strings that XML cannot carry is refused, and then left as it was.
    FUZZ_REQUIRE(fileBytes(file) == bytes);
    return 0;
  }
  FUZZ_REQUIRE(result == settings::WriteResult::Written);
  read->setBool(kWriterKey, true);
  read->remove(settings::key::isOrvessaActive);
  std::optional<pl::Dictionary> back = settings::readSettings();
  FUZZ_REQUIRE(back.has_value());
  FUZZ_REQUIRE(libplistReadsDictionary(file));
  requireSameEntries(*read, *back);

  // The notification centre's clearing: every marker goes, everything else stays.
  orvessa::policies::clearMarkers();
  std::optional<pl::Dictionary> cleared = settings::readSettings();
  FUZZ_REQUIRE(cleared.has_value());
  for (const std::string& key : read->keys())
    if (settings::hasPrefix(key, settings::kMarkerPrefix)) read->remove(key);
  requireSameEntries(*read, *cleared);
  return 0;
}
