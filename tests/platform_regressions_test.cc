// Faults found by the reliability work in the simulated platform's property-list files, each
// pinned here: keys holding NUL in binary files, repeated keys, temporary files of killed
// writers, and folders replaced by symbolic links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/plist.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;

// A binary property list with a dictionary at its root, from objects given as raw bytes; object 0
// is the root, refs and offsets are one byte wide.
std::string binaryPlist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const size_t table = out.size();
  for (size_t offset : offsets) out += static_cast<char>(offset);
  out += std::string(6, '\0');
  out += '\x01';  // offset size
  out += '\x01';  // ref size
  auto bigEndian = [&](uint64_t value) {
    for (int i = 7; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  bigEndian(objects.size());
  bigEndian(0);
  bigEndian(table);
  return out;
}

class PlatformRegressionTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "SpringBoard");
  }
  fs::path preferences() const { return root_ / "var/mobile/Library/Preferences"; }
};

// libplist treats strings as C strings in places: a key holding NUL tripped an assertion that
// aborted the process (found by the fuzzer through the settings load). Then binary strings holding
// NUL read as nothing, so the toggle replaced a file that every other reader reads whole. Now such
// strings read whole and survive a rewrite; only keys holding NUL, which libplist cannot hold,
// still read as nothing (and are kept as they are).
TEST_F(PlatformRegressionTest, BinaryStringsHoldingNulReadWholeAndSurviveARewrite) {
  const std::string asciiNul("\x53" "a\0b", 4), utf16Nul("\x62\x00\x61\x00\x00", 5);
  struct Case {
    std::string file;
    std::string note;  // the value of "k" as read; empty: the file reads as nothing
  };
  const std::vector<Case> cases = {
      {binaryPlist({"\xD1\x01\x02", asciiNul, "\x09"}), ""},                              // {"a\0b": true}
      {binaryPlist({"\xD1\x01\x02", utf16Nul, "\x09"}), ""},                              // {"a\0": true}
      {binaryPlist({"\xD1\x01\x02", "\x51k", asciiNul}), std::string("\"a\0b\"", 5)},        // {k: "a\0b"}
      {binaryPlist({"\xD2\x01\x01\x02\x03", "\x51k", utf16Nul, "\x09"}), "true"},          // {k: "a\0", k: true}
      {binaryPlist({"\xD2\x01\x03\x02\x04", "\x51k", asciiNul, "\x51n", "\x09"}), std::string("\"a\0b\"", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    writeSettingsBytes(c.file);
    auto read = pl::readDictionary(orvessa::settings::kSettingsPath);
    if (c.note.empty()) {
      EXPECT_FALSE(read);
      EXPECT_EQ(orvessa::settings::modifySettings([](pl::Dictionary& d) { d.setBool("x", true); }),
                orvessa::settings::WriteResult::KeptUnreadable);
      EXPECT_EQ(readFile(settingsPath()), c.file);
      continue;
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get("k").describe(), c.note);
    ASSERT_EQ(orvessa::settings::modifySettings([](pl::Dictionary& d) { d.setBool("x", true); }),
              orvessa::settings::WriteResult::Written);
    auto after = pl::readDictionary(orvessa::settings::kSettingsPath);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->get("k").describe(), c.note);
    EXPECT_TRUE(after->boolValue("x"));
    EXPECT_EQ(after->size(), read->size() + 1);
  }
}

// The binary reader kept every repeated key and lookups found the first, but once a writer had
// rewritten the file as XML the last one counted: a rewrite changed the meaning of keys it never
// touched. Now binary reads as XML does, the last value in the first key's place.
TEST_F(PlatformRegressionTest, RepeatedBinaryKeysMeanTheSameBeforeAndAfterARewrite) {
  // {isOrvessaActive: false, n: 1, isOrvessaActive: true}
  writeSettingsBytes(binaryPlist({"\xD3\x01\x02\x01\x03\x04\x05", std::string("\x5F\x10\x0F") + "isOrvessaActive", "\x51n",
                                  "\x08", "\x10\x01", "\x09"}));
  auto before = pl::readDictionary(orvessa::settings::kSettingsPath);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->keys(), (std::vector<std::string>{"isOrvessaActive", "n"}));
  EXPECT_TRUE(before->boolValue("isOrvessaActive"));

  ASSERT_EQ(orvessa::settings::modifySettings([](pl::Dictionary& d) { d.setBool("listItem:a", true); }),
            orvessa::settings::WriteResult::Written);
  auto after = pl::readDictionary(orvessa::settings::kSettingsPath);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->keys(), (std::vector<std::string>{"isOrvessaActive", "n", "listItem:a"}));
  EXPECT_TRUE(after->boolValue("isOrvessaActive"));
  EXPECT_EQ(after->intValue("n"), 1);
}

