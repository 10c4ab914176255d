// The switch: state queries, applying states, the plug-in's own item, and the change reaching the
// home screen's tweak from a process of its own.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "host/switchpanel.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/switch_fixture.h"

namespace {

using sim::device::SwitchPanel;
using switch_testing::IconCalls;
using switch_testing::kIcon;
using Entries = std::map<std::string, std::string>;
using testing_support::stampOf;

class VeskSwitchTest : public switch_testing::SwitchTest {};

// currentState reads the file on every query and updates the mirror only when the key is there; a
// missing, unreadable or keyless file leaves the last value seen.
TEST_F(VeskSwitchTest, StateFollowsTheFileAndFallsBackToTheLastModeSeen) {
  makeDevice();
  SwitchPanel& panel = startPanel();
  // No file and no earlier query: the mirror's initial false answers.
  EXPECT_EQ(panel.state(), 0) << "no file, nothing seen yet";

  writeSettings("<key>isOrvessaActive</key><true/>");
  EXPECT_EQ(panel.state(), 1);
  writeSettings("<key>noIcon</key><true/>");
  EXPECT_EQ(panel.state(), 1) << "without the key the last mode seen answers";
  writeSettingsBytes("<plist><dict><key>isOrvessaActive</key>");
  EXPECT_EQ(panel.state(), 1) << "an unreadable file: the last mode seen";
  writeSettings("<key>isOrvessaActive</key><false/>");
  EXPECT_EQ(panel.state(), 0);
  writeSettings("<key>isOrvessaActive</key><true/>");
  std::filesystem::remove(settingsPath());
  // The true written just before was never queried, so the mirror still holds the false from the
  // last query.
  EXPECT_EQ(panel.state(), 0) << "the removed file's last answer was off";
  EXPECT_FALSE(std::filesystem::exists(settingsPath())) << "a query never writes";

  EXPECT_EQ(panel.title(), "Orvessa");
  // title ignores the switch identifier, so any identifier gets the same text.
  EXPECT_EQ(host::switchpanel::titleForSwitchIdentifier.send(panel.dataSource(), "any.other.switch"), "Orvessa");
}

struct ApplyCase {
  std::string name;
  std::string entries;
  int32_t state;
  std::string written;  // the mode in the file afterwards; "(unchanged)": the file was not written
  uint64_t posts;
  uint64_t vibrations;
  std::vector<std::string> iconCalls;
};

// posts is 2 for states 1 and 0, one announcement before the write and one after. Every other
// state announces once and leaves the file untouched.
TEST_F(VeskSwitchTest, ApplyingAStateWritesAnnouncesVibratesAndShowsByTheOptions) {
  const std::string options = "<key>noIcon</key><true/><key>vibrateEnabled</key><true/>";
  const std::vector<ApplyCase> cases = {
      {"on: vibration before the icon",
       options + "<key>isOrvessaActive</key><false/>",
       1,
       "true",
       2,
       1,
       {"image Orvessa (vibrations 1, posts 0)", "visible 1 (vibrations 1, posts 0)"}},
      {"on again when already on",
       options + "<key>isOrvessaActive</key><true/>",
       1,
       "true",
       2,
       1,
       {"image Orvessa (vibrations 1, posts 0)", "visible 1 (vibrations 1, posts 0)"}},
      {"off: icon hidden first, vibration last",
       options + "<key>isOrvessaActive</key><true/>",
       0,
       "false",
       2,
       1,
       {"image Orvessa (vibrations 0, posts 0)", "visible 0 (vibrations 0, posts 0)"}},
      {"on without the icon option", "<key>vibrateEnabled</key><true/>", 1, "true", 2, 1, {}},
      {"off without either option", "<key>isOrvessaActive</key><true/>", 0, "false", 2, 0, {}},
      {"indeterminate changes no mode", options + "<key>isOrvessaActive</key><true/>", -1, "(unchanged)", 1, 0, {}},
      {"any other state is indeterminate too", options + "<key>isOrvessaActive</key><false/>", 7, "(unchanged)", 1, 0, {}},
  };
  // The icon calls record the order of steps. On vibrates before indicator::show and before any
  // post. Off hides the item before its first post and vibrates last.
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshDevice();
    // hideLS is not among the keys applyState reads, so its survival shows that the write changes
    // only the mode.
    writeSettings(c.entries + "<key>hideLS</key><true/>");
    SwitchPanel& panel = startPanel();
    IconCalls icon;
    const testing_support::FileStamp before = stampOf(settingsPath());
    const std::optional<Entries> entriesBefore = fileEntries();

    panel.apply(c.state);

    EXPECT_EQ(changePosts(), c.posts);
    EXPECT_EQ(vibrations(), c.vibrations);
    EXPECT_EQ(icon.calls(), c.iconCalls);
    if (c.written == "(unchanged)") {
      EXPECT_EQ(stampOf(settingsPath()), before);
      continue;
    }
    Entries expected = *entriesBefore;
    expected["isOrvessaActive"] = c.written;  // and every other key as it was
    EXPECT_EQ(fileEntries(), expected);
  }
}

