// Hostile identifiers wherever one enters: section identifiers of bulletins and banners and front
// apps through the home screen, marker keys, prompt and preference keys in both scopes. Nothing crashes, and
// the settings file and the current-host store still read with libplist and with Python's
// plistlib.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "host/plist.h"
#include "host/preferences.h"
#include "settings/settings_file.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;
using host::prefs::HostScope;
using orvessa::settings::kDomain;

struct Identifier {
  const char* name;
  std::string text;
};

const Identifier kIdentifiers[] = {
    {"control characters", "com.\x01\x02\x1b[31mred\x7f"},
    {"NUL inside", std::string("com.a\0b", 7)},
    {"invalid UTF-8", "com.\xff\xfe\xc3"},
    {"lone surrogate", "com.\xed\xa0\x80"},
    {"noncharacter", "com.\xef\xbf\xbe"},
    {"a megabyte", std::string(1 << 20, 'm')},
    {"format directives", "%@%n%s%x%%"},
    {"parent folder", "../x"},
    {"far up", "../../../../../../etc/passwd"},
    {"absolute path", "/tmp/x"},
    {"empty", ""},
    {"markup", "<key>&amp;</key>]]>"},
    {"the prefix itself", "Silenced:listItem:"},
};

// The files among `files` that Python's plistlib cannot load, one interpreter for all of them.
std::string pythonRefuses(const std::vector<fs::path>& files) {
  std::string command =
      "python3 -c 'import plistlib,sys\nfor f in sys.argv[1:]:\n"
      " try: plistlib.load(open(f,\"rb\"))\n except Exception as e: print(f, e)' 2>&1";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (::pclose(pipe) != 0) output += "(python3 failed)";
  }
  return output;
}

bool libplistReads(const std::string& bytes) {
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  const bool ok = root && plist_get_node_type(root) == PLIST_DICT;
  if (root) plist_free(root);
  return ok;
}

class HostileIdentifiersTest : public testing_support::DeviceTest {};

TEST_F(HostileIdentifiersTest, NoCrashAndEveryReaderStillReadsTheFiles) {
  const fs::path kept = folder_.path() / "kept";
  fs::create_directories(kept);
  std::vector<fs::path> written;
  for (const Identifier& id : kIdentifiers) {
    SCOPED_TRACE(id.name);
    freshDevice();
    const bool carriable = pl::canCarry(orvessa::settings::markerKey(id.text));
    // Quiet mode on every path with markers wanted; the identifier silenced when it can be.
    sim::attachProcess(root_, "Preferences");
    pl::Dictionary file;
    for (const char* flag : {"isOrvessaActive", "hideLS", "inNoti", "noNotiNC", "noIcon", "iconNoti", "playSound",
                             "checkApp", "inCall", "enableInApp"})
      file.setBool(flag, true);
    file.setBool(std::string(orvessa::settings::kInAppPrefix) + id.text, true);
    EXPECT_EQ(file.setBool(std::string(orvessa::settings::kSilencedPrefix) + id.text, true), carriable);
    ASSERT_TRUE(pl::writeDictionary(file, orvessa::settings::kSettingsPath));

    auto& home = boot();
    const bool plain = id.text.find("Silenced:") == std::string::npos;
    EXPECT_EQ(home.lockScreenBulletin(id.text), !(carriable && plain));
    EXPECT_EQ(home.banner(id.text), !(carriable && plain));
    home.bulletinBanner(id.text);
    EXPECT_EQ(home.centreBulletin(id.text), !(carriable && plain));
    home.runLoop();
    auto marked = pl::readDictionary(orvessa::settings::kSettingsPath);
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->boolValue(orvessa::settings::markerKey(id.text)), carriable && plain);

    // The identifier as a prompt key and as a preference key, in both scopes.
    host::prefs::setAppValue(id.text, true, kDomain);
    EXPECT_TRUE(host::prefs::appSynchronize(kDomain));
    host::prefs::setValue(id.text, false, kDomain, HostScope::CurrentHost);
    EXPECT_TRUE(host::prefs::synchronize(kDomain, HostScope::CurrentHost));
    EXPECT_EQ(pl::readDictionary(orvessa::settings::kSettingsPath)->contains(id.text), pl::canCarry(id.text));

    // As a front app: answered (its marker released), then unanswered (the prompt, answered).
    home.appToFront(id.text);
    home.appToFront("x" + id.text);
    home.answerAlert(1);
    home.appToFront(std::nullopt);
    home.runLoop();

    home.openNotificationCentre();  // clears the markers: one more rewrite of both files
    home.runLoop();
    EXPECT_TRUE(home.lockScreenBulletin(std::nullopt));  // still answering

    for (const fs::path& path : {settingsPath(), currentHostStorePath()}) {
      if (!fs::exists(path)) continue;
      SCOPED_TRACE(path.filename().string());
      EXPECT_TRUE(libplistReads(readFile(path)));
      written.push_back(kept / (std::to_string(written.size()) + "-" + path.filename().string()));
      fs::copy_file(path, written.back());
    }
    EXPECT_TRUE(fs::exists(settingsPath()));
  }
  ASSERT_GE(written.size(), std::size(kIdentifiers));  // the settings file, at least, every time
  EXPECT_EQ(pythonRefuses(written), "");
}

}  // namespace
