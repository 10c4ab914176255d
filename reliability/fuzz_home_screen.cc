// Arbitrary identifiers through the simulated home screen with the tweak loaded, as sections of
// the lock-screen list, banners, bulletin banners and the notification centre and as apps coming
// to the front (with the app prompt answered), with quiet mode on and
// markers wanted, so that held-back bulletins are written as markers and the centre clears them.
// Whatever the identifier: no crash or leak, the home screen answers, and the settings file still
// reads back here and in libplist.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/plist.h"
#include "reliability/fuzz_support.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/device/home_screen.h"
#include "sim/platform/sim.h"

namespace {

namespace pl = host::plist;
namespace settings = orvessa::settings;

constexpr std::string_view kFlags[] = {"isOrvessaActive", "hideLS",     "inNoti", "noNotiNC", "noIcon",   "iconNoti",
                                       "playSound",       "playSound2", "hideNC", "inCall",   "checkApp", "enableInApp"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path& root = orvessa::reliability::fuzzDevice();
  const std::filesystem::path settingsFile = orvessa::reliability::onDevice(settings::kSettingsPath);
  FuzzedDataProvider input(data, size);
  const uint32_t flags = input.ConsumeIntegral<uint16_t>() | 0x3F;  // quiet mode and markers always on
  const std::string section = input.ConsumeRandomLengthString(1 << 20);
  const std::string other = input.ConsumeRandomLengthString(1 << 16);

  {
    // The settings pane's file: options from the input, the section silenced when it can be.
    sim::attachProcess(root, "Preferences");
    pl::Dictionary file;
    for (size_t i = 0; i < std::size(kFlags); ++i) file.setBool(kFlags[i], flags & (1u << i));
    const bool silenced = file.setBool(std::string(settings::kSilencedPrefix) + section, true);
    file.setBool(std::string(settings::kSilencedPrefix) + other, true);
    file.setBool(std::string(settings::kInAppPrefix) + section, true);
    FUZZ_REQUIRE(pl::writeDictionary(file, settings::kSettingsPath));
    sim::endProcess();

    sim::device::HomeScreen home(root);
    FUZZ_REQUIRE(home.boot());
    const bool heldBack = !home.lockScreenBulletin(section);
    // The prefix is removed wherever it stands, so only a plain identifier is known to be silenced.
    if (silenced && section.find(settings::kSilencedPrefix) == std::string::npos) FUZZ_REQUIRE(heldBack);
    home.banner(section);
    home.bulletinBanner(section);
    home.centreBulletin(section);
    home.lockScreenBulletin(other);
    home.banner(other);
    home.runLoop();
    FUZZ_REQUIRE(pl::readDictionary(settings::kSettingsPath).has_value());
    FUZZ_REQUIRE(orvessa::reliability::libplistReadsDictionary(settingsFile));
    // The same identifiers as apps in front: answered or not, the prompt answered by the input.
    home.appToFront(section);
    home.appToFront(other);
    home.answerAlert(input.ConsumeIntegralInRange<int64_t>(-1, 2));
    home.appToFront(std::nullopt);
    home.runLoop();
    home.openNotificationCentre();
    home.incomingCall();
    settings::postSettingsChanged();
    home.runLoop();
    FUZZ_REQUIRE(home.lockScreenBulletin(std::nullopt));  // the home screen still answers
  }
  FUZZ_REQUIRE(orvessa::reliability::libplistReadsDictionary(settingsFile));
  return 0;
}
