// Odd things at the settings file's place, as one table. For each: the tweak loads into the home
// screen, the phone's inputs and the writers run, nothing crashes, the home screen keeps working,
// and nothing that could be read is destroyed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "host/plist.h"
#include "policies/markers.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;
using testing_support::trueKeys;
using testing_support::xmlPlist;

// Quiet mode with com.a silenced on the lock screen and banners, markers wanted: the inputs
// below make the tweak write markers and clear them again.
const std::string kQuietEntries =
    trueKeys({"isOrvessaActive", "hideLS", "inNoti", "noIcon", "iconNoti", "Silenced:com.a"});

std::string binaryOf(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(root);
  return out;
}

// What must hold of the settings path after the run.
enum class Kept {
  Bytes,      // it could not be read: the same bytes (or link, or folder) in the same place
  Entries,    // it could be read: every entry it had reads the same (it may have become XML)
  Created,    // there was none: a writer made one
};

struct OddCase {
  const char* name;
  std::function<void(testing_support::DeviceTest&, const fs::path& settings)> plant;
  bool quiet;  // whether the tweak reads quiet mode from it (and holds com.a back)
  Kept kept;
  bool skipAsRoot = false;
};

void PrintTo(const OddCase& c, std::ostream* out) { *out << c.name; }

// A 50 MB property list that other readers would read, past the platform's 16 MiB bound.
std::string veryLarge() {
  std::string entries = kQuietEntries;
  entries.reserve(50u << 20);
  const std::string filler(100000, 'f');
  for (int i = 0; entries.size() < (50u << 20); ++i)
    entries += "<key>filler" + std::to_string(i) + "</key><string>" + filler + "</string>";
  return xmlPlist(entries);
}

const OddCase kCases[] = {
    {"Missing", [](auto&, const fs::path&) {}, false, Kept::Created},
    {"Empty", [](auto&, const fs::path& p) { std::ofstream(p, std::ios::binary); }, false, Kept::Bytes},
    {"Garbage",
     [](auto&, const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string("\x01\xFFgarbage<dict>\0\x7F", 16); },
     false, Kept::Bytes},
    {"ArrayAtTheRoot",
     [](auto&, const fs::path& p) {
       std::ofstream(p, std::ios::binary) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict>" + kQuietEntries +
                                                 "</dict></array></plist>";
     },
     false, Kept::Bytes},
    {"BinaryForm", [](auto&, const fs::path& p) { std::ofstream(p, std::ios::binary) << binaryOf(xmlPlist(kQuietEntries)); },
     true, Kept::Entries},
    {"BinaryWithAStringXmlCannotCarry",
     [](auto&, const fs::path& p) {
       // A bell in a string: binary form carries it, XML cannot, so writers keep the binary form.
       std::string bytes = binaryOf(xmlPlist(kQuietEntries + "<key>note</key><string>a~b</string>"));
       bytes[bytes.find("a~b") + 1] = '\x07';
       std::ofstream(p, std::ios::binary) << bytes;
     },
     true, Kept::Entries},
    {"ByteOrderMark",
     [](auto&, const fs::path& p) { std::ofstream(p, std::ios::binary) << "\xEF\xBB\xBF" + xmlPlist(kQuietEntries); }, true,
     Kept::Entries},
    {"BinaryWithAStringHoldingNul",
     [](auto&, const fs::path& p) {
       std::string bytes = binaryOf(xmlPlist(kQuietEntries + "<key>note</key><string>a~b</string>"));
       bytes[bytes.find("a~b") + 1] = '\0';
       std::ofstream(p, std::ios::binary) << bytes;
     },
     true, Kept::Entries},
    {"BinaryWithAKeyXmlCannotCarry",
     [](auto&, const fs::path& p) {
       std::string bytes = binaryOf(xmlPlist(kQuietEntries + "<key>no~te</key><true/>"));
       bytes[bytes.find("no~te") + 2] = '\x01';
       std::ofstream(p, std::ios::binary) << bytes;
     },
     true, Kept::Entries},
    {"VeryLarge", [](auto&, const fs::path& p) { std::ofstream(p, std::ios::binary) << veryLarge(); }, false, Kept::Bytes},
    {"DeeplyNested",
     [](auto&, const fs::path& p) {
       std::ofstream(p, std::ios::binary) << xmlPlist(kQuietEntries + "<key>deep</key>" + [] {
         std::string deep;
         for (int i = 0; i < 100000; ++i) deep += "<array>";
         for (int i = 0; i < 100000; ++i) deep += "</array>";
         return deep;
       }());
     },
     false, Kept::Bytes},
    {"FolderInItsPlace",
     [](auto&, const fs::path& p) {
       fs::create_directory(p);
       std::ofstream(p / "inside") << "keep";
     },
     false, Kept::Bytes},
    {"SymbolicLinkToAGoodFile",
     [](auto&, const fs::path& p) {
       std::ofstream(p.parent_path().parent_path() / "real-settings.plist") << xmlPlist(kQuietEntries);
       fs::create_symlink("../real-settings.plist", p);
     },
     true, Kept::Entries},
    {"DanglingSymbolicLink", [](auto&, const fs::path& p) { fs::create_symlink("nowhere.plist", p); }, false, Kept::Bytes},
    {"NoReadPermission",
     [](auto&, const fs::path& p) {
       std::ofstream(p) << xmlPlist(kQuietEntries);
       fs::permissions(p, fs::perms::owner_write, fs::perm_options::replace);
     },
     false, Kept::Bytes, /*skipAsRoot=*/true},
    {"ValuesOfOtherTypes",
     [](auto&, const fs::path& p) {
       std::ofstream(p) << xmlPlist(
           "<key>isOrvessaActive</key><string>YES</string><key>hideLS</key><integer>1</integer>"
           "<key>inNoti</key><real>0.5</real><key>noIcon</key><data>AQ==</data><key>iconNoti</key><array><true/></array>"
           "<key>Silenced:com.a</key><string>true</string><key>Silenced:com.b</key><date>2020-01-01T00:00:00Z</date>"
           "<key>positionType</key><string>1abc</string><key>playSound</key><dict/>");
     },
     true, Kept::Entries},
    {"DuplicateKeys",
     [](auto&, const fs::path& p) {
       std::ofstream(p) << xmlPlist("<key>isOrvessaActive</key><false/>" + kQuietEntries + "<key>hideLS</key><true/>");
     },
     true, Kept::Entries},
    {"DuplicateKeysInBinaryForm",
     [](auto&, const fs::path& p) {
       // Two string objects with the same name in one dictionary, the first one false: a key of
       // the same length is renamed after the conversion.
       std::string bytes = binaryOf(xmlPlist("<key>isOrvessaActivX</key><false/>" + kQuietEntries));
       bytes.replace(bytes.find("isOrvessaActivX"), 15, "isOrvessaActive");
       std::ofstream(p, std::ios::binary) << bytes;
     },
     true, Kept::Entries},
};

