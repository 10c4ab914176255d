// Who can reach the device: notifications only from processes of the same user, no write carried
// through a symbolic link onto another file, and no identifier that picks the file written.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/notify.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "policies/markers.h"
#include "settings/settings_file.h"
#include "sim/platform/internal.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
namespace pl = host::plist;
using host::prefs::HostScope;
using orvessa::settings::kDomain;
using testing_support::trueKeys;
using testing_support::xmlPlist;

const std::string kQuietEntries =
    trueKeys({"isOrvessaActive", "hideLS", "inNoti", "noIcon", "iconNoti", "Silenced:com.a"});

int runs;
void countRun() { ++runs; }

fs::perms permissionsOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

class SecurityTest : public testing_support::DeviceTest {
 protected:
  // Runs `body` in a child process attached to the device; its exit status.
  template <typename Body>
  int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      sim::attachProcess(root_, "Other");
      _exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
};

TEST_F(SecurityTest, NotificationFoldersArePrivateToTheUser) {
  makeDevice();
  sim::attachProcess(root_, "SpringBoard");
  host::notify::addObserver("name", countRun);
  host::notify::post("name");
  const fs::path notify = root_ / ".sim/notify";
  for (const fs::path& folder : {root_ / ".sim", notify, notify / "names", notify / "procs"}) {
    EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all) << folder;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
  }
  const fs::perms ownerReadWrite = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(permissionsOf(notify / "names/6e616d65"), ownerReadWrite);  // the counter of "name"
  size_t sockets = 0;
  for (const auto& entry : fs::directory_iterator(notify / "procs")) {
    EXPECT_EQ(permissionsOf(entry.path()), ownerReadWrite) << entry.path();
    ++sockets;
  }
  EXPECT_EQ(sockets, 1u);
}

