// Who can reach the device: notifications only from processes of the same user, no write carried
// through a symbolic link onto another file, no identifier that picks the file written, and no
// device whose own state (.sim) is another user's, open to others, linked elsewhere or malformed.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/notify.h"
#include "host/plist.h"
#include "host/preferences.h"
#include "host/sound.h"
#include "host/statusbar.h"
#include "policies/markers.h"
#include "settings/settings_file.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/services/device_clock.h"
#include "sim/platform/services/sounds_played.h"
#include "sim/platform/services/status_bar_view.h"
#include "tests/child_process.h"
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

constexpr uid_t kNobody = 65534;

// Makes the folders from `path` up to the temporary folder enterable by others, as a shared machine's
// folders are: then only the device's own checks keep another user out.
void openPathToOthers(const fs::path& path) {
  for (fs::path p = path; p != p.root_path() && p != fs::temp_directory_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
}

bool becomeNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

using ChildRun = testing_support::ForkedRun;
using testing_support::runForked;

// The settings pane's tool on the device, as this user or (root only) as nobody.
ChildRun runPrefsTool(const fs::path& root, std::vector<std::string> args, bool asNobody = false) {
  return runForked([&] {
    if (asNobody && !becomeNobody()) return 125;
    std::vector<std::string> all = {"orvessa-prefs", "--device", root.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ORVESSA_PREFS_TOOL, argv.data());
    return 126;
  });
}

// Attaches to the device in a child, so that a crash shows as one: exit 0 and the exception's text
// when attaching was refused, 1 when it attached.
ChildRun attachInChild(const fs::path& root) {
  return runForked([&] {
    try {
      sim::attachProcess(root, "Probe");
    } catch (const std::exception& error) {
      std::fputs(error.what(), stdout);
      std::fflush(stdout);
      return 0;
    }
    return 1;
  });
}

// A binary property list of `depth` arrays, each holding the next: libplist's binary reader walks
// it by recursion, one stack frame a level.
std::string nestedBinaryArrays(uint32_t depth) {
  auto bigEndian = [](std::string& out, uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < depth; ++i) {
    offsets.push_back(out.size());
    out += '\xa1';  // an array of one reference
    bigEndian(out, i + 1, 4);
  }
  offsets.push_back(out.size());
  out += '\x09';  // true
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) bigEndian(out, offset, 4);
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x04';  // reference size
  bigEndian(out, offsets.size(), 8);
  bigEndian(out, 0, 8);  // the top object
  bigEndian(out, table, 8);
  return out;
}

// Everything below `folder` as it stands: each entry's type, permissions and, for files, bytes.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  auto describe = [](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::string("absent");
    char mode[16];
    std::snprintf(mode, sizeof mode, "%06o ", static_cast<unsigned>(info.st_mode));
    std::string text = mode;
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  };
  tree["."] = describe(folder);
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator(); ++it)
    tree[it->path().lexically_relative(folder).string()] = describe(it->path());
  return tree;
}

class SecurityTest : public testing_support::DeviceTest {
 protected:
  // A fresh device that a process has used: its notification folders, a counter and the
  // generation counter exist.
  void usedDevice() {
    freshDevice();
    sim::attachProcess(root_, "SpringBoard");
    host::notify::addObserver("name", countRun);
    host::notify::post("name");
    sim::endProcess();
  }
  // A folder outside the device holding one sentinel file (mode 0644), for links to point into.
  fs::path freshElsewhere() {
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "sentinel") << "keep me";
    fs::permissions(elsewhere / "sentinel", static_cast<fs::perms>(0644));
    return elsewhere;
  }
  // What attaching says, and what the settings pane's tool says, about the device; both must
  // refuse it with `expected` (the tool exits 1).
  void expectRefused(const std::string& expected) {
    const ChildRun attach = attachInChild(root_);
    EXPECT_TRUE(attach.exited) << "attaching crashed";
    EXPECT_EQ(attach.status, 0) << "attached";
    EXPECT_EQ(attach.output, expected);
    const ChildRun tool = runPrefsTool(root_, {"respring"});
    EXPECT_TRUE(tool.exited) << "the tool crashed";
    EXPECT_EQ(tool.status, 1);
    EXPECT_EQ(tool.output, "orvessa-prefs: " + expected + "\n");
  }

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
    const std::string tool = testing_support::quoted(ORVESSA_PREFS_TOOL) + " --device " + testing_support::quoted(root_) +
                             " set isOrvessaActive false >/dev/null 2>&1";
    (void)std::system(tool.c_str());

    EXPECT_EQ(snapshot(), before);
    if (!plant.folder) {
      EXPECT_FALSE(fs::is_symlink(linkAt));  // the link itself was replaced
    }
  }
}