// applyState reads the options first and rereads the file inside modifySettings just before
// writing, so a writer in between keeps its changes, apart from the mode.
TEST_F(VeskSwitchTest, AWriteInBetweenSurvivesExceptForTheMode) {
  writeSettings(
      "<key>noIcon</key><true/><key>isOrvessaActive</key><false/><key>listItem:com.a</key><true/>"
      "<key>listItem:com.b</key><true/>");
  SwitchPanel& panel = startPanel();
  IconCalls icon;
  bool done = false;
  // Another process writes while the switch is busy with the icon, after the switch first read.
  icon.during = [&] {
    if (done) return;
    done = true;
    auto other = host::plist::readDictionary(kSettings);
    ASSERT_TRUE(other);
    other->setBool("hideLS", true);
    other->setBool("isOrvessaActive", false);
    other->remove("listItem:com.a");
    ASSERT_TRUE(host::plist::writeDictionary(*other, kSettings));
  };
  panel.apply(1);
  ASSERT_TRUE(done);
  // The other writer's off is overwritten by the true that applyState set; hideLS stays, and
  // listItem:com.a stays removed.
  EXPECT_EQ(fileEntries(), (Entries{{"noIcon", "true"},
                                    {"isOrvessaActive", "true"},
                                    {"listItem:com.b", "true"},
                                    {"hideLS", "true"}}))
      << "the other writer's new key stays and the marker it removed does not come back";
}

// An absent file is created holding only the mode, with the usual two announcements.
TEST_F(VeskSwitchTest, MissingFileIsCreatedWithTheModeAndAnUnreadableOneLeftAlone) {
  makeDevice();
  SwitchPanel& panel = startPanel();
  panel.apply(1);
  EXPECT_EQ(fileEntries(), (Entries{{"isOrvessaActive", "true"}}));
  EXPECT_EQ(changePosts(), 2u);

  writeSettingsBytes("<plist><dict><key>noIcon</key><true/><key>hideLS");
  const testing_support::FileStamp unreadable = stampOf(settingsPath());
  // An unreadable file keeps its stamp, yet two announcements still go out. The cache still takes
  // the mode, so state answers 0 from it.
  panel.apply(0);
  EXPECT_EQ(stampOf(settingsPath()), unreadable);
  EXPECT_EQ(changePosts(), 4u) << "announced twice all the same";
  EXPECT_EQ(panel.state(), 0) << "the plug-in still knows what it was told";
  panel.apply(-1);
  EXPECT_EQ(stampOf(settingsPath()), unreadable);
}

struct AlignmentCase {
  std::string name;
  std::vector<std::string> positionTypes;  // applied one after the other; "" leaves the key out
  std::optional<int> alignment;            // of the newest item; nothing: no item at all
  int items = 0;
};

// refreshItem asks the indicator for an item on every apply. A positionType of 2 makes none, so
// the item held before stays; an absent key keeps the mirror's earlier value.
TEST_F(VeskSwitchTest, EachApplyMakesAnItemByTheAlignmentRule) {
  const std::vector<AlignmentCase> cases = {
      {"absent", {""}, 2, 1},
      {"0: right", {"0"}, 2, 1},
      {"1: left", {"1"}, 1, 1},
      {"2: no item", {"2"}, std::nullopt, 0},
      {"2 after 1: the earlier item is used", {"1", "2"}, 1, 1},
      {"absent after 1: the mirror keeps 1", {"1", ""}, 1, 2},
      {"0 after 1: a second item, right", {"1", "0"}, 2, 2},
  };
  for (const AlignmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshDevice();
    SwitchPanel& panel = startPanel();
    // For the case 1 then absent, the second file has no positionType, so refreshInteger keeps 1
    // and the second apply makes a second left item: items is 2, alignment 1.
    for (const std::string& position : c.positionTypes) {
      std::string entries = "<key>noIcon</key><true/>";
      if (!position.empty()) entries += "<key>positionType</key><integer>" + position + "</integer>";
      writeSettings(entries);
      panel.apply(1);
    }
    std::optional<sim::StatusIcon> icon = sim::statusIcon(kIcon);
    if (!c.alignment) {
      EXPECT_FALSE(icon);
      continue;
    }
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->alignment, *c.alignment);
    // items counts every item made for the icon, including replaced ones that stay alive.
    EXPECT_EQ(icon->items, c.items);
    EXPECT_TRUE(icon->visible);
    EXPECT_EQ(icon->image, "Orvessa");
  }
}

