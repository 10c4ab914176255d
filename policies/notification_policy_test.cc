// The bulletin paths, driven through the simulated home screen with the tweak loaded.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "host/plist.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/fixture.h"

namespace {

using sim::device::HomeScreen;
using testing_support::stampOf;
using testing_support::trueKeys;

// Identifier of the status-bar icon the tweak drives; the tests read its image ("Orvessa" or
// "Noti") and its visibility to see the indicator change.
constexpr const char* kIcon = "org.tallowgate.orvessa";

// Fixture for the bulletin paths: each test takes a mark from the recorder's event count right
// before acting, so eventsSince compares only the events that action caused, in order.
class NotificationPolicyTest : public testing_support::DeviceTest {
 protected:
  // Copies the recorded events from index mark to the end; mark must not exceed the current count,
  // which holds because every caller reads it from events().size() just before acting.
  std::vector<std::string> eventsSince(size_t mark) {
    const auto& all = home_->recorder().events();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }
  // Delivers the posted change notification to the tweak.
  void settle() { home_->runLoop(); }
};

// Counts whole-file replacements of one file (every atomic write renames over it). A write through
// the preference domain's any-host scope, whose store is the settings file, shows only this way.
class ReplacementCounter {
 public:
  // Watches the parent directory rather than the file, because each atomic write puts a new file
  // in place under the same name; only the file name is kept to match events. Replacements made
  // before construction are never seen, so tests build the counter after start().
  explicit ReplacementCounter(const std::filesystem::path& file)
      : name_(file.filename().string()), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Creations of the writers' temporary files are watched too: they keep the kernel from
    // merging two renames in a row into one event.
    inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CREATE);
  }
  ~ReplacementCounter() { close(fd_); }
  // Drains every pending event without blocking (the read fails once the queue is empty, ending
  // the loop) and adds matching renames to a total kept across calls. Each record is a header
  // followed by len bytes of padded name, so stepping by both reaches the next one; creations and
  // other names are read and skipped.
  int replacements() {
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // The name field is NUL-padded, so comparing it as a C string against the stored name
        // ignores the padding; events without a name (len zero) are never counted.
        if ((event->mask & IN_MOVED_TO) && event->len && name_ == event->name) ++count_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_;
  int count_ = 0;
};

// Every input of the bulletin paths once, answering which reached the host.
std::vector<bool> everyBulletinInput(HomeScreen& home, const std::string& section) {
  // The order of these inputs fixes the order of the events the pass-through test expects: lock
  // screen, banner, centre list, bulletin banner, then the centre-suppression question and the
  // root view's load.
  std::vector<bool> reached{home.lockScreenBulletin(section), home.banner(section), home.centreBulletin(section),
                            home.bulletinBanner(section)};
  // Negated so that true keeps meaning "reached the host": a lock screen that does not suppress
  // the centre lets it through. With nothing held back the result is five trues.
  reached.push_back(!home.lockScreenSuppressesCentre());
  home.openNotificationCentre();
  return reached;
}

// Runs twice: once with every option set but the mode key, once with the settings file deleted and
// the home relaunched so the tweak loads with no file at all. Neither run may ask for a sound,
// write either store, post a change or show the icon.
TEST_F(NotificationPolicyTest, QuietModeOffIsAPurePassThrough) {
  const std::vector<std::string> expected{"lockscreen.listed com.chat",        "banner.presented com.chat",
                                          "centre.listed com.chat",            "bulletin-banner.shown com.chat",
                                          "lockscreen.centre-allowed",         "SBBulletinRootViewController.loadView"};
  for (bool withFile : {true, false}) {
    SCOPED_TRACE(withFile ? "every option on but the mode" : "no settings file");
    auto& home = start({"hideLS", "playSound", "inNoti", "playSound2", "noNotiNC", "hideNC", "noIcon", "iconNoti",
                        "Silenced:com.chat"});
    // Relaunching makes the tweak load its settings again now that the file is gone.
    if (!withFile) {
      std::filesystem::remove(settingsPath());
      home.relaunch();
    }
    const testing_support::FileStamp before = stampOf(settingsPath());
    const uint64_t posts = changePosts();
    const size_t mark = home.recorder().events().size();

    EXPECT_EQ(everyBulletinInput(home, "com.chat"), std::vector<bool>(5, true));
    settle();

    EXPECT_EQ(eventsSince(mark), expected);  // no sound requested anywhere
    EXPECT_EQ(stampOf(settingsPath()), before);
    EXPECT_EQ(changePosts(), posts);
    EXPECT_FALSE(std::filesystem::exists(currentHostStorePath()));
    EXPECT_FALSE(sim::statusIcon(kIcon)->visible);
  }
}

