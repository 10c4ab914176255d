// The simulated home screen with the tweak loaded as the phone loads it (the deliverable itself,
// through the loader, at every boot and relaunch), fed odd settings files and arbitrary
// identifiers. The input chooses the options and two identifiers, the settings file before the
// home screen boots, and then a sequence of steps: the identifiers as sections of every bulletin
// path and as front apps (with the prompt answered), the notification centre, calls, the ringer,
// playback, the toggle event, change notifications, relaunches, and a new settings file put in
// place (missing, raw bytes from the input, or a good file with the input's identifiers).
//
// Whatever the input: no crash or leak; the home screen still answers, and a good file with the
// change notification still puts quiet mode in force; no readable setting is lost (every key of a
// readable file that the run does not own keeps its value until the next file is put in place);
// an unreadable file is left as it was or its bytes are kept beside it ("<file>.unreadable*").
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "host/plist.h"
#include "reliability/fuzz_support.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/device/home_screen.h"
#include "sim/platform/services/alerts_on_screen.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;
namespace settings = orvessa::settings;
using orvessa::reliability::fileBytes;

constexpr std::string_view kFlags[] = {"isOrvessaActive", "hideLS",     "inNoti", "noNotiNC", "noIcon",   "iconNoti",
                                       "playSound",       "playSound2", "hideNC", "inCall",   "checkApp", "enableInApp"};
// The keys the tweak itself writes; markers come and go too.
constexpr std::string_view kTweakKeys[] = {settings::key::isOrvessaActive, settings::key::isOrvessaInAppActive,
                                           settings::key::inCallDetectEnabled, settings::key::isVideoDetectEnabled};
constexpr size_t kMaxSteps = 64;
constexpr int kMaxRelaunches = 2;

const fs::path& settingsFile() {
  static const fs::path file = orvessa::reliability::onDevice(settings::kSettingsPath);
  return file;
}

// One input's run: the home screen, the file it was last given and what that file promises.
class Run {
 public:
  explicit Run(FuzzedDataProvider& input) : input_(input) {
    options_ = input_.ConsumeIntegral<uint16_t>() | 0x3F;  // quiet mode and markers on in a good file
    section_ = input_.ConsumeRandomLengthString(1 << 16);
    other_ = input_.ConsumeRandomLengthString(1 << 16);
  }

  void run() {
    sim::device::HomeScreen home(orvessa::reliability::fuzzDevice(), ORVESSA_TWEAK_PATH);
    home_ = &home;
    const bool good = putSettings();
    FUZZ_REQUIRE(home.boot());
    if (good) requireSectionHeldBack();
    for (size_t steps = 0; steps < kMaxSteps && input_.remaining_bytes() > 0; ++steps) step();
    home.runLoop();
    requireKept();

    // The home screen still answers, and a good file with the change notification puts quiet
    // mode in force again whatever came before.
    FUZZ_REQUIRE(home.lockScreenBulletin(std::nullopt));
    writeGoodFile();
    settings::postSettingsChanged();
    home.runLoop();
    requireSectionHeldBack();
    requireKept();
    home_ = nullptr;
  }

 private:
  std::optional<std::string> pick() {
    switch (input_.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        return section_;
      case 1:
        return other_;
      default:
        return std::nullopt;
    }
  }

  void step() {
    sim::device::HomeScreen& home = *home_;
    switch (input_.ConsumeIntegralInRange<int>(0, 14)) {
      case 0:
        home.lockScreenBulletin(pick());
        break;
      case 1:
        home.banner(pick());
        break;
      case 2:
        home.bulletinBanner(pick());
        break;
      case 3:
        home.centreBulletin(pick());
        break;
      case 4: {
        const std::optional<std::string> app = pick();
        if (app) frontApps_.insert(*app);
        home.appToFront(app);
        break;
      }
      case 5:
        home.answerAlert(input_.ConsumeIntegralInRange<int64_t>(-1, 2));
        break;
      case 6:
        home.openNotificationCentre();
        break;
      case 7:
        home.incomingCall();
        break;
      case 8:
        home.toggleEvent();
        break;
      case 9:
        home.ringer(input_.ConsumeBool());
        break;
      case 10:
        home.playback(input_.ConsumeBool());
        break;
      case 11:
        settings::postSettingsChanged();
        home.runLoop();
        break;
      case 12:
        home.runLoop();
        break;
      case 13:
        // Another process puts a new file in place, and may say so.
        requireKept();
        putSettings();
        if (input_.ConsumeBool()) settings::postSettingsChanged();
        break;
      default:
        if (relaunches_++ < kMaxRelaunches) FUZZ_REQUIRE(home.relaunch());
        break;
    }
  }