// The device's own state must be closed to other users: a folder others may enter or write, or a
// configuration others may write, is refused by name.
TEST_F(SecurityTest, PlatformStateOpenToOthersIsRefused) {
  const struct {
    const char* relative;  // "" for the device folder itself
    fs::perms mode;
    const char* problem;
  } cases[] = {
      {"", fs::perms::all, " is writable by other users (mode 0777)"},
      {".sim", static_cast<fs::perms>(0755), " is open to other users (mode 0755, not 0700)"},
      {".sim/notify", static_cast<fs::perms>(0711), " is open to other users (mode 0711, not 0700)"},
      {".sim/notify/names", fs::perms::all, " is open to other users (mode 0777, not 0700)"},
      {".sim/notify/procs", static_cast<fs::perms>(0730), " is open to other users (mode 0730, not 0700)"},
      {".sim/device.plist", static_cast<fs::perms>(0666), " is writable by other users (mode 0666)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    usedDevice();
    const fs::path target = c.relative[0] ? root_ / c.relative : root_;
    fs::permissions(target, c.mode);
    expectRefused("refusing device " + root_.string() + ": " + target.string() + c.problem);
  }
  // The sticky bit does not make it the user's: others could still add a `var` of theirs.
  usedDevice();
  fs::permissions(root_, fs::perms::all | fs::perms::sticky_bit);
  expectRefused("refusing device " + root_.string() + ": " + root_.string() + " is writable by other users (mode 1777)");
}

// The device's own state belonging to another user (who could then post into it or pick the
// files it writes) is refused, each part by name.
TEST_F(SecurityTest, PlatformStateOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const char* relative : {"", ".sim", ".sim/device.plist", ".sim/notify", ".sim/notify/names", ".sim/notify/procs"}) {
    SCOPED_TRACE(relative);
    usedDevice();
    const fs::path target = relative[0] ? root_ / relative : root_;
    ASSERT_EQ(::lchown(target.c_str(), kNobody, kNobody), 0);
    expectRefused("refusing device " + root_.string() + ": " + target.string() +
                  " belongs to uid 65534, not to you (uid 0)");
  }
}

// Another user makes the device folder first, open to all, with notification folders of their own,
// hoping the victim's home screen takes their posts (a respring relaunched it). Neither making the
// device there nor attaching to it succeeds.
TEST_F(SecurityTest, DeviceFolderMadeByAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a child as another user needs root";
  root_ = folder_.path() / "device";
  fs::permissions(folder_.path(), fs::perms::all | fs::perms::sticky_bit);  // a shared folder, as /tmp
  const ChildRun planted = runForked([&] {
    if (!becomeNobody()) return 3;
    ::umask(0);
    for (const char* folder : {"", "/.sim", "/.sim/notify", "/.sim/notify/names", "/.sim/notify/procs"})
      if (::mkdir((root_.string() + folder).c_str(), 0777) != 0) return 4;
    return 0;
  });
  ASSERT_EQ(planted.status, 0) << planted.output;

  const std::string expected =
      "refusing device " + root_.string() + ": " + root_.string() + " belongs to uid 65534, not to you (uid 0)";
  try {
    sim::createDevice(root_, {});
    ADD_FAILURE() << "made the device in another user's folder";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), expected);
  }
  EXPECT_FALSE(fs::exists(root_ / ".sim/device.plist"));
  // Even with a configuration of the victim's own in it.
  std::ofstream(root_ / ".sim/device.plist") << xmlPlist("");
  fs::permissions(root_ / ".sim/device.plist", static_cast<fs::perms>(0600));
  const ChildRun attach = attachInChild(root_);
  EXPECT_EQ(attach.status, 0);
  EXPECT_EQ(attach.output, expected);
}