// Each case below is prefixed with isOrvessaActive. A marker needs hideLS, a silenced section,
// noIcon and iconNoti together; the two cases with only one of the last two show either alone
// leaves no marker. A passing bulletin's sound is asked before it is listed, whatever
// lights-and-sirens says; a held-back one's only with playSound.
TEST_F(NotificationPolicyTest, LockScreenList) {
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    const char* section;
    std::vector<std::string> events;  // what the phone did
    bool marked;                      // marker, "Noti" and one change notification
    bool lightsAndSirens = true;      // the argument the host delivers the bulletin with
  };
  // The marker's file write and change post are recorded before the host's hold-back event, so
  // both happen inside the hooked call.
  const std::vector<std::string> markedEvents{"file.written settings", "posted change", "lockscreen.held-back com.chat"};
  const Case cases[] = {
      {"hideLS off: listed, sound asked first", {"Silenced:com.chat"}, "com.chat",
       {"sound.bulletin com.chat", "lockscreen.listed com.chat"}, false},
      {"not silenced: listed with its sound", {"hideLS", "noIcon", "iconNoti", "Silenced:com.chat"}, "com.news",
       {"sound.bulletin com.news", "lockscreen.listed com.news"}, false},
      {"not silenced, without lights and sirens: the sound is still asked",
       {"hideLS", "Silenced:com.chat"}, "com.news", {"sound.bulletin com.news", "lockscreen.listed com.news without lights-and-sirens"}, false, false},
      {"held back without sound", {"hideLS", "Silenced:com.chat"}, "com.chat", {"lockscreen.held-back com.chat"}, false},
      {"held back with its sound", {"hideLS", "playSound", "Silenced:com.chat"}, "com.chat",
       {"sound.bulletin com.chat", "lockscreen.held-back com.chat"}, false},
      {"held back with its sound, without lights and sirens", {"hideLS", "playSound", "Silenced:com.chat"}, "com.chat",
       {"sound.bulletin com.chat", "lockscreen.held-back com.chat"}, false, false},
      {"marker option without the indicator", {"hideLS", "iconNoti", "Silenced:com.chat"}, "com.chat",
       {"lockscreen.held-back com.chat"}, false},
      {"indicator without the marker option", {"hideLS", "noIcon", "Silenced:com.chat"}, "com.chat",
       {"lockscreen.held-back com.chat"}, false},
      {"marked", {"hideLS", "noIcon", "iconNoti", "Silenced:com.chat"}, "com.chat", markedEvents, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string_view> keys{"isOrvessaActive"};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    auto& home = start(keys);
    // Sets the lights-and-sirens argument the simulated host passes to the lock screen list.
    home.answers().lightsAndSirens = c.lightsAndSirens;
    const testing_support::FileStamp before = stampOf(settingsPath());
    const uint64_t posts = changePosts();
    const size_t mark = home.recorder().events().size();
    // Built after start() so the writes made while setting up the device are not counted.
    ReplacementCounter file(settingsPath());

    home.lockScreenBulletin(c.section);
    EXPECT_EQ(eventsSince(mark), c.events);
    EXPECT_EQ(file.replacements(), c.marked ? 1 : 0);  // the lock screen's marker is the file's alone
    EXPECT_EQ(changePosts(), posts + (c.marked ? 1 : 0));
    auto icon = sim::statusIcon(kIcon);
    // Any case that leaves no marker keeps the "Orvessa" image, since quiet mode is on from
    // launch.
    EXPECT_EQ(icon->image, c.marked ? "Noti" : "Orvessa");
    EXPECT_TRUE(icon->visible);  // quiet mode is on since launch
    if (c.marked) {
      // The marker key is "listItem:" followed by the section, so com.chat gives
      // listItem:com.chat; the keys come back in byte order, capitals first.
      EXPECT_EQ(trueKeysIn(settingsPath()),
                (std::vector<std::string>{"Silenced:com.chat", "hideLS", "iconNoti", "isOrvessaActive", "listItem:com.chat",
                                          "noIcon"}));
      EXPECT_FALSE(std::filesystem::exists(currentHostStorePath()));
    } else {
      EXPECT_EQ(stampOf(settingsPath()), before);
    }
  }
}