  // The settings pane's file: the options, the identifiers silenced and one in-app, a setting of
  // the user's that the tweak never writes.
  void writeGoodFile() {
    pl::Dictionary file;
    for (size_t i = 0; i < std::size(kFlags); ++i) file.setBool(kFlags[i], options_ & (1u << i));
    file.setBool(std::string(settings::kSilencedPrefix) + other_, options_ & 0x8000);
    silenced_ = file.setBool(std::string(settings::kSilencedPrefix) + section_, true);
    file.setBool(std::string(settings::kInAppPrefix) + section_, true);
    file.setInteger(settings::key::positionType, options_ >> 12);
    FUZZ_REQUIRE(pl::writeDictionary(file, settings::kSettingsPath));
    expect();
  }

  // A new settings file in place, of the input's choosing; true for a good one.
  bool putSettings() {
    bool good = false;
    switch (input_.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: {
        std::error_code ignored;
        fs::remove(settingsFile(), ignored);
        expect();
        break;
      }
      case 1:
        orvessa::reliability::putFile(settingsFile(), input_.ConsumeRandomLengthString(8192));
        expect();
        break;
      default:
        writeGoodFile();
        good = true;
        break;
    }
    return good;
  }

  // Notes what the file now in place promises.
  void expect() {
    std::error_code error;
    exists_ = fs::exists(fs::symlink_status(settingsFile(), error));
    bytes_ = exists_ ? fileBytes(settingsFile()) : std::string();
    const std::optional<pl::Dictionary> read = pl::readDictionary(settings::kSettingsPath);
    readable_ = read.has_value();
    entries_ = read ? orvessa::reliability::canonicalEntries(*read) : std::map<std::string, std::string>{};
  }

  bool ownedByRun(const std::string& key) const {
    for (std::string_view own : kTweakKeys)
      if (key == own) return true;
    if (settings::hasPrefix(key, settings::kMarkerPrefix)) return true;
    // The prompt's answer for an app the run brought to the front.
    return settings::hasPrefix(key, settings::kSilencedPrefix) &&
           frontApps_.contains(key.substr(settings::kSilencedPrefix.size()));
  }

  // What the file last put in place promised still holds.
  void requireKept() const {
    if (!exists_) return;
    if (!readable_) {
      FUZZ_REQUIRE(fileBytes(settingsFile()) == bytes_ || orvessa::reliability::unreadableCopyHolds(settingsFile(), bytes_));
      return;
    }
    const std::optional<pl::Dictionary> now = pl::readDictionary(settings::kSettingsPath);
    FUZZ_REQUIRE(now.has_value());
    const std::map<std::string, std::string> entries = orvessa::reliability::canonicalEntries(*now);
    for (const auto& [key, value] : entries_) {
      if (ownedByRun(key)) continue;
      const auto found = entries.find(key);
      FUZZ_REQUIRE(found != entries.end());
      FUZZ_REQUIRE(found->second == value);
    }
    // Whatever a writer made of it still reads in libplist alone.
    if (fileBytes(settingsFile()) != bytes_) FUZZ_REQUIRE(orvessa::reliability::libplistReadsDictionary(settingsFile()));
  }

  // A plainly silenced section is held back while quiet mode is on (the prefix is removed
  // wherever it stands, so only a plain identifier is known to be silenced).
  void requireSectionHeldBack() {
    if (silenced_ && section_.find(settings::kSilencedPrefix) == std::string::npos)
      FUZZ_REQUIRE(!home_->lockScreenBulletin(section_));
  }

  FuzzedDataProvider& input_;
  sim::device::HomeScreen* home_ = nullptr;
  uint32_t options_ = 0;
  std::string section_, other_;
  bool silenced_ = false;
  std::set<std::string> frontApps_;
  int relaunches_ = 0;
  // The file last put in place.
  bool exists_ = false;
  bool readable_ = false;
  std::string bytes_;
  std::map<std::string, std::string> entries_;
};

}  // namespace

// One boot before the first input, so that the tweak's coverage slot is registered with libFuzzer
// before it counts the modules (reliability/fuzz_coverage.h).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim::device::HomeScreen home(orvessa::reliability::fuzzDevice(), ORVESSA_TWEAK_PATH);
  if (!home.boot()) orvessa::reliability::broken(home.lastError().c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvessa::reliability::removeWithCopies(settingsFile());
  FuzzedDataProvider input(data, size);
  Run(input).run();
  return 0;
}
