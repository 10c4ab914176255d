// The settings file's whole read and write path, XML and binary. Whatever the bytes: reading, the
// tweak's settings load, a plain write-back, a read-modify-write, the marker clearing and the
// toggle's replacement of an unreadable file never crash or leak. What was read is written back
// and reads back the same, here and in libplist alone, or the write is refused with a reason and
// the file left byte for byte. A file that cannot be read is left byte for byte by every writer
// but the toggle's, which first keeps its bytes in a copy beside it.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/plist.h"
#include "policies/markers.h"
#include "reliability/fuzz_support.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;
namespace settings = orvessa::settings;
using orvessa::reliability::canonical;
using orvessa::reliability::fileBytes;
using orvessa::reliability::putFile;

constexpr std::string_view kWriterKey = "listItem:fuzz";

void visitEveryValue(const pl::Dictionary& dict) {
  dict.forEach([](std::string_view, pl::ValueRef value) {
    (void)value.boolValue();
    (void)value.intValue();
    (void)value.isBoolean();
    (void)value.describe();
  });
}

// The file as libplist alone reads it, described like the platform's tree.
std::string libplistCanonical(const fs::path& path) {
  const std::string bytes = fileBytes(path);
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  const std::string description = root ? canonical(root) : "absent";
  if (root) plist_free(root);
  return description;
}

// A written file reads back as `expected` describes it, through the platform (and libplist alone).
enum class AlsoLibplist { No, Yes };
void requireReadsBack(const fs::path& file, const std::string& expected, AlsoLibplist alsoLibplist) {
  const std::optional<pl::Dictionary> back = settings::readSettings();
  FUZZ_REQUIRE(back.has_value());
  FUZZ_REQUIRE(canonical(back->node()) == expected);
  if (alsoLibplist == AlsoLibplist::Yes) FUZZ_REQUIRE(libplistCanonical(file) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path file = [] {
    sim::attachProcess(orvessa::reliability::fuzzDevice(), "SpringBoard");
    return orvessa::reliability::onDevice(settings::kSettingsPath);
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orvessa::reliability::removeWithCopies(file);
  putFile(file, bytes);

  // Reading, and the tweak's settings load.
  std::string readWhy;
  std::optional<pl::Dictionary> read = pl::readDictionary(settings::kSettingsPath, &readWhy);
  FUZZ_REQUIRE(read || !readWhy.empty());
  if (read) visitEveryValue(*read);
  settings::settingsLoad();
  const settings::SettingsSnapshot& loaded = settings::snapshot();
  if (!read) {
    FUZZ_REQUIRE(loaded.answeredApps.empty() && loaded.markerKeys.empty() && !loaded.isOrvessaActive);
  } else {
    FUZZ_REQUIRE(loaded.isOrvessaActive == read->boolValue(settings::key::isOrvessaActive));
    FUZZ_REQUIRE(loaded.positionType == read->intValue(settings::key::positionType));
  }

  // What was read, written back as it is.
  if (read) {
    const std::string asRead = canonical(read->node());
    std::string why;
    if (pl::writeDictionary(*read, settings::kSettingsPath, &why)) {
      requireReadsBack(file, asRead, AlsoLibplist::Yes);
    } else {
      FUZZ_REQUIRE(!why.empty());
      FUZZ_REQUIRE(fileBytes(file) == bytes);
    }
    putFile(file, bytes);
  }

  // A writer's read-modify-write.
  std::string why;
  const settings::WriteResult result = settings::modifySettings(
      [](pl::Dictionary& dict) {
        dict.setBool(kWriterKey, true);
        dict.remove(settings::key::isOrvessaActive);
      },
      settings::WhenUnreadable::Keep, &why);
  if (!read) {
    FUZZ_REQUIRE(result == settings::WriteResult::KeptUnreadable);
    FUZZ_REQUIRE(!why.empty());
    FUZZ_REQUIRE(fileBytes(file) == bytes);

    // The toggle's writer replaces it, after keeping its bytes beside it: in a copy of its own, or
    // in an earlier copy that holds the same bytes (kept once).
    const size_t earlier = size % 3;
    if (earlier == 1) putFile(file.string() + ".unreadable", "an older unreadable file");
    if (earlier == 2) putFile(file.string() + ".unreadable", bytes);
    const size_t copiesBefore = orvessa::reliability::unreadableCopies(file).size();
    FUZZ_REQUIRE(settings::modifySettings([](pl::Dictionary& dict) { dict.setBool(settings::key::isOrvessaActive, true); },
                                          settings::WhenUnreadable::Replace, &why) == settings::WriteResult::Created);
    FUZZ_REQUIRE(orvessa::reliability::unreadableCopyHolds(file, bytes));
    FUZZ_REQUIRE(orvessa::reliability::unreadableCopies(file).size() == copiesBefore + (earlier == 2 ? 0 : 1));
    const std::optional<pl::Dictionary> replaced = settings::readSettings();
    FUZZ_REQUIRE(replaced && replaced->keys() == std::vector<std::string>{std::string(settings::key::isOrvessaActive)});
    return 0;
  }
  if (result == settings::WriteResult::Failed) {
    // Refused with a reason (a string that is not valid UTF-8, or no form within the bounds).
    FUZZ_REQUIRE(!why.empty());
    FUZZ_REQUIRE(fileBytes(file) == bytes);
    return 0;
  }
  FUZZ_REQUIRE(result == settings::WriteResult::Written);
  read->setBool(kWriterKey, true);
  read->remove(settings::key::isOrvessaActive);
  // The same writer as above: libplist alone was asked there (large files make every read count).
  requireReadsBack(file, canonical(read->node()), AlsoLibplist::No);

  // The notification centre's clearing: every marker goes, everything else stays.
  orvessa::policies::clearMarkers();
  for (const std::string& key : read->keys())
    if (settings::hasPrefix(key, settings::kMarkerPrefix)) read->remove(key);
  requireReadsBack(file, canonical(read->node()), AlsoLibplist::No);
  return 0;
}