// Follows one held-back bulletin: the tweak's snapshot stays stale until settle() delivers its own
// post, then holds the marker; opening the centre clears it and restores the image, and the lock
// screen list never received the bulletin.
TEST_F(NotificationPolicyTest, TheRoadOfOneBulletin) {
  auto& home = start({"isOrvessaActive", "hideLS", "noIcon", "iconNoti", "Silenced:com.chat"});
  EXPECT_FALSE(home.lockScreenBulletin("com.chat"));
  // The tweak's own post reaches its settings load only after the host call returned.
  EXPECT_TRUE(tweakSnapshot().markerKeys.empty());
  settle();
  EXPECT_EQ(tweakSnapshot().markerKeys.items(), std::vector<std::string>{"listItem:com.chat"});
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Noti");

  home.openNotificationCentre();
  settle();
  EXPECT_TRUE(tweakSnapshot().markerKeys.empty());
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Orvessa");
  EXPECT_TRUE(home.phone().lockScreen.empty());
}

// The banner path marks through both the file and the any-host scope. Because that scope's store
// is the settings file, which already holds the key after the file write, its synchronise replaces
// nothing, and the replacement count stays at one.
TEST_F(NotificationPolicyTest, HeldBackBannerIsMarkedOnceInTheAnyHostScope) {
  for (bool sound : {true, false}) {
    SCOPED_TRACE(sound ? "playSound2 on" : "playSound2 off");
    std::vector<std::string_view> keys{"isOrvessaActive", "inNoti", "noIcon", "iconNoti", "Silenced:com.chat"};
    if (sound) keys.push_back("playSound2");
    auto& home = start(keys);
    const uint64_t posts = changePosts();
    const size_t mark = home.recorder().events().size();
    ReplacementCounter file(settingsPath());

    EXPECT_FALSE(home.banner("com.chat"));
    // The settings file's own write, then the marker through the any-host scope, whose store is
    // that file and already holds it, so the synchronise writes nothing; the current-host store is
    // not the banner's.
    std::vector<std::string> expected{"file.written settings", "prefs.set any-host listItem:com.chat true",
                                      "prefs.synchronize any-host", "posted change", "banner.held-back com.chat"};
    // The banner's sound, when asked, comes before the marker is written.
    if (sound) expected.insert(expected.begin(), "sound.banner com.chat");
    EXPECT_EQ(eventsSince(mark), expected);
    EXPECT_EQ(file.replacements(), 1);
    EXPECT_EQ(changePosts(), posts + 1);
    EXPECT_EQ(sim::statusIcon(kIcon)->image, "Noti");
    EXPECT_TRUE(sim::statusIcon(kIcon)->visible);
    auto keysAfter = trueKeysIn(settingsPath());
    EXPECT_NE(std::find(keysAfter.begin(), keysAfter.end(), "listItem:com.chat"), keysAfter.end());
    EXPECT_FALSE(std::filesystem::exists(currentHostStorePath()));
  }
}

// Sounds and markers belong only to held-back banners: here playSound2, noIcon and iconNoti are
// all set, yet a banner that passes produces a single presentation event and leaves the file as it
// was.
TEST_F(NotificationPolicyTest, BannersThatPass) {
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    const char* section;
  };
  const Case cases[] = {
      {"not silenced", {"isOrvessaActive", "inNoti", "playSound2", "noIcon", "iconNoti", "Silenced:com.chat"}, "com.news"},
      {"banner option off", {"isOrvessaActive", "playSound2", "noIcon", "iconNoti", "Silenced:com.chat"}, "com.chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& home = start(c.keys);
    const testing_support::FileStamp before = stampOf(settingsPath());
    const size_t mark = home.recorder().events().size();
    EXPECT_TRUE(home.banner(c.section));
    EXPECT_EQ(eventsSince(mark), std::vector<std::string>{std::string("banner.presented ") + c.section});  // no sound
    EXPECT_EQ(stampOf(settingsPath()), before);
  }
}