// How the settings path stands: its bytes through the link or folder, the link's own target.
struct PathState {
  bool isLink = false;
  fs::path linkTarget;
  bool isFolder = false;
  testing_support::FileStamp stamp;
  bool operator==(const PathState&) const = default;
};
void PrintTo(const PathState& state, std::ostream* out) {
  *out << (state.isLink ? "link to " + state.linkTarget.string() + ", " : "") << (state.isFolder ? "folder, " : "");
  PrintTo(state.stamp, out);
}
PathState stateOf(const fs::path& path) {
  PathState state;
  state.isLink = fs::is_symlink(path);
  if (state.isLink) state.linkTarget = fs::read_symlink(path);
  state.isFolder = fs::is_directory(path);
  if (state.isFolder) {
    state.stamp = testing_support::stampOf(path / "inside");
  } else if (!state.isLink || fs::exists(path)) {
    state.stamp = testing_support::stampOf(path);
  }
  return state;
}

// Every entry as another reader (Python's plistlib) reads it, sorted; a repeated key counts with
// its last value. Empty when that reader refuses the file.
std::string entriesOf(const fs::path& path) {
  const std::string command = "python3 -c 'import plistlib,sys\ntry: print(sorted(plistlib.load(open(sys.argv[1],\"rb\")).items()))\n"
                              "except Exception: pass' '" + path.string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

class OddSettingsTest : public testing_support::DeviceTest, public testing::WithParamInterface<OddCase> {};

TEST_P(OddSettingsTest, HomeScreenKeepsWorkingAndNothingReadableIsLost) {
  const OddCase& c = GetParam();
  if (c.skipAsRoot && ::geteuid() == 0) GTEST_SKIP() << "root reads the file whatever its permissions";
  makeDevice();
  const fs::path settings = settingsPath();
  c.plant(*this, settings);
  const PathState before = stateOf(settings);
  const std::string entriesBefore = c.kept == Kept::Entries ? entriesOf(settings) : std::string();
  if (c.kept == Kept::Entries) {
    ASSERT_FALSE(entriesBefore.empty());
  }

  auto& home = boot();
  EXPECT_EQ(home.lockScreenBulletin("com.a"), !c.quiet);
  EXPECT_EQ(home.banner("com.a"), !c.quiet);
  EXPECT_TRUE(home.bulletinBanner("com.b"));
  EXPECT_TRUE(home.centreBulletin("com.a"));
  const sim::device::CallOutcome call = home.incomingCall();
  EXPECT_TRUE(call.callCenter && call.callObject && call.inCallScreen);
  home.ringer(true);
  // The writers themselves, whatever the tweak made of the file: a held-back banner's marker in
  // the file and the preference domain, and the notification centre's clearing.
  orvessa::policies::markHeldBack("com.z", orvessa::policies::MarkerStores::FileAndPreferences);
  home.openNotificationCentre();
  orvessa::policies::clearMarkers();
  home.runLoop();

  switch (c.kept) {
    case Kept::Bytes:
      EXPECT_EQ(stateOf(settings), before);
      break;
    case Kept::Entries: {
      EXPECT_EQ(entriesOf(settings), entriesBefore);
      // And a file that reads is one that writers can still change.
      std::string reason;
      EXPECT_EQ(orvessa::settings::modifySettings([](pl::Dictionary& d) { d.setBool("afterwards", true); },
                                                  orvessa::settings::WhenUnreadable::Keep, &reason),
                orvessa::settings::WriteResult::Written)
          << reason;
      EXPECT_NE(entriesOf(settings).find("('afterwards', True)"), std::string::npos);
      break;
    }
    case Kept::Created:
      EXPECT_TRUE(pl::readDictionary(orvessa::settings::kSettingsPath));
      break;
  }
  if (c.name == std::string("SymbolicLinkToAGoodFile")) {
    EXPECT_EQ(readFile(root_ / "var/mobile/Library/real-settings.plist"), xmlPlist(kQuietEntries));
  }

  // The home screen still works: a good file and the change notification put quiet mode in force.
  std::error_code ignored;
  fs::permissions(settings, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(settings);
  writeSettings(kQuietEntries);
  orvessa::settings::postSettingsChanged();
  home.runLoop();
  EXPECT_FALSE(home.lockScreenBulletin("com.a"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OddSettingsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

}  // namespace
