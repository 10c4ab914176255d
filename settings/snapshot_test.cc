// The settings load and the read-modify-write rule, run directly against a device's file.
#include <plist/plist.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "tests/fixture.h"

namespace {

using orvessa::settings::isAnsweredApp;
using orvessa::settings::isSilencedApp;
using orvessa::settings::settingsLoad;
using orvessa::settings::snapshot;

// Takes its argument by value and sorts the copy, so lists that keep the file's order can be
// compared without depending on that order.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// Each test gets a fresh device, a process attached as SpringBoard and a default snapshot, so
// nothing from an earlier test's file or load carries over.
class SettingsLoadTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "SpringBoard");
    // The default snapshot has loadNumber 0, so the first load in each test walks the whole file.
    snapshot() = {};
  }
};

TEST_F(SettingsLoadTest, FamiliesAndFlagsFromAnXmlFile) {
  // silenced:com.lower differs from the family prefix only in case, so it joins no family.
  // Silenced:x.Silenced:y loses both prefixes and becomes x.y.
  writeSettings(R"(
    <key>isOrvessaActive</key><true/>
    <key>hideLS</key><true/>
    <key>noIcon</key><false/>
    <key>positionType</key><integer>1</integer>
    <key>Silenced:com.a</key><true/>
    <key>Silenced:com.b</key><false/>
    <key>Silenced:</key><true/>
    <key>Silenced:x.Silenced:y</key><true/>
    <key>silenced:com.lower</key><true/>
    <key>inAppVesk:com.game</key><true/>
    <key>inAppVesk:com.off</key><false/>
    <key>listItem:com.c</key><false/>
    <key>listItem:com.d</key><true/>)");
  settingsLoad();
  const auto& s = snapshot();
  EXPECT_TRUE(s.isOrvessaActive);
  EXPECT_TRUE(s.hideLS);
  EXPECT_FALSE(s.noIcon);
  EXPECT_FALSE(s.inCall);
  EXPECT_EQ(s.positionType, 1);
  // Every occurrence of the prefix is removed; the empty identifier is an identifier.
  EXPECT_EQ(sorted(s.silencedApps.items()), (std::vector<std::string>{"", "com.a", "x.y"}));
  // answeredApps takes every Silenced: key whatever its value, so com.b is here though its value
  // is false.
  EXPECT_EQ(sorted(s.answeredApps.items()), (std::vector<std::string>{"", "com.a", "com.b", "x.y"}));
  EXPECT_EQ(s.inAppApps.items(), std::vector<std::string>{"com.game"});
  // markerKeys hold the whole key, prefix included, whether the value is true or false.
  EXPECT_EQ(sorted(s.markerKeys.items()), (std::vector<std::string>{"listItem:com.c", "listItem:com.d"}));

  EXPECT_TRUE(isSilencedApp("com.a"));
  EXPECT_FALSE(isSilencedApp("com.b"));
  EXPECT_FALSE(isSilencedApp("COM.A"));  // case-sensitive
  // The lowercase key never became an identifier, so it is absent from both lists.
  EXPECT_FALSE(isSilencedApp("com.lower"));
  EXPECT_FALSE(isSilencedApp(std::nullopt));
  EXPECT_TRUE(isAnsweredApp("com.b"));
  EXPECT_FALSE(isAnsweredApp(std::nullopt));
}

// The same kinds of keys written as a binary property list, which the load must read without being
// told the format.
TEST_F(SettingsLoadTest, BinaryFileReadsTheSame) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "isOrvessaActive", plist_new_bool(1));
  plist_dict_set_item(dict, "positionType", plist_new_uint(2));
  plist_dict_set_item(dict, "Silenced:com.bin", plist_new_bool(1));
  char* bytes = nullptr;
  uint32_t length = 0;
  // plist_to_bin allocates the bytes; they are copied into a std::string before plist_to_bin_free
  // releases them.
  plist_to_bin(dict, &bytes, &length);
  writeSettingsBytes(std::string(bytes, length));
  plist_to_bin_free(bytes);
  plist_free(dict);

  settingsLoad();
  EXPECT_TRUE(snapshot().isOrvessaActive);
  EXPECT_EQ(snapshot().positionType, 2);
  EXPECT_TRUE(isSilencedApp("com.bin"));
}

// A second load starts from empty lists: com.a, found only in the first file, must leave every
// list, markerKeys included.
TEST_F(SettingsLoadTest, ListsAreRebuiltNotExtended) {
  writeSettings("<key>Silenced:com.a</key><true/><key>listItem:com.a</key><true/>");
  settingsLoad();
  ASSERT_TRUE(isSilencedApp("com.a"));
  writeSettings("<key>Silenced:com.b</key><true/>");
  settingsLoad();
  EXPECT_FALSE(isSilencedApp("com.a"));
  EXPECT_FALSE(isAnsweredApp("com.a"));
  EXPECT_TRUE(isSilencedApp("com.b"));
  EXPECT_TRUE(snapshot().markerKeys.empty());
}