// Silenced identifiers match byte for byte: only the exact spelling from the file is held back,
// and any other letter case passes.
TEST_F(NotificationPolicyTest, IdentifiersDifferingInLetterCaseAreNotSilenced) {
  auto& home = start({"isOrvessaActive", "hideLS", "inNoti", "noNotiNC", "noIcon", "iconNoti", "Silenced:com.Example.Chat"});
  EXPECT_TRUE(home.lockScreenBulletin("com.example.chat"));
  EXPECT_TRUE(home.banner("com.example.chat"));
  EXPECT_TRUE(home.centreBulletin("com.example.chat"));
  EXPECT_TRUE(home.centreBulletin("COM.EXAMPLE.CHAT"));
  EXPECT_FALSE(home.centreBulletin("com.Example.Chat"));  // the exact identifier is
}

// A missing section and an empty one differ: the missing one passes every path, while the empty
// one matches "Silenced:" and is held back and marked as "listItem:".
TEST_F(NotificationPolicyTest, ABulletinWithoutASectionIsNeverSilenced) {
  // "Silenced:" alone silences the empty identifier, which a missing identifier is not.
  auto& home = start({"isOrvessaActive", "hideLS", "inNoti", "noNotiNC", "noIcon", "iconNoti", "Silenced:"});
  EXPECT_TRUE(home.lockScreenBulletin(std::nullopt));
  EXPECT_TRUE(home.banner(std::nullopt));
  EXPECT_TRUE(home.centreBulletin(std::nullopt));
  // "(no section)" is how the simulated lock screen lists a bulletin that has none.
  EXPECT_EQ(home.phone().lockScreen, std::vector<std::string>{"(no section)"});
  EXPECT_FALSE(home.banner(""));
  EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"Silenced:", "hideLS", "iconNoti", "inNoti",
                                                                   "isOrvessaActive", "listItem:", "noIcon", "noNotiNC"}));
}

// The centre list holds back without any side effect, even with playSound, noIcon and iconNoti
// set; only the unsilenced bulletin is listed.
TEST_F(NotificationPolicyTest, NotificationCentreList) {
  auto& home = start({"isOrvessaActive", "noNotiNC", "playSound", "noIcon", "iconNoti", "Silenced:com.chat"});
  const testing_support::FileStamp before = stampOf(settingsPath());
  const uint64_t posts = changePosts();
  const size_t mark = home.recorder().events().size();
  EXPECT_FALSE(home.centreBulletin("com.chat"));
  EXPECT_TRUE(home.centreBulletin("com.news"));
  // Held back silently: no sound, no marker, no indicator change, no notification.
  EXPECT_EQ(eventsSince(mark), (std::vector<std::string>{"centre.held-back com.chat", "centre.listed com.news"}));
  EXPECT_EQ(home.phone().notificationCentre, std::vector<std::string>{"com.news"});
  EXPECT_EQ(stampOf(settingsPath()), before);
  EXPECT_EQ(changePosts(), posts);
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Orvessa");
}

// The answer is forced true only when the mode and hideNC are both on; in every other case,
// including hideNC without the mode, the host's own answer is returned unchanged.
TEST_F(NotificationPolicyTest, LockScreenSuppressesTheCentreOnlyInQuietModeWithItsOption) {
  struct Case {
    std::vector<std::string_view> keys;
    bool hostAnswer;  // what the lock screen itself answers
    bool suppresses;
  };
  const Case cases[] = {
      {{"isOrvessaActive", "hideNC"}, false, true},
      {{"isOrvessaActive"}, false, false},
      {{"isOrvessaActive"}, true, true},  // the host's own answer, called through
      {{"hideNC"}, true, true},
      {{"hideNC"}, false, false},
  };
  for (const Case& c : cases) {
    auto& home = start(c.keys);
    home.answers().suppressesCentre = c.hostAnswer;
    EXPECT_EQ(home.lockScreenSuppressesCentre(), c.suppresses);
  }
}

class MarkerClearingTest : public NotificationPolicyTest {
 protected:
  // Replaces the current-host store with an XML property list of the given entries, truncating any
  // earlier content.
  void writeCurrentHostStore(const std::string& entries) {
    std::ofstream out(currentHostStorePath(), std::ios::binary | std::ios::trunc);
    out << testing_support::xmlPlist(entries);
  }
};