// The tweak and the plug-in each export orvessaItemBar, and dlsym on each handle finds a distinct
// variable, so the plug-in's refresh never writes the tweak's item.
TEST_F(VeskSwitchTest, EachDeliverableKeepsItsOwnItemVariable) {
  writeSettings("<key>positionType</key><integer>1</integer><key>noIcon</key><true/>");
  sim::device::HomeScreen& home = boot();
  SwitchPanel panel;
  ASSERT_TRUE(panel.load()) << panel.lastError();

  auto* tweakItem = static_cast<host::statusbar::Item**>(dlsym(home.tweakHandle(), "orvessaItemBar"));
  auto* switchItem = static_cast<host::statusbar::Item**>(dlsym(panel.handle(), "orvessaItemBar"));
  ASSERT_NE(tweakItem, nullptr);
  ASSERT_NE(switchItem, nullptr);
  EXPECT_NE(tweakItem, switchItem);
  host::statusbar::Item* tweakOwn = *tweakItem;
  ASSERT_NE(tweakOwn, nullptr) << "made at launch";
  EXPECT_EQ(*switchItem, nullptr) << "the plug-in has made none yet";

  panel.apply(1);
  EXPECT_EQ(*tweakItem, tweakOwn) << "the plug-in's refresh leaves the tweak's variable alone";
  ASSERT_NE(*switchItem, nullptr);
  EXPECT_NE(*switchItem, tweakOwn);
  EXPECT_EQ(sim::statusIcon(kIcon)->items, 2) << "two items, one icon";

  home.runLoop();
  EXPECT_EQ(*tweakItem, tweakOwn);
}

// The switch runs in a forked child attached as the panel process, so only the file and the change
// announcement connect it to the home screen's tweak.
TEST_F(VeskSwitchTest, TheChangeReachesTheTweakFromAProcessOfItsOwn) {
  writeSettings("<key>isOrvessaActive</key><false/><key>Silenced:com.chat</key><true/>");
  sim::device::HomeScreen& home = boot();
  ASSERT_FALSE(tweakSnapshot().isOrvessaActive);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sim::attachProcess(root_, "FlipswitchPanel");
    SwitchPanel panel;
    if (!panel.load()) _exit(1);
    panel.apply(1);
    _exit(0);
  }
  // The home screen serves its run loop while the switch works: the early announcement may
  // arrive before the file says on, and the later one must still bring it.
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) home.runLoop();
  // The child exits 1 when the plug-in fails to load and 0 after applying, so a failure in the
  // child shows here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  home.runLoop();
  // The tweak sees on after its final run of the loop. The Silenced: key, which applyState's write
  // leaves alone, is still read.
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_TRUE(tweakSnapshot().silencedApps.contains("com.chat"));
  EXPECT_EQ(changePosts(), 2u);
}

// nm -D --defined-only lists the library's dynamic exports. Absolute symbols, type A, are skipped,
// and exactly one name, the item variable, must remain.
TEST(SwitchDeliverable, ExportsOnlyItsItemVariable) {
  // The class reaches the panel through the runtime; the only name the linker sees is the item.
  std::string command = "nm -D --defined-only " + testing_support::quoted(ORVESSA_SWITCH_PATH);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    std::string name = text.substr(text.find_last_of(' ') + 1);
    name.erase(name.find_last_not_of('\n') + 1);
    // Index 17 is the type letter after a 16-digit address and a space; shorter lines get '?' and
    // count as exported.
    char type = text.size() > 17 ? text[17] : '?';
    if (type != 'A') exported.push_back(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(exported, std::vector<std::string>{"orvessaItemBar"});
}

}  // namespace
