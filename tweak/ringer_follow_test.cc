// Quiet mode following the ringer switch, driven through the simulated home screen.
#include <gtest/gtest.h>

#include "host/plist.h"
#include "host/statusbar.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/fixture.h"

namespace {

using sim::device::HomeScreen;
using testing_support::stampOf;
using testing_support::trueKeys;

constexpr const char* kIcon = "org.tallowgate.orvessa";

class RingerFollowTest : public testing_support::DeviceTest {
 protected:
  // The icon as another holder of the same identifier left it, so that a change by the tweak shows.
  void iconShows(const char* image, bool visible) {
    auto* other = host::statusbar::createItem(host::statusbar::itemClass(), kIcon, host::statusbar::kRight);
    host::statusbar::setImageName(other, image);
    host::statusbar::setVisible(other, visible);
  }
};

TEST_F(RingerFollowTest, WithTheOptionOffOnlyTheRingerMoves) {
  auto& home = start({"isOrvessaActive", "noIcon"});
  iconShows("Noti", true);
  const testing_support::FileStamp file = stampOf(settingsPath());
  const uint64_t posts = changePosts();
  home.ringer(false);
  EXPECT_EQ(home.recorder().count("ringer.unmuted"), 1u);
  EXPECT_FALSE(home.phone().ringerMuted);
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_EQ(stampOf(settingsPath()), file);
  EXPECT_EQ(changePosts(), posts);
  EXPECT_EQ(sim::statusIcon(kIcon)->image, "Noti");
  EXPECT_TRUE(sim::statusIcon(kIcon)->visible);
}

TEST_F(RingerFollowTest, QuietModeFollowsTheSwitch) {
  struct Case {
    bool muted;
    bool noIcon;
  };
  for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.muted ? "muted" : "unmuted") + (c.noIcon ? ", indicator on" : ", indicator off"));
    std::vector<std::string_view> keys{"ringerMuted", "Silenced:com.chat"};
    if (c.noIcon) keys.push_back("noIcon");
    if (!c.muted) keys.push_back("isOrvessaActive");
    auto& home = start(keys);
    iconShows("Noti", !c.muted);  // the opposite of where the switch takes it
    const uint64_t posts = changePosts();

    const size_t mark = home.recorder().events().size();
    home.ringer(c.muted);
    // The host's own change first, then the tweak's write and post.
    EXPECT_EQ(std::vector<std::string>(home.recorder().events().begin() + static_cast<std::ptrdiff_t>(mark),
                                       home.recorder().events().end()),
              (std::vector<std::string>{c.muted ? "ringer.muted" : "ringer.unmuted", "file.written settings", "posted change"}));
    EXPECT_EQ(tweakSnapshot().isOrvessaActive, c.muted);  // at once, before the notification returns
    EXPECT_EQ(changePosts(), posts + 1);
    auto file = host::plist::readDictionary(orvessa::settings::kSettingsPath);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->contains("isOrvessaActive"));
    EXPECT_EQ(file->boolValue("isOrvessaActive"), c.muted);
    EXPECT_TRUE(file->boolValue("Silenced:com.chat"));  // the rest of the file as it was
    auto icon = sim::statusIcon(kIcon);
    // With the indicator option the image goes back to "Orvessa" either way; without it the icon
    // stays as it was.
    EXPECT_EQ(icon->image, c.noIcon ? "Orvessa" : "Noti");
    EXPECT_EQ(icon->visible, c.noIcon ? c.muted : !c.muted);

    home.runLoop();
    EXPECT_EQ(tweakSnapshot().isOrvessaActive, c.muted);
  }
}

TEST_F(RingerFollowTest, EveryCallWritesAndPosts) {
  auto& home = start({"ringerMuted"});
  const uint64_t posts = changePosts();
  home.ringer(true);
  const testing_support::FileStamp first = stampOf(settingsPath());
  home.ringer(true);
  EXPECT_NE(stampOf(settingsPath()).inode, first.inode);  // written again, though nothing changed
  EXPECT_EQ(changePosts(), posts + 2);
}

TEST_F(RingerFollowTest, AMissingFileIsCreatedAnUnreadableOneKept) {
  auto& home = start({"ringerMuted", "noIcon"});
  std::filesystem::remove(settingsPath());
  home.ringer(true);
  EXPECT_EQ(trueKeysIn(settingsPath()), std::vector<std::string>{"isOrvessaActive"});
  home.runLoop();
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_FALSE(tweakSnapshot().ringerMuted);  // the file now holds only the mode

  auto& again = start({"ringerMuted", "noIcon"});
  writeSettingsBytes("<plist><dict>");
  const uint64_t posts = changePosts();
  again.ringer(true);
  EXPECT_EQ(readFile(settingsPath()), "<plist><dict>");
  // Everything but the write still happens.
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_TRUE(sim::statusIcon(kIcon)->visible);
  EXPECT_EQ(changePosts(), posts + 1);
}

}  // namespace