// The file holds a true marker, a false marker and a non-boolean key; the current-host store holds
// one of the file's markers plus listItem:com.z, which the file does not list. Every listItem key
// leaves the file whatever its value, while the current-host scope loses only the keys the file
// listed, so listItem:com.z stays. The root view loads before any clearing.
TEST_F(MarkerClearingTest, RootViewClearsEveryMarkerFromTheFileAndTheCurrentHostScope) {
  freshDevice();
  writeSettings(trueKeys({"isOrvessaActive", "noIcon", "hideLS", "iconNoti", "Silenced:com.chat", "listItem:com.a"}) +
                "<key>listItem:com.b</key><false/><key>positionType</key><integer>0</integer>");
  writeCurrentHostStore(trueKeys({"listItem:com.a", "listItem:com.z", "inCallDetectEnabled"}));
  auto& home = boot();
  home.lockScreenBulletin("com.chat");  // one more marker, and "Noti"
  ASSERT_EQ(sim::statusIcon(kIcon)->image, "Noti");
  const uint64_t posts = changePosts();
  const size_t mark = home.recorder().events().size();

  home.openNotificationCentre();
  // The root view loads first; then the file, then each marker it listed leaves the current-host
  // scope (the store is written only for the one it holds), then one post.
  EXPECT_EQ(eventsSince(mark),
            (std::vector<std::string>{"SBBulletinRootViewController.loadView", "file.written settings",
                                      "prefs.set current-host listItem:com.a nil", "prefs.synchronize current-host",
                                      "file.written current-host", "prefs.set current-host listItem:com.b nil",
                                      "prefs.synchronize current-host", "prefs.set current-host listItem:com.chat nil",
                                      "prefs.synchronize current-host", "posted change"}));
  auto settings = host::plist::readDictionary(orvessa::settings::kSettingsPath);
  ASSERT_TRUE(settings);
  // The non-marker keys, positionType included, survive in their original order.
  EXPECT_EQ(settings->keys(), (std::vector<std::string>{"isOrvessaActive", "noIcon", "hideLS", "iconNoti",
                                                        "Silenced:com.chat", "positionType"}));
  // Only the markers the file listed are removed from the current-host scope.
  EXPECT_EQ(trueKeysIn(currentHostStorePath()), (std::vector<std::string>{"inCallDetectEnabled", "listItem:com.z"}));
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Orvessa");
  EXPECT_TRUE(sim::statusIcon(kIcon)->visible);
  EXPECT_EQ(changePosts(), posts + 1);
}

// With no marker present the file still gets a new inode and a change is still posted.
TEST_F(MarkerClearingTest, WithoutMarkersTheFileIsRewrittenUnchanged) {
  freshDevice();
  writeSettings(trueKeys({"isOrvessaActive", "noIcon"}));
  auto& home = boot();
  const testing_support::FileStamp before = stampOf(settingsPath());
  const uint64_t posts = changePosts();
  home.openNotificationCentre();
  const testing_support::FileStamp after = stampOf(settingsPath());
  EXPECT_NE(after.inode, before.inode);  // rewritten
  EXPECT_EQ(trueKeysIn(settingsPath()), (std::vector<std::string>{"isOrvessaActive", "noIcon"}));
  EXPECT_EQ(changePosts(), posts + 1);
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Orvessa");
}

// Covers quiet mode without the indicator option, then the indicator option without quiet mode: in
// both the root view loads exactly once and neither store changes, nor is anything posted.
TEST_F(MarkerClearingTest, OnlyCallsThroughWithoutQuietModeOrTheIndicator) {
  for (const std::vector<std::string_view>& keys : {std::vector<std::string_view>{"noIcon", "listItem:com.a"},
                                                    std::vector<std::string_view>{"isOrvessaActive", "listItem:com.a"}}) {
    auto& home = start(keys);
    writeCurrentHostStore(trueKeys({"listItem:com.a"}));
    const testing_support::FileStamp file = stampOf(settingsPath());
    const testing_support::FileStamp store = stampOf(currentHostStorePath());
    const uint64_t posts = changePosts();
    home.openNotificationCentre();
    EXPECT_EQ(home.recorder().count("SBBulletinRootViewController.loadView"), 1u);
    EXPECT_EQ(stampOf(settingsPath()), file);
    EXPECT_EQ(stampOf(currentHostStorePath()), store);
    EXPECT_EQ(changePosts(), posts);
  }
}