// Links planted in the platform folder, each pointing at a working copy of what was there: no tool
// uses them, and nothing at the other end is written, chmodded or removed.
TEST_F(SecurityTest, LinkedPlatformStateIsRefusedAndNothingOutsideChanges) {
  const struct {
    const char* relative;
    bool folder;
  } cases[] = {
      {".sim", true},
      {".sim/device.plist", false},
      {".sim/notify", true},
      {".sim/notify/procs", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    usedDevice();
    const fs::path elsewhere = freshElsewhere();
    const fs::path linkAt = root_ / c.relative;
    const fs::path target = elsewhere / linkAt.filename();
    fs::rename(linkAt, target);
    if (c.folder) {
      fs::permissions(target, static_cast<fs::perms>(0750));  // a chmod through the link would show
      std::ofstream(target / "sentinel") << "keep me too";
      // A socket that nobody listens on: a poster would take it for a dead process's and remove it.
      const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = (target / "1-0000000000000000.sock").string();
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    } else {
      // Another configuration, so that a rewrite through the link would show.
      std::ofstream(target) << xmlPlist("<key>systemVersion</key><string>9.3</string>");
      fs::permissions(target, static_cast<fs::perms>(0640));
    }
    fs::create_symlink(target, linkAt);
    const auto before = treeOf(elsewhere);

    expectRefused("refusing device " + root_.string() + ": " + linkAt.string() + " is a symbolic link");
    EXPECT_EQ(runPrefsTool(root_, {"set", "isOrvessaActive", "true"}).status, 1);
    // Making the device again replaces a linked configuration and refuses a linked folder.
    if (c.folder) {
      EXPECT_THROW(sim::createDevice(root_, {}), std::runtime_error);
      EXPECT_TRUE(fs::is_symlink(linkAt));
    } else {
      sim::createDevice(root_, {});
      EXPECT_FALSE(fs::is_symlink(linkAt));
      EXPECT_EQ(attachInChild(root_).status, 1);
    }
    EXPECT_EQ(treeOf(elsewhere), before);
  }
}

// The status bar and the sound service keep their state in .sim as well. Links planted there point
// at copies outside the device; the services run in two processes and neither write nor read
// through them: the link stays, nothing outside changes, and what it pointed at is not shown. With
// nothing planted they work and keep their folder private, closing one an older version left open.
TEST_F(SecurityTest, StatusBarAndSoundsNeverLeaveTheDevice) {
  namespace sb = host::statusbar;
  const std::string identifier = "org.example";
  const std::string stateName = "6f72672e6578616d706c65";  // the identifier in hex
  const std::string outsideIcon = "image Outside\nvisible 1\nitem 1/Other/1 2\n";
  enum Plant { kNothing, kOpenFolder, kSymlink, kHardLink };
  const struct {
    const char* name;
    Plant plant;
    std::string at;  // below .sim
    int items;       // the icon's items as shown while both processes run; 0: no icon
    uint64_t sounds;  // vibrations counted
  } cases[] = {
      {"nothing planted", kNothing, "", 2, 2},
      {"a folder an older version left open", kOpenFolder, "statusbar", 2, 2},
      {"a link at the status bar's folder", kSymlink, "statusbar", 0, 2},
      {"a link at an icon's state file", kSymlink, "statusbar/" + stateName, 0, 2},
      {"a link at the sound log", kSymlink, "sounds.log", 2, 0},
      {"a hard link at the sound log", kHardLink, "sounds.log", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usedDevice();
    const fs::path elsewhere = freshElsewhere();
    const fs::path statusFolder = root_ / ".sim/statusbar";
    const fs::path at = root_ / ".sim" / c.at;
    const fs::path target = elsewhere / at.filename();
    const bool folder = c.at == "statusbar";
    if (c.plant == kOpenFolder) {
      fs::create_directory(at);
      fs::permissions(at, static_cast<fs::perms>(0755));
    } else if (c.plant != kNothing) {
      if (folder) {
        fs::create_directory(target);
        fs::permissions(target, static_cast<fs::perms>(0750));  // a chmod through the link would show
        std::ofstream(target / stateName) << outsideIcon;
      } else {
        if (c.at.starts_with("statusbar/")) {
          fs::create_directory(statusFolder);
          fs::permissions(statusFolder, fs::perms::owner_all);
        }
        // Bytes that a read through the link would show: an icon, a vibration.
        std::ofstream(target) << (c.at == "sounds.log" ? "Other 4095\n" : outsideIcon);
        fs::permissions(target, static_cast<fs::perms>(0644));
      }
      if (c.plant == kHardLink)
        fs::create_hard_link(target, at);
      else if (folder)
        fs::create_directory_symlink(target, at);
      else
        fs::create_symlink(target, at);
    }
    const auto before = treeOf(elsewhere);

    sim::attachProcess(root_, "SpringBoard");
    auto drive = [&](int alignment) {
      sb::Item* item = sb::createItem(sb::itemClass(), identifier, alignment);
      sb::setImageName(item, "Orvessa");
      sb::setVisible(item, true);
      host::sound::playSystemSound(host::sound::kVibrate);
    };
    drive(sb::kRight);
    ASSERT_EQ(inChild([&] {
                drive(sb::kLeft);
                return 0;
              }),
              0);
    const std::optional<sim::StatusIcon> icon = sim::statusIcon(identifier);
    const uint64_t sounds = sim::soundCount(host::sound::kVibrate);
    sim::endProcess();  // this process's item ends: the icon's state is written again

    EXPECT_EQ(treeOf(elsewhere), before);
    EXPECT_EQ(icon ? icon->items : 0, c.items);
    if (icon) {
      EXPECT_EQ(icon->image, "Orvessa");
    }
    EXPECT_EQ(sounds, c.sounds);
    switch (c.plant) {
      case kNothing:
      case kOpenFolder:
        EXPECT_EQ(permissionsOf(statusFolder), fs::perms::owner_all);
        EXPECT_EQ(permissionsOf(statusFolder / stateName), fs::perms::owner_read | fs::perms::owner_write);
        break;
      case kSymlink:
        EXPECT_TRUE(fs::is_symlink(at));  // left as it was, neither replaced nor followed
        break;
      case kHardLink:
        EXPECT_EQ(fs::hard_link_count(at), 2u);
        break;
    }
  }
}

// The configuration is read behind the settings file's guards and its values are checked: a
// nesting that overflowed libplist's stack (the binary form crashed every tool), or a value of the
// wrong type, refuses the device with the file and the reason instead of crashing or running with
// a host identifier that names another folder.
TEST_F(SecurityTest, MalformedConfigurationIsRefusedWithoutACrash) {
  std::string nested = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < 100000; ++i) nested += "<array>";
  for (int i = 0; i < 100000; ++i) nested += "</array>";
  nested += "</plist>\n";
  std::string deepDictionaries;
  for (int i = 0; i < 100000; ++i) deepDictionaries += "<dict><key>a</key>";
  deepDictionaries += "<true/>";
  for (int i = 0; i < 100000; ++i) deepDictionaries += "</dict>";
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;  // empty: any reason
  } cases[] = {
      {"100,000 nested arrays", nested, ""},
      {"100,000 nested arrays, binary", nestedBinaryArrays(100000), ""},
      {"100,000 nested dictionaries", xmlPlist("<key>deep</key>" + deepDictionaries), ""},
      {"not a dictionary", "<plist version=\"1.0\"><array/></plist>", "not a dictionary"},
      {"a number for the system version", xmlPlist("<key>systemVersion</key><integer>8</integer>"),
       "systemVersion is not a string"},
      {"a host identifier naming another folder", xmlPlist("<key>hostId</key><string>../../escape</string>"),
       "hostId is not a plain name"},
      {"a text for a flag", xmlPlist("<key>hasActivator</key><string>yes</string>"), "hasActivator is not a boolean"},
      // Beyond the years 1970 to 9999 quiet hours never fire and the clock reads nonsense.
      {"a clock starting past 9999", xmlPlist("<key>clockStart</key><integer>148434069750180</integer>"),
       "clockStart 148434069750180 is out of range: a device's clock starts in the years 1970 to 9999 "
       "(-50400 to 253402343999 seconds from 1970 UTC)"},
      {"a clock starting a second late", xmlPlist("<key>clockStart</key><integer>253402344000</integer>"),
       "clockStart 253402344000 is out of range: a device's clock starts in the years 1970 to 9999 "
       "(-50400 to 253402343999 seconds from 1970 UTC)"},
      {"a clock starting a second early", xmlPlist("<key>clockStart</key><integer>-50401</integer>"),
       "clockStart -50401 is out of range: a device's clock starts in the years 1970 to 9999 "
       "(-50400 to 253402343999 seconds from 1970 UTC)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usedDevice();
    const fs::path config = root_ / ".sim/device.plist";
    std::ofstream(config, std::ios::binary | std::ios::trunc) << c.bytes;
    const std::string prefix = "unreadable device configuration " + config.string() + ": ";
    const ChildRun attach = attachInChild(root_);
    ASSERT_TRUE(attach.exited) << "attaching crashed";
    EXPECT_EQ(attach.status, 0) << "attached";
    EXPECT_TRUE(attach.output.starts_with(prefix)) << attach.output;
    if (c.reason[0]) {
      EXPECT_EQ(attach.output, prefix + c.reason);
    }
    const ChildRun tool = runPrefsTool(root_, {"respring"});
    ASSERT_TRUE(tool.exited) << "the tool crashed";
    EXPECT_EQ(tool.status, 1);
    EXPECT_EQ(tool.output, "orvessa-prefs: " + attach.output + "\n");
  }
}

// A clock start at either end of its range is taken, and shown as a date; an instant far beyond
// any device's clock is shown as the nearest the calendar holds, never as nonsense.
TEST_F(SecurityTest, AClockStartAtEitherEndOfItsRangeIsTakenAndShown) {
  const struct {
    const char* start;
    const char* shown;  // in UTC
  } cases[] = {{"-50400", "Wed 1969-12-31 10:00 UTC"}, {"253402343999", "Sat 10000-01-01 11:59 UTC"}};
  for (const auto& c : cases) {
    usedDevice();
    std::ofstream(root_ / ".sim/device.plist", std::ios::trunc) << xmlPlist(std::string("<key>clockStart</key><integer>") + c.start + "</integer>");
    const ChildRun shown = runForked([&] {
      sim::attachProcess(root_, "Probe");
      std::fputs(sim::localDateText(sim::wallClockNow(), "UTC").c_str(), stdout);
      std::fflush(stdout);
      return 0;
    });
    EXPECT_EQ(shown.output, c.shown) << c.start;
  }
  for (const double far : {1e20, -1e20, 1.48e14})
    EXPECT_TRUE(std::regex_match(sim::localClockText(far, "UTC"), std::regex("[0-9]{1,2}:[0-9]{2}"))) << far;
}

// When the device cannot be opened the tools say why, with the path: a missing device is not a
// permission problem, and a permission problem is not a missing device.
TEST_F(SecurityTest, AttachFailureNamesTheCause) {
  usedDevice();
  // As root the permission problem is another user's; otherwise the user's own, with .sim shut.
  const bool root = ::geteuid() == 0;
  if (root)
    openPathToOthers(root_);
  else
    fs::permissions(root_ / ".sim", fs::perms::none);
  ChildRun tool = runPrefsTool(root_, {"respring"}, root);
  if (!root) fs::permissions(root_ / ".sim", fs::perms::owner_all);
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.output,
            "orvessa-prefs: cannot open device " + root_.string() + ": " + (root_ / ".sim").string() + ": permission denied\n");

  fs::remove_all(root_ / ".sim");
  tool = runPrefsTool(root_, {"list"});
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.output, "orvessa-prefs: no simulated device at " + root_.string() + " (no .sim/device.plist)\n");

  tool = runPrefsTool(root_ / "absent", {"list"});
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.output, "orvessa-prefs: no simulated device at " + (root_ / "absent").string() + " (no such folder)\n");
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
  // The writers' locks, beside the two files they write.
  expected.insert("device/var/mobile/Library/Preferences/ByHost/org.tallowgate.orvessa."
                  "00000000-0000-0000-0000-000000000000.plist.lock");
  expected.insert("device/var/mobile/Library/Preferences/org.tallowgate.orvessa.plist.lock");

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