TEST_F(SettingsLoadTest, MissingOrUnreadableFileClearsEverythingAndWritesNothing) {
  // Cases: an empty file, broken text, an XML property list cut off after 60 characters, and a
  // well-formed property list whose root is an array rather than a dictionary.
  const std::string unreadable[] = {"", "garbage <dict", testing_support::xmlPlist("").substr(0, 60),
                                    "<?xml version=\"1.0\"?><plist><array><true/></array></plist>"};
  for (const std::string& content : unreadable) {
    writeSettings("<key>isOrvessaActive</key><true/><key>Silenced:com.a</key><true/><key>positionType</key><integer>1</integer>");
    settingsLoad();
    // Set after the good load, so only the unreadable load that follows can change it.
    snapshot().promptPending = true;
    ASSERT_TRUE(snapshot().isOrvessaActive);

    writeSettingsBytes(content);
    settingsLoad();
    const auto& s = snapshot();
    EXPECT_FALSE(s.isOrvessaActive) << content;
    EXPECT_EQ(s.positionType, 0);
    EXPECT_TRUE(s.silencedApps.empty() && s.answeredApps.empty() && s.inAppApps.empty() && s.markerKeys.empty());
    EXPECT_TRUE(s.promptPending);  // not the file's to say
    EXPECT_EQ(readFile(settingsPath()), content);  // left exactly as it was
  }

  std::filesystem::remove(settingsPath());
  settingsLoad();
  EXPECT_FALSE(snapshot().isOrvessaActive);
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));  // a load never creates the file
}

// The extra spaces in the value would not survive the file being written out again, so a byte
// comparison shows any rewrite. The inode check also catches a replacement by rename that happened
// to give the same bytes.
TEST_F(SettingsLoadTest, LoadOnlyReads) {
  // Another process's change made between two loads must survive them: the load never writes.
  const std::string original = testing_support::xmlPlist("<key>isOrvessaActive</key>   <true/>");
  writeSettingsBytes(original);
  struct stat before {};
  stat(settingsPath().c_str(), &before);
  settingsLoad();
  struct stat after {};
  stat(settingsPath().c_str(), &after);
  EXPECT_EQ(readFile(settingsPath()), original);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SettingsLoadTest, ValuesOfOtherTypes) {
  struct Case {
    const char* value;
    bool flag;
    int32_t position;
  };
  // Traced expectations: " 42abc" reads as 42 (leading space skipped, parsing stops at the
  // letters), "0x10" reads as 0 and false, -2.9 truncates to -2, and 99999999999 is clamped to
  // INT32_MAX.
  const Case cases[] = {
      {"<string>YES</string>", true, 0},     {"<string>no</string>", false, 0},
      {"<string>1</string>", true, 1},       {"<string>-1</string>", true, -1},
      {"<string>0x10</string>", false, 0},   {"<string> 42abc</string>", true, 42},
      {"<real>0.5</real>", true, 0},         {"<real>-2.9</real>", true, -2},
      {"<integer>7</integer>", true, 7},     {"<integer>99999999999</integer>", true, INT32_MAX},
      {"<date>2020-01-01T00:00:00Z</date>", false, 0}, {"<array><true/></array>", false, 0},
      {"<dict><key>a</key><true/></dict>", false, 0},  {"<data>AQ==</data>", false, 0},
  };
  for (const Case& c : cases) {
    // One value goes under a flag, positionType and a Silenced: key, so all three readings of that
    // value are checked together.
    writeSettings(std::string("<key>isOrvessaActive</key>") + c.value + "<key>positionType</key>" + c.value +
                  "<key>Silenced:com.t</key>" + c.value);
    settingsLoad();
    EXPECT_EQ(snapshot().isOrvessaActive, c.flag) << c.value;
    EXPECT_EQ(snapshot().positionType, c.position) << c.value;
    EXPECT_EQ(isSilencedApp("com.t"), c.flag) << c.value;
    // answeredApps ignores the value, so even a date, an array or data puts com.t there.
    EXPECT_TRUE(isAnsweredApp("com.t")) << c.value;
  }
}

class ReadModifyWriteTest : public SettingsLoadTest {};