TEST_F(SecurityTest, AnotherUsersPostNeverReachesTheObserver) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a child as another user needs root";
  makeDevice();
  // Everything up to the device's own platform folder is open to others: only .sim keeps them out.
  for (fs::path p = root_; p != p.root_path() && p != fs::temp_directory_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  sim::attachProcess(root_, "SpringBoard");
  runs = 0;
  host::notify::addObserver("name", countRun);

  const int other = inChild([] {
    // Attached as the owner (the configuration is private), then the process becomes nobody.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
    host::notify::post("name");
    // The transport itself is shut to it as well.
    return ::open((sim::deviceRoot() / ".sim/notify/names/6e616d65").c_str(), O_RDWR) < 0 ? 0 : 4;
  });
  ASSERT_EQ(other, 0);
  EXPECT_EQ(sim::internal::deliverNotifications(), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(sim::postCount("name"), 0u);

  // The same post from a process of the same user arrives.
  ASSERT_EQ(inChild([] {
              host::notify::post("name");
              return 0;
            }),
            0);
  EXPECT_EQ(sim::internal::deliverNotifications(), 1);
  EXPECT_EQ(runs, 1);
}

// Links planted where the writers write: each writer must replace the link itself or fail, and
// never change the file or folder it points to.
TEST_F(SecurityTest, NoWriteFollowsAPlantedLink) {
  struct Plant {
    const char* name;
    const char* linkAt;  // inside Library/Preferences
    bool folder;         // the link stands for a folder holding the victim
  } plants[] = {
      {"the settings file", "org.tallowgate.orvessa.plist", false},
      {"the current-host store", "ByHost/org.tallowgate.orvessa.00000000-0000-0000-0000-000000000000.plist", false},
      {"the ByHost folder", "ByHost", true},
      {"the Preferences folder", "", true},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    freshDevice();
    const fs::path preferences = root_ / "var/mobile/Library/Preferences";
    const fs::path victims = folder_.path() / "victims";
    fs::remove_all(victims);
    fs::create_directories(victims / "ByHost");
    // The victim folder looks like a preferences folder, with settings that make the writers run.
    std::ofstream(victims / "org.tallowgate.orvessa.plist") << xmlPlist(kQuietEntries);
    std::ofstream(victims / "ByHost/org.tallowgate.orvessa.00000000-0000-0000-0000-000000000000.plist")
        << xmlPlist(trueKeys({"listItem:com.a"}));
    writeSettings(kQuietEntries);
    const fs::path linkAt = plant.linkAt[0] ? preferences / plant.linkAt : preferences;
    fs::remove_all(linkAt);
    if (!plant.folder)
      fs::create_symlink(victims / plant.linkAt, linkAt);
    else
      fs::create_directory_symlink(plant.linkAt[0] ? victims / "ByHost" : victims, linkAt);
    auto snapshot = [&] {
      std::map<std::string, std::string> files;
      for (const auto& entry : fs::recursive_directory_iterator(victims))
        files[entry.path().lexically_relative(victims).string()] = entry.is_regular_file() ? readFile(entry.path()) : "/";
      return files;
    };
    const auto before = snapshot();

    auto& home = boot();
    home.lockScreenBulletin("com.a");  // a marker in the file
    home.banner("com.a");              // a marker in the file and the any-host scope
    home.openNotificationCentre();     // the markers cleared in the file and the current-host scope
    host::prefs::setValue("prompt", true, kDomain, HostScope::CurrentHost);
    host::prefs::synchronize(kDomain, HostScope::CurrentHost);
    host::prefs::setAppValue("prompt", true, kDomain);
    host::prefs::appSynchronize(kDomain);
    home.runLoop();
    // The settings pane's tool, as a process of its own.
    const std::string tool = std::string(ORVESSA_PREFS_TOOL) + " --device '" + root_.string() +
                             "' set isOrvessaActive false >/dev/null 2>&1";
    (void)std::system(tool.c_str());

    EXPECT_EQ(snapshot(), before);
    if (!plant.folder) {
      EXPECT_FALSE(fs::is_symlink(linkAt));  // the link itself was replaced
    }
  }
}

// Whatever the identifier, the writers write the settings file and the current-host store and
// nothing else; notification names stay inside the notification folder.
TEST_F(SecurityTest, NoIdentifierChangesWhichFileIsWritten) {
  makeDevice();
  writeSettings(kQuietEntries);
  sim::attachProcess(root_, "SpringBoard");
  auto listing = [&] {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      const std::string relative = entry.path().lexically_relative(folder_.path()).string();
      if (!relative.starts_with("device/.sim/notify")) files.insert(relative);
    }
    return files;
  };
  std::set<std::string> expected = listing();
  expected.insert("device/var/mobile/Library/Preferences/ByHost/org.tallowgate.orvessa."
                  "00000000-0000-0000-0000-000000000000.plist");

  const std::vector<std::string> identifiers = {"../x", "../../../../../../../tmp/orvessa-escape", "/tmp/orvessa-escape", "a/b", "..", ".",
                               "%@%n", "~", "$(touch orvessa-escape)", "ByHost/../../x", std::string(300, '/')};
  for (const std::string& id : identifiers) {
    SCOPED_TRACE(id);
    orvessa::policies::markHeldBack(id, orvessa::policies::MarkerStores::FileAndPreferences);
    host::prefs::setValue(id, true, kDomain, HostScope::CurrentHost);
    host::prefs::synchronize(kDomain, HostScope::CurrentHost);
    orvessa::settings::modifySettings([&](pl::Dictionary& d) { d.setBool(std::string(orvessa::settings::kInAppPrefix) + id, true); });
    host::notify::post(id);
    EXPECT_TRUE(pl::readDictionary(orvessa::settings::kSettingsPath)->boolValue(orvessa::settings::markerKey(id)));
  }
  orvessa::policies::clearMarkers();
  EXPECT_EQ(listing(), expected);
  EXPECT_FALSE(fs::exists("/tmp/orvessa-escape"));
  for (const auto& entry : fs::recursive_directory_iterator(root_ / ".sim/notify")) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
  }
}

}  // namespace