// After a marker is set, the file is removed or replaced by a truncated document; clearing must
// leave it exactly as found, yet still reset the image and post once.
TEST_F(MarkerClearingTest, AMissingOrUnreadableFileIsLeftAsItIs) {
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "unreadable");
    auto& home = start({"isOrvessaActive", "noIcon", "hideLS", "iconNoti", "Silenced:com.chat"});
    home.lockScreenBulletin("com.chat");
    if (missing)
      std::filesystem::remove(settingsPath());
    else
      writeSettingsBytes("<plist><dict><key>listItem:com.chat</key>");
    const testing_support::FileStamp before = stampOf(settingsPath());
    const uint64_t posts = changePosts();
    home.openNotificationCentre();
    EXPECT_EQ(stampOf(settingsPath()), before);
    EXPECT_EQ(sim::statusIcon(kIcon)->image, "Orvessa");
    EXPECT_EQ(changePosts(), posts + 1);
  }
}

// A missing file is created holding only the marker, while a damaged one is left untouched; in
// both cases the banner stays held back.
TEST_F(NotificationPolicyTest, MarkingWithAMissingOrUnreadableFile) {
  auto& home = start({"isOrvessaActive", "inNoti", "noIcon", "iconNoti", "Silenced:com.chat"});
  std::filesystem::remove(settingsPath());
  EXPECT_FALSE(home.banner("com.chat"));
  // A writer that finds no file creates one holding only its own key.
  EXPECT_EQ(trueKeysIn(settingsPath()), std::vector<std::string>{"listItem:com.chat"});

  writeSettingsBytes("bplist00 damaged");
  const uint64_t posts = changePosts();
  EXPECT_FALSE(home.banner("com.chat"));
  // Kept byte for byte for whoever can recover it: neither the write nor the preference domain
  // touched it. The notification still follows.
  EXPECT_EQ(readFile(settingsPath()), "bplist00 damaged");
  EXPECT_EQ(changePosts(), posts + 1);
}

// A binary property list of keys set true, written by hand: its one-byte-per-character strings
// carry any bytes, as a file made elsewhere may, where libplist's writer would re-encode them.
std::string binaryPlistOfTrueKeys(const std::vector<std::string>& keys) {
  // Objects are numbered in the order their offsets are pushed: the dictionary is 0, the keys 1 to
  // count, and the shared value count+1. With three keys the dictionary starts at byte 8, its key
  // references are 1, 2, 3 and its value references 4, 4, 4.
  std::string out = "bplist00";
  std::vector<size_t> offsets;
  const size_t count = keys.size();  // below 15: the dictionary's count fits its marker
  offsets.push_back(out.size());
  out += static_cast<char>(0xD0 | count);
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(1 + i);      // key references
  for (size_t i = 0; i < count; ++i) out += static_cast<char>(1 + count);  // all values: true
  for (const std::string& key : keys) {
    offsets.push_back(out.size());
    out += static_cast<char>(0x5F);  // ASCII string, length follows as a one-byte integer
    out += static_cast<char>(0x10);
    // The length is a single byte, so each key must be shorter than 256 bytes.
    out += static_cast<char>(key.size());
    out += key;
  }
  offsets.push_back(out.size());
  out += static_cast<char>(0x09);
  const size_t table = out.size();
  // Each offset is written as two big-endian bytes, matching the offset size given below, so the
  // whole document must stay under 65536 bytes.
  for (size_t offset : offsets) {
    out += static_cast<char>(offset >> 8);
    out += static_cast<char>(offset & 0xFF);
  }
  auto bigEndian64 = [&](uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  };
  // The trailer: six padding bytes, the two sizes, then three 64-bit big-endian values: the object
  // count, the top object's index (0, the dictionary) and where the offset table starts.
  out += std::string(6, '\0');
  out += static_cast<char>(2);  // offset size
  out += static_cast<char>(1);  // reference size
  bigEndian64(offsets.size());
  bigEndian64(0);
  bigEndian64(table);
  return out;
}