// A writer killed between making its temporary file and renaming it left the file for good. The
// next writer of the same file removes those a minute old; nothing else in the folder goes.
TEST_F(PlatformRegressionTest, WritersRemoveOnlyStaleTemporariesOfTheirFile) {
  const struct timespec twoMinutesAgo[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  auto plant = [&](const std::string& name, bool stale) {
    std::ofstream(preferences() / name) << "partial";
    if (stale) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (preferences() / name).c_str(), twoMinutesAgo, AT_SYMLINK_NOFOLLOW), 0);
    }
  };
  plant(".org.tallowgate.orvessa.plist.Ab12Cd", true);   // a killed writer's, a minute old
  plant(".org.tallowgate.orvessa.plist.Ef34Gh", false);  // perhaps a live writer's
  plant(".other.plist.Ij56Kl", true);                     // another file's
  plant(".org.tallowgate.orvessa.plist.long-suffix", true);
  fs::create_directory(preferences() / ".org.tallowgate.orvessa.plist.Mn78Op");
  fs::create_symlink(preferences() / "nowhere", preferences() / ".org.tallowgate.orvessa.plist.Qr90St");
  ::utimensat(AT_FDCWD, (preferences() / ".org.tallowgate.orvessa.plist.Qr90St").c_str(), twoMinutesAgo,
              AT_SYMLINK_NOFOLLOW);

  ASSERT_EQ(orvessa::settings::modifySettings([](pl::Dictionary& d) { d.setBool("k", true); }),
            orvessa::settings::WriteResult::Created);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(preferences())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"ByHost", "org.tallowgate.orvessa.plist", "org.tallowgate.orvessa.plist.lock",
                                          ".org.tallowgate.orvessa.plist.Ef34Gh",
                                          ".other.plist.Ij56Kl", ".org.tallowgate.orvessa.plist.long-suffix",
                                          ".org.tallowgate.orvessa.plist.Mn78Op", ".org.tallowgate.orvessa.plist.Qr90St"}));
}

// A folder on the way to the file replaced by a symbolic link carried the write into the folder
// it points to. Now the write fails and the other folder stays as it was.
TEST_F(PlatformRegressionTest, WritesNeverPassThroughALinkedFolder) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "x.plist") << "keep me";
  fs::remove_all(preferences() / "ByHost");
  fs::create_directory_symlink(elsewhere, preferences() / "ByHost");

  pl::Dictionary dict;
  dict.setBool("k", true);
  EXPECT_FALSE(pl::writeDictionary(dict, "/var/mobile/Library/Preferences/ByHost/x.plist"));
  EXPECT_FALSE(pl::writeDictionary(dict, "/var/mobile/Library/Preferences/ByHost/new.plist"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(elsewhere)) names.insert(entry.path().filename());
  EXPECT_EQ(names, std::set<std::string>{"x.plist"});
  EXPECT_EQ(readFile(elsewhere / "x.plist"), "keep me");
  // Reads still follow it, as the phone's do; and a real folder is written as before.
  EXPECT_TRUE(pl::writeDictionary(dict, "/var/mobile/Library/Preferences/org.tallowgate.orvessa.plist"));
}

}  // namespace
