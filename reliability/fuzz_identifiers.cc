// The writers fed arbitrary identifiers: a section identifier as a marker (the settings file and
// the preference domain), a prompt key through the preference system in both scopes, an app
// identifier through the settings rules (silenced and in-app keys, then the settings load), and a
// notification name. Whatever the identifier: no crash or leak, the settings file and the
// current-host store still read back, and no file other than those two (and their write locks) is
// written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "host/notify.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "policies/markers.h"
#include "reliability/fuzz_support.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/notifications.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;
namespace settings = orvessa::settings;
using host::prefs::HostScope;
using orvessa::reliability::libplistReadsDictionary;
using orvessa::reliability::onDevice;

const char kBase[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "<key>isOrvessaActive</key><true/><key>noIcon</key><true/><key>iconNoti</key><true/>\n"
    "<key>Silenced:com.example</key><true/>\n</dict>\n</plist>\n";

// Every file and folder below the device root, the platform's own state aside.
std::set<std::string> deviceFiles() {
  std::set<std::string> names;
  const fs::path& root = orvessa::reliability::fuzzDevice();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (relative == ".sim") it.disable_recursion_pending();
    names.insert(relative);
  }
  return names;
}

std::string currentHostStore() {
  return "/var/mobile/Library/Preferences/ByHost/" + std::string(settings::kDomain) + "." + sim::deviceConfig().hostId +
         ".plist";
}

std::optional<bool> someValue(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return std::nullopt;
    case 1:
      return false;
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> expectedFiles = [] {
    sim::attachProcess(orvessa::reliability::fuzzDevice(), "SpringBoard");
    std::set<std::string> files = deviceFiles();
    // The two files, and the write lock beside each ("<file>.lock", host/file_lock.h).
    for (const std::string& store : {std::string(settings::kSettingsPath), currentHostStore()}) {
      files.insert(fs::path(store).relative_path().string());
      files.insert(fs::path(store + ".lock").relative_path().string());
    }
    return files;
  }();
  const fs::path settingsFile = onDevice(settings::kSettingsPath);
  const fs::path storeFile = onDevice(currentHostStore());
  orvessa::reliability::putFile(settingsFile, kBase);
  std::error_code ignored;
  fs::remove(storeFile, ignored);

  FuzzedDataProvider input(data, size);
  while (input.remaining_bytes() > 0) {
    const int road = input.ConsumeIntegralInRange<int>(0, 4);
    const std::string identifier = input.ConsumeRandomLengthString(1 << 20);
    switch (road) {
      case 0:  // a held-back banner's marker: the file, then the preference domain's any-host scope
        orvessa::policies::markHeldBack(identifier, orvessa::policies::MarkerStores::FileAndPreferences);
        if (pl::canCarry(settings::markerKey(identifier)))
          FUZZ_REQUIRE(pl::readDictionary(settings::kSettingsPath)->boolValue(settings::markerKey(identifier)));
        break;
      case 1: {  // a prompt key, in either scope
        const HostScope scope = input.ConsumeBool() ? HostScope::AnyHost : HostScope::CurrentHost;
        host::prefs::setValue(identifier, someValue(input), settings::kDomain, scope);
        host::prefs::synchronize(settings::kDomain, scope);
        break;
      }
      case 2: {  // a front app's identifier through the settings rules, then the settings load
        const std::string silenced = std::string(settings::kSilencedPrefix) + identifier;
        const std::string inApp = std::string(settings::kInAppPrefix) + identifier;
        const bool flag = input.ConsumeBool();
        settings::modifySettings([&](pl::Dictionary& dict) {
          dict.setBool(silenced, flag);
          dict.setBool(inApp, true);
        });
        settings::settingsLoad();
        if (pl::canCarry(silenced)) {
          const std::string app = settings::removeEvery(silenced, settings::kSilencedPrefix);
          // Other keys may name the same app (the prefix is removed wherever it stands), so only
          // what this key alone decides is checked.
          FUZZ_REQUIRE(settings::snapshot().answeredApps.contains(app));
          if (flag) FUZZ_REQUIRE(settings::snapshot().silencedApps.contains(app));
        }
        break;
      }
      case 3: {  // a notification name
        const uint64_t before = sim::postCount(identifier);
        host::notify::post(identifier);
        if (!identifier.empty()) FUZZ_REQUIRE(sim::postCount(identifier) == before + 1);
        break;
      }
      default:  // the notification centre clears the markers
        orvessa::policies::clearMarkers();
        break;
    }
    FUZZ_REQUIRE(pl::readDictionary(settings::kSettingsPath).has_value());
    FUZZ_REQUIRE(libplistReadsDictionary(settingsFile));
    if (fs::exists(storeFile)) {
      FUZZ_REQUIRE(pl::readDictionary(currentHostStore()).has_value());
      FUZZ_REQUIRE(libplistReadsDictionary(storeFile));
    }
  }
  for (const std::string& name : deviceFiles()) FUZZ_REQUIRE(expectedFiles.count(name) == 1);
  return 0;
}