TEST_F(ReadModifyWriteTest, KeepsOtherKeysAndCreatesAMissingFile) {
  using namespace orvessa::settings;
  writeSettings("<key>noIcon</key><true/><key>when</key><date>2020-01-01T00:00:00Z</date>");
  EXPECT_EQ(modifySettings([](host::plist::Dictionary& d) { d.setBool("isOrvessaActive", true); }), WriteResult::Written);
  auto settings = readSettings();
  ASSERT_TRUE(settings);
  // The date key, which the snapshot never reads, survives, and the new key comes after the
  // existing ones.
  EXPECT_EQ(settings->keys(), (std::vector<std::string>{"noIcon", "when", "isOrvessaActive"}));

  std::filesystem::remove(settingsPath());
  // With no file, the change is applied to an empty dictionary and the result reports Created.
  EXPECT_EQ(modifySettings([](host::plist::Dictionary& d) { d.setBool("listItem:com.x", true); }), WriteResult::Created);
  settings = readSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->keys(), std::vector<std::string>{"listItem:com.x"});
}

TEST_F(ReadModifyWriteTest, AnUnreadableFileIsKeptUnlessTheWriterReplacesIt) {
  using namespace orvessa::settings;
  writeSettingsBytes("not a property list");
  auto set = [](host::plist::Dictionary& d) { d.setBool("isOrvessaActive", true); };
  // By default the unreadable bytes stay on disk and the change is dropped; Replace discards them
  // and writes a new file.
  EXPECT_EQ(modifySettings(set), WriteResult::KeptUnreadable);
  EXPECT_EQ(readFile(settingsPath()), "not a property list");
  EXPECT_EQ(modifySettings(set, WhenUnreadable::Replace), WriteResult::Created);
  auto settings = readSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->keys(), std::vector<std::string>{"isOrvessaActive"});
}

TEST_F(ReadModifyWriteTest, AKeyTheFileCannotCarryIsNotWritten) {
  using namespace orvessa::settings;
  writeSettings("<key>noIcon</key><true/>");
  // The length constructor keeps the embedded NUL; a plain literal would stop at it. The other two
  // keys hold a control character and bytes that are not valid UTF-8.
  for (std::string bad : {std::string("listItem:a\x01z"), std::string("listItem:\xff\xfe"), std::string("listItem:a\0b", 12)}) {
    modifySettings([&](host::plist::Dictionary& d) { EXPECT_FALSE(d.setBool(bad, true)); });
    auto settings = readSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->keys(), std::vector<std::string>{"noIcon"});
  }
}

TEST(KeyFamilies, RemoveEveryOccurrence) {
  using orvessa::settings::removeEvery;
  // Every occurrence is removed, not only the leading one; a key that is only the prefix leaves
  // the empty string.
  EXPECT_EQ(removeEvery("Silenced:a.Silenced:b", "Silenced:"), "a.b");
  EXPECT_EQ(removeEvery("Silenced:", "Silenced:"), "");
  EXPECT_EQ(removeEvery("plain", "Silenced:"), "plain");
  EXPECT_EQ(orvessa::settings::markerKey("com.x"), "listItem:com.x");
}

// The list's own table: exact answers before and after finish(), across its growth, for adds that
// come after it, and after it is emptied and filled again.
TEST(IdentifierListTest, AnswersExactlyAcrossGrowth) {
  orvessa::settings::IdentifierList list;
  auto id = [](int i) { return "com.example.app" + std::to_string(i); };
  for (int i = 0; i < 1000; ++i) list.add(id(i));
  // Before finish() there is no table yet, so this answer comes from looking through the whole
  // list.
  EXPECT_TRUE(list.contains(id(999)));
  list.finish();
  // These 2000 adds come after finish(), so each goes into the table, which must grow while
  // keeping the first 1000 findable.
  for (int i = 1000; i < 3000; ++i) list.add(id(i));
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(list.contains(id(i))) << i;
  // Near misses: an index past the end, different case, a trailing space, a prefix of every
  // present identifier, and the empty string.
  for (const char* absent : {"com.example.app3000", "COM.EXAMPLE.APP7", "com.example.app7 ", "com.example.app", ""})
    EXPECT_FALSE(list.contains(absent)) << absent;
  list.add("");
  EXPECT_TRUE(list.contains(""));
  // 3001 is the 3000 numbered identifiers plus the empty one.
  ASSERT_EQ(list.items().size(), 3001u);
  EXPECT_EQ(list.items()[1234], id(1234));
  EXPECT_EQ(list[2999], id(2999));

  // Emptied and filled again in its old buffers: nothing of the old contents answers.
  list.clear();
  list.add("com.other");
  list.finish();
  EXPECT_TRUE(list.contains("com.other"));
  // id(5) lay in the reused buffers, so clear() must also empty the table.
  EXPECT_FALSE(list.contains(id(5)));
  EXPECT_EQ(list.items(), std::vector<std::string>{"com.other"});

  // Only the empty identifier: finish() trims the text buffer to nothing, and lookups must not
  // read through its null data() (the fuzzers' sanitizers caught that once).
  list.clear();
  list.add("");
  list.finish();
  EXPECT_TRUE(list.contains(""));
  EXPECT_FALSE(list.contains("a"));
  EXPECT_EQ(list.items(), std::vector<std::string>{""});
}

}  // namespace