// Both identifiers are silenced through a file written by hand so their bytes survive. Each
// bulletin is held back and the image turns to "Noti", but no marker is written anywhere; the file
// stays readable and the snapshot keeps both silenced entries.
TEST_F(NotificationPolicyTest, AHostileIdentifierIsHeldBackButNeverMarked) {
  const std::string control = "com.bad\x01id";
  const std::string notUtf8 = "com.\xff\xfe";
  freshDevice();
  writeSettingsBytes(binaryPlistOfTrueKeys(
      {"isOrvessaActive", "hideLS", "inNoti", "noIcon", "iconNoti", "Silenced:" + control, "Silenced:" + notUtf8}));
  auto& home = boot();
  ASSERT_TRUE(tweakSnapshot().silencedApps.contains(control));
  ASSERT_TRUE(tweakSnapshot().silencedApps.contains(notUtf8));
  const testing_support::FileStamp before = stampOf(settingsPath());

  EXPECT_FALSE(home.lockScreenBulletin(control));
  EXPECT_FALSE(home.banner(notUtf8));
  EXPECT_FALSE(home.banner(control));
  settle();

  EXPECT_EQ(stampOf(settingsPath()), before);
  EXPECT_FALSE(std::filesystem::exists(currentHostStorePath()));
  EXPECT_TRUE(host::plist::readDictionary(orvessa::settings::kSettingsPath));
  EXPECT_TRUE(tweakSnapshot().markerKeys.empty());
  EXPECT_TRUE(tweakSnapshot().silencedApps.contains(notUtf8));  // the file still reads
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Noti");           // something was held back

  // The file another process left meanwhile, readable or missing, is not written at all.
  writeSettings(trueKeys({"noIcon"}));
  const testing_support::FileStamp readable = stampOf(settingsPath());
  EXPECT_FALSE(home.banner(control));
  EXPECT_FALSE(home.lockScreenBulletin(notUtf8));
  EXPECT_EQ(stampOf(settingsPath()), readable);
  std::filesystem::remove(settingsPath());
  EXPECT_FALSE(home.banner(notUtf8));
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

// Each reason is tried on three system versions: 8.4 takes the hook with a reply, 8.1.2 the one
// without, and 8.1.3 neither, so there the banners always pass.
TEST_F(NotificationPolicyTest, BulletinBannersInInAppModeAndDuringPlayback) {
  struct Reason {
    const char* name;
    std::vector<std::string_view> keys;
    bool holds;
  };
  const Reason reasons[] = {
      {"in-app mode", {"isOrvessaInAppActive", "enableInApp", "inNotiInApp"}, true},
      {"playback", {"isVideoDetectEnabled"}, true},
      {"in-app mode without its notification option", {"isOrvessaInAppActive", "enableInApp", "inCallInApp"}, false},
      {"in-app option without in-app mode", {"enableInApp", "inNotiInApp"}, false},
  };
  // 8.4 has the method with a reply, 8.1.2 the one without; 8.1.3 has neither replaced.
  for (const char* version : {"8.4", "8.1.2", "8.1.3"}) {
    for (const Reason& reason : reasons) {
      SCOPED_TRACE(std::string(version) + ", " + reason.name);
      std::vector<std::string_view> keys(reason.keys);
      // Quiet mode off: the silenced-app paths stay out of it.
      keys.insert(keys.end(), {"hideLS", "noNotiNC", "Silenced:com.chat"});
      auto& home = start(keys, {.systemVersion = version});
      const bool held = reason.holds && std::string(version) != "8.1.3";
      EXPECT_EQ(home.bulletinBanner("com.news"), !held);
      // A bulletin without a section is held back just the same, since the in-app and playback
      // check never looks at the section.
      EXPECT_EQ(home.bulletinBanner(std::nullopt), !held);
      EXPECT_TRUE(home.lockScreenBulletin("com.chat"));
      EXPECT_TRUE(home.centreBulletin("com.chat"));
      EXPECT_EQ(home.recorder().count("sound."), 0u);
    }
  }
}

// Playback holds every bulletin banner, silenced or not, even with quiet mode on; the banner
// controller's own path follows only quiet mode, so an unsilenced banner there still passes.
TEST_F(NotificationPolicyTest, PlaybackHoldsBulletinBannersWhateverQuietModeSays) {
  auto& home = start({"isOrvessaActive", "isVideoDetectEnabled", "inNoti", "Silenced:com.chat"});
  EXPECT_FALSE(home.bulletinBanner("com.news"));
  EXPECT_FALSE(home.bulletinBanner("com.chat"));
  EXPECT_TRUE(home.banner("com.news"));  // the banner controller's own path is quiet mode's
}

}  // namespace
