// What the tools share with other users of the machine: the devices folder and what is kept in it
// (named devices, the temporary devices' shell history), the device folders erase and delete
// remove, the files the user names for output, and the text of messages and reports.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/language/vocabulary.h"
#include "tests/child_process.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fileBytes;
using testing_support::contains;

constexpr uid_t kNobody = 65534;

const std::string kSimTool = ORVESSA_SIM_TOOL;
const std::string kPrefsTool = ORVESSA_PREFS_TOOL;
const std::string kSwitchTool = (fs::path(ORVESSA_SIM_TOOL).parent_path() / "orvessa-switch").string();



void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool becomeNobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

using ToolResult = testing_support::ForkedRun;
using testing_support::runForked;

// A tool run with `devices` as $ORVESSA_DEVICES and no $ORVESSA_DEVICE.
ToolResult tool(const std::string& path, std::vector<std::string> args, const fs::path& devices, const std::string& input = "") {
  return runForked(
      [&] {
        ::setenv("ORVESSA_DEVICES", devices.c_str(), 1);
        ::unsetenv("ORVESSA_DEVICE");
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        return 127;
      },
      input);
}

// The first character of `text` that XML 1.0 does not allow (as U+XXXX), or nothing.
std::optional<std::string> forbiddenInXml(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length && at + i < text.size(); ++i) code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
      return std::string(name);
    }
    at += length;
  }
  return std::nullopt;
}

class SharedStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Others may enter the test's folders, as a shared machine's, so only the tools' own checks
    // keep another user out.
    fs::permissions(folder_.path(), static_cast<fs::perms>(0755));
  }
  // A device folder at `path`, made by the tool.
  void makeDevice(const fs::path& path) {
    const ToolResult made = tool(kSimTool, {"device", "create", path.string()}, devices_);
    ASSERT_EQ(made.status, 0) << made.output;
  }
  testing_support::TempFolder folder_;
  fs::path devices_ = folder_.path() / "devices";
};

// --- The devices folder and named devices -----------------------------------------------------

// A name in the devices folder is used only when the folder is the user's and closed to others'
// writes, and the entry is a folder of the user's own: a link another user put there (pointing at a
// private folder of the victim's) is never made a device, written or erased.
TEST_F(SharedStateTest, NamedDeviceIsUsedOnlyInTheUsersOwnFolderAndNeverThroughALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const fs::path victim = folder_.path() / "private";
  struct Case {
    const char* name;
    fs::perms devicesMode;
    bool nobodyOwnsFolder;
    std::string entry;  // "link": a link to the private folder; "folder": nobody's folder
    bool entryRefused;  // the entry is refused, not the devices folder
    std::string refusal;
  };
  const Case cases[] = {
      {"shared sticky folder", static_cast<fs::perms>(01777), false, "link", false, "it is writable by other users (mode 1777; chmod go-w it)"},
      {"group-writable folder", static_cast<fs::perms>(0770), false, "", false, "it is writable by other users (mode 0770; chmod go-w it)"},
      {"another user's folder", static_cast<fs::perms>(0755), true, "", false, "it belongs to uid 65534, not to you (uid 0)"},
      {"a link in the user's folder", static_cast<fs::perms>(0700), false, "link", true, "it is a symbolic link (a named device is a folder of its own)"},
      {"another user's entry", static_cast<fs::perms>(0700), false, "folder", true, "it belongs to uid 65534, not to you (uid 0)"},
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {kSimTool, {"device", "create", "phone"}},
      {kPrefsTool, {"--device", "phone", "set", "hideLS", "true"}},
      {kSwitchTool, {"--device", "phone", "on"}},
      {kSimTool, {"device", "erase", "phone"}},
      {kSimTool, {"device", "delete", "phone"}},
      {kSimTool, {"--device", "phone", "shell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(devices_);
    fs::remove_all(victim);
    writeFile(victim / "keep.txt", "the victim's");
    fs::create_directory(victim / ".sim");
    fs::permissions(victim, static_cast<fs::perms>(0700));
    fs::create_directory(devices_);
    fs::permissions(devices_, c.devicesMode);
    if (c.nobodyOwnsFolder) {
      ASSERT_EQ(::chown(devices_.c_str(), kNobody, kNobody), 0);
    }
    if (c.entry == "link") {
      // Planted by another user where they can write; by the victim's own hand otherwise.
      const bool shared = (c.devicesMode & fs::perms::others_write) != fs::perms::none;
      const ToolResult planted = runForked([&] {
        if (shared && !becomeNobody()) return 3;
        return ::symlink(victim.c_str(), (devices_ / "phone").c_str()) == 0 ? 0 : 4;
      });
      ASSERT_EQ(planted.status, 0) << planted.output;
    } else if (c.entry == "folder") {
      fs::create_directory(devices_ / "phone");
      ASSERT_EQ(::chown((devices_ / "phone").c_str(), kNobody, kNobody), 0);
    }
    const std::string refused = c.entryRefused ? "refusing device " + (devices_ / "phone").string() + ": " + c.refusal
                                               : "refusing the devices folder " + devices_.string() + ": " + c.refusal;
    for (const auto& [path, args] : commands) {
      SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
      const ToolResult run = tool(path, args, devices_);
      EXPECT_NE(run.status, 0) << run.output;
      EXPECT_TRUE(contains(run.output, refused)) << run.output;
    }
    // The private folder is as it was: nothing made, written or removed in it.
    std::vector<std::string> entries;
    for (const fs::directory_entry& item : fs::directory_iterator(victim)) entries.push_back(item.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{".sim", "keep.txt"}));
    EXPECT_TRUE(fs::is_empty(victim / ".sim"));
    EXPECT_EQ(fileBytes(victim / "keep.txt"), "the victim's");
  }
}

// The devices folder a tool makes is closed to others from the start.
TEST_F(SharedStateTest, DevicesFolderIsMadePrivate) {
  const mode_t mask = ::umask(0);
  const ToolResult made = tool(kSimTool, {"device", "create", "phone"}, devices_);
  ::umask(mask);
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(fs::status(devices_).permissions() & fs::perms::all, static_cast<fs::perms>(0700));
  EXPECT_EQ(fs::status(devices_ / "phone").permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
}

// --- Device folders -------------------------------------------------------------------------------

// A device folder that others may add entries to (sticky or not) is refused: they could put a `var`
// of theirs where one is missing, and the phone's files would go there.
TEST_F(SharedStateTest, DeviceFolderWritableByGroupOrOthersIsRefused) {
  const fs::path phone = folder_.path() / "phone";
  makeDevice(phone);
  for (const int mode : {0770, 0757, 01777, 01770, 0722}) {
    SCOPED_TRACE(mode);
    fs::permissions(phone, static_cast<fs::perms>(mode));
    const ToolResult run = tool(kPrefsTool, {"--device", phone.string(), "list"}, devices_);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "refusing device " + phone.string() + ": " + phone.string() +
                                         " is writable by other users (mode " + octal + ")"))
        << run.output;
  }
  fs::permissions(phone, static_cast<fs::perms>(0755));
  EXPECT_EQ(tool(kPrefsTool, {"--device", phone.string(), "post"}, devices_).status, 0);
}

// Making a device (and the settings pane's bundle in it) never follows a link on the way to its
// folders: the link's target stays empty. A link on the way to the bundle's file is refused by
// name; one on the way to the phone's preference folders is left (its writers refuse it later).
TEST_F(SharedStateTest, MakingADeviceNeverFollowsALinkOnTheWay) {
  const fs::path elsewhere = folder_.path() / "elsewhere";
  const struct {
    const char* linked;
    bool refused;
  } cases[] = {{"Library", true}, {"Library/PreferenceBundles", true}, {"Library/PreferenceBundles/Orvessa.bundle", true},
               {"var/mobile", false}, {"var/mobile/Library/Preferences", false}};
  for (const auto& [linked, refused] : cases) {
    SCOPED_TRACE(linked);
    const fs::path phone = folder_.path() / "phone";
    fs::remove_all(phone);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories((phone / linked).parent_path());
    fs::create_directory_symlink(elsewhere, phone / linked);
    const ToolResult run = tool(kSimTool, {"device", "create", phone.string()}, devices_);
    EXPECT_EQ(run.status, refused ? 1 : 0) << run.output;
    if (refused) {
      EXPECT_TRUE(contains(run.output, (phone / linked).string() + " is a symbolic link; nothing is made through it")) << run.output;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(phone / linked));
  }
}

// erase and delete remove only a device folder of the user's, and inside it remove links as
// links: what a link names is never touched.
TEST_F(SharedStateTest, EraseAndDeleteRemoveOnlyTheDeviceItself) {
  const fs::path phone = folder_.path() / "phone";
  const fs::path outside = folder_.path() / "outside";
  struct Case {
    const char* name;
    std::string target;  // what the command is given
    std::string refusal;  // empty: done
    bool needsRoot = false;
  };
  const fs::path link = folder_.path() / "phone-link";
  const fs::path plain = folder_.path() / "plain";
  const Case cases[] = {
      {"a link to the device", link.string(), link.string() + " is a symbolic link, not a device folder"},
      {"a folder that is no device", plain.string(), plain.string() + " is not a simulated device (no .sim/device.plist)"},
      {"another user's device", phone.string(), phone.string() + " belongs to uid 65534, not to you", true},
      {"the device, with links inside", phone.string(), ""},
  };
  for (const char* command : {"erase", "delete"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      if (c.needsRoot && ::geteuid() != 0) continue;  // giving a folder to another user needs root
      fs::remove_all(phone);
      fs::remove_all(outside);
      fs::remove_all(link);
      fs::remove_all(plain);
      makeDevice(phone);
      writeFile(outside / "keep.txt", "kept");
      writeFile(plain / "keep.txt", "kept");
      fs::create_directory_symlink(outside, phone / "var/mobile/outside");
      fs::create_directory_symlink(outside, phone / ".sim/outside");
      fs::create_symlink(outside / "keep.txt", phone / "Library/keep-link");
      fs::create_directory_symlink(phone, link);
      if (c.needsRoot) {
        ASSERT_EQ(::chown(phone.c_str(), kNobody, kNobody), 0);
      }
      const ToolResult run = tool(kSimTool, {"device", command, c.target}, devices_);
      if (c.refusal.empty()) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(fs::exists(fs::symlink_status(phone / "var/mobile/outside")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(phone / ".sim/outside")));
        EXPECT_EQ(fs::exists(phone / ".sim/device.plist"), std::string(command) == "erase");
      } else {
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, c.refusal)) << run.output;
        EXPECT_TRUE(fs::exists(phone / ".sim/device.plist"));
        EXPECT_TRUE(fs::is_symlink(phone / "var/mobile/outside"));
        EXPECT_EQ(fileBytes(plain / "keep.txt"), "kept");
      }
      EXPECT_EQ(fileBytes(outside / "keep.txt"), "kept");
    }
  }
}

// --- The temporary devices' shell history ------------------------------------------------------

// The shared history is kept in the devices folder, 0600: after an interactive session the line
// typed is there and nobody else may read it.
TEST_F(SharedStateTest, SharedShellHistoryIsPrivate) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("ORVESSA_DEVICES", devices_.c_str(), 1);
    ::unsetenv("ORVESSA_DEVICE");
    ::setenv("TERM", "dumb", 1);
    ::umask(022);
    ::execl(kSimTool.c_str(), "orvessa-sim", "--no-colour", "shell", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string keys = "help expect\nquit\n";
  EXPECT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  // Until the shell has left (the terminal's end reads EIO then).
  std::string screen;
  char buffer[4096];
  for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
    if (got > 0) screen.append(buffer, static_cast<size_t>(got));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  const fs::path history = devices_ / ".shell_history";
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(history))) << screen;
  EXPECT_EQ(fs::status(history).permissions() & fs::perms::all, static_cast<fs::perms>(0600));
  EXPECT_TRUE(contains(fileBytes(history), "help expect\n"));
  EXPECT_FALSE(fs::exists(folder_.path() / "shell_history")) << "nothing is kept beside the devices folder";
}

// Whatever stands at the shared history's name, the shell starts, says why it keeps no history,
// and leaves what is there as it was: a FIFO does not block it, a link to /dev/zero is not
// followed, a sparse file past the bound is not read, another user's file is not taken.
TEST_F(SharedStateTest, SharedShellHistoryNeverHangsOrExhaustsTheShell) {
  const fs::path history = devices_ / ".shell_history";
  struct Case {
    const char* name;
    std::string reason;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"fifo", "not a regular file"},
      {"zero", "a symbolic link"},
      {"huge", "larger than 4096000 bytes"},
      {"nobody", "belongs to uid 65534, not to you (uid 0)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // giving a file to another user needs root
    fs::remove_all(devices_);
    fs::create_directory(devices_);
    fs::permissions(devices_, static_cast<fs::perms>(0700));
    const std::string name = c.name;
    if (name == "fifo") {
      ASSERT_EQ(::mkfifo(history.c_str(), 0600), 0);
    }
    if (name == "zero") fs::create_symlink("/dev/zero", history);
    if (name == "huge") {
      writeFile(history, "");
      fs::resize_file(history, 64u << 20);
    }
    if (name == "nobody") {
      writeFile(history, "device version 8.4\n");
      ASSERT_EQ(::chown(history.c_str(), kNobody, kNobody), 0);
    }
    const ToolResult run = tool(kSimTool, {"--no-colour", "shell"}, devices_, "quit\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "orvessa-sim: no shell history: " + history.string() + ": " + c.reason)) << run.output;
  }
}

// --- Output files ---------------------------------------------------------------------------------

// A FIFO at `path` with a reader that keeps what arrives until finish(): a writer's open and writes
// go through as a pipe's do, however large.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // A reader from the start, so a writer's open does not wait; this one never blocks.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    reader_ = std::thread([this] {
      for (;;) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return;
        char buffer[65536];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) bytes_.append(buffer, static_cast<size_t>(got));
        if (got == 0) return;  // every writer has closed it
      }
    });
  }
  // Once the writer is gone: a writer of our own, opened and closed, ends the reading also when
  // nobody else ever wrote.
  std::string finish() {
    const int writer = ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }
  ~FifoReader() {
    finish();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::string bytes_;
};

// Every file the tools write for the user (export, --junit, --html, --trace, the shell's save) is written as
// a Unix tool writes one: through a link to what it names, directly into a FIFO or onto standard
// output, and atomically only into a regular file or a new name.
TEST_F(SharedStateTest, OutputFilesFollowLinksAndWriteFifosAndStandardOutput) {
  const fs::path phone = folder_.path() / "phone";
  makeDevice(phone);
  ASSERT_EQ(tool(kPrefsTool, {"--device", phone.string(), "set", "hideLS", "true"}, devices_).status, 0);
  const fs::path scenario = folder_.path() / "quiet.scn";
  writeFile(scenario, "settings isOrvessaActive=true\nstart\nexpect snapshot isOrvessaActive true\n");
  struct Writer {
    const char* name;
    std::function<ToolResult(const std::string&)> run;
    std::string mark;  // what the written bytes hold
  };
  const Writer writers[] = {
      {"export", [&](const std::string& out) { return tool(kPrefsTool, {"--device", phone.string(), "export", out}, devices_); },
       "<key>hideLS</key>"},
      {"--junit", [&](const std::string& out) { return tool(kSimTool, {"-q", "run", scenario.string(), "--junit", out}, devices_); },
       "<testsuites name=\"orvessa-sim\""},
      {"--html", [&](const std::string& out) { return tool(kSimTool, {"-q", "run", scenario.string(), "--html", out}, devices_); },
       "<title>Storyboard: "},
      {"--trace", [&](const std::string& out) { return tool(kSimTool, {"-q", "run", scenario.string(), "--trace", out}, devices_); },
       "\"traceEvents\":["},
      {"save", [&](const std::string& out) { return tool(kSimTool, {"--no-colour", "shell"}, devices_, "save " + out + "\n"); },
       "# Saved from the orvessa-sim shell.\n"},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    const fs::path area = folder_.path() / "out";
    fs::remove_all(area);
    fs::create_directories(area / "real");
    {
      // A link to a file: the file gets the bytes, the link stays.
      writeFile(area / "real/report", "old");
      fs::create_symlink("real/report", area / "link");
      const ToolResult run = writer.run((area / "link").string());
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(fs::is_symlink(area / "link"));
      EXPECT_TRUE(contains(fileBytes(area / "real/report"), writer.mark));
    }
    {
      // A dangling link: what it names is made.
      fs::create_symlink(area / "real/new", area / "dangling");
      const ToolResult run = writer.run((area / "dangling").string());
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(fs::is_symlink(area / "dangling"));
      EXPECT_TRUE(contains(fileBytes(area / "real/new"), writer.mark));
    }
    {
      // A FIFO with a reader: the reader gets the bytes, the FIFO stays.
      FifoReader reader(area / "fifo");
      const ToolResult run = writer.run((area / "fifo").string());
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(contains(reader.finish(), writer.mark));
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(area / "fifo")));
    }
    {
      // "-" and a link to the system's standard output: the bytes come on standard output.
      fs::create_symlink("/dev/stdout", area / "stdout");
      for (const std::string& out : {std::string("-"), (area / "stdout").string()}) {
        SCOPED_TRACE(out);
        const ToolResult run = writer.run(out);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, writer.mark)) << run.output;
      }
      EXPECT_TRUE(fs::is_symlink(area / "stdout"));
      EXPECT_FALSE(fs::exists(area / "-"));
    }
    // Nothing else was left in the folders (no temporary file, no file named for the FIFO).
    std::vector<std::string> entries;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(area)) entries.push_back(item.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"dangling", "fifo", "link", "new", "real", "report", "stdout"}));
  }
}

// A link another user planted in a shared sticky folder is not followed (as the kernel's
// protected_symlinks would not), nor is another user's FIFO there written: the bytes would go to
// them.
TEST_F(SharedStateTest, OutputIntoAnotherUsersPlantsInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const fs::path phone = folder_.path() / "phone";
  makeDevice(phone);
  ASSERT_EQ(tool(kPrefsTool, {"--device", phone.string(), "set", "hideLS", "true"}, devices_).status, 0);
  const fs::path shared = folder_.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, static_cast<fs::perms>(01777));
  writeFile(folder_.path() / "victim.txt", "the victim's");
  const ToolResult planted = runForked([&] {
    if (!becomeNobody()) return 3;
    if (::symlink((folder_.path() / "victim.txt").c_str(), (shared / "link").c_str()) != 0) return 4;
    return ::mkfifo((shared / "fifo").c_str(), 0666) == 0 ? 0 : 5;
  });
  ASSERT_EQ(planted.status, 0) << planted.output;
  // A reader on the FIFO, as its owner would keep: a tool that wrote to it would not wait.
  const int reader = ::open((shared / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const struct {
    const char* name;
    std::string refusal;
  } cases[] = {
      {"link", (shared / "link").string() + " is a link of uid 65534 in a folder shared with others; not followed"},
      {"fifo", (shared / "fifo").string() + " is a FIFO of uid 65534 in a folder shared with others; not written"},
  };
  const fs::path scenario = folder_.path() / "quiet.scn";
  writeFile(scenario, "start\n");
  // The settings pane's export, and the simulator's trace: both through the same writer.
  const struct {
    const char* name;
    std::function<ToolResult(const std::string&)> run;
    int refused;
  } writers[] = {
      {"export", [&](const std::string& out) { return tool(kPrefsTool, {"--device", phone.string(), "export", out}, devices_); }, 1},
      {"--trace", [&](const std::string& out) { return tool(kSimTool, {"-q", "run", scenario.string(), "--trace", out}, devices_); }, 2},
  };
  for (const auto& writer : writers)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(writer.name) + " " + c.name);
      const ToolResult run = writer.run((shared / c.name).string());
      EXPECT_EQ(run.status, writer.refused) << run.output;
      EXPECT_TRUE(contains(run.output, c.refusal)) << run.output;
    }
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the other user's FIFO";
  ::close(reader);
  EXPECT_EQ(fileBytes(folder_.path() / "victim.txt"), "the victim's");
}

// --- Text from outside ----------------------------------------------------------------------------

// The escaping every report and page uses leaves no character that XML 1.0 forbids, whatever the
// text holds.
TEST(MarkupText, LeavesOnlyCharactersXmlAllows) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"a\xEF\xBF\xBE" "b", "a\\u{FFFE}b"},
      {"\xEF\xBF\xBF", "\\u{FFFF}"},
      {"\xF0\x9F\xBF\xBE", "\\u{1FFFE}"},
      {"\xEF\xB7\x90", "\\u{FDD0}"},
      {"\x1B[31m\x07\x0D", "\\x1B[31m\\x07\\x0D"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"<a href='x'>&\"", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sim::cli::shown(c.raw));
    const std::string markup = sim::cli::shownInMarkup(c.raw);
    EXPECT_EQ(markup, c.shown);
    EXPECT_EQ(forbiddenInXml(markup), std::nullopt);
  }
}

// A JUnit report and a storyboard of a scenario whose steps and values hold U+FFFE and U+FFFF are
// made of characters XML allows.
TEST_F(SharedStateTest, ReportsHoldOnlyCharactersXmlAllows) {
  const std::string odd = "com.example.\xEF\xBF\xBE\xEF\xBF\xBF";
  const fs::path scenario = folder_.path() / "odd.scn";
  writeFile(scenario, "start\nexpect file Silenced:" + odd + " true\n");
  const fs::path junit = folder_.path() / "report.xml";
  const fs::path html = folder_.path() / "story.html";
  const ToolResult run = tool(kSimTool, {"-q", "run", scenario.string(), "--junit", junit.string(), "--html", html.string()}, devices_);
  EXPECT_EQ(run.status, 1) << run.output;  // the expectation fails; its step names the key
  for (const fs::path& report : {junit, html}) {
    SCOPED_TRACE(report.filename().string());
    const std::string text = fileBytes(report);
    EXPECT_TRUE(contains(text, "\\u{FFFE}\\u{FFFF}")) << text.substr(0, 400);
    EXPECT_EQ(forbiddenInXml(text), std::nullopt);
  }
  EXPECT_EQ(forbiddenInXml(run.output), std::nullopt);
}

// A device name from the command line is printed escaped in every message about it: no escape
// sequence, OSC or bell reaches the terminal.
TEST_F(SharedStateTest, DeviceNamesInMessagesAreEscaped) {
  const std::string name = "a\x1B[2J\x1B]0;owned\x07z";
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {kSimTool, {"device", "create", name}},
      {kSimTool, {"device", "erase", name}},
      {kSimTool, {"device", "delete", name}},
      {kSimTool, {"device", "info", name}},
      {kSimTool, {"device", "info", "./" + name}},
      {kSimTool, {"device", "erase", "./" + name}},
      {kSimTool, {"--device", name, "shell"}},
      {kPrefsTool, {"--device", name, "list"}},
      {kPrefsTool, {"--device", "./" + name, "list"}},
      {kSwitchTool, {"--device", name, "state"}},
      {kSwitchTool, {"--device", "./" + name, "state"}},
  };
  for (const auto& [path, args] : commands) {
    SCOPED_TRACE(fs::path(path).filename().string() + " " + sim::cli::shown(args[0] + " " + args[1]));
    const ToolResult run = tool(path, args, devices_);
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(contains(run.output, "a\\x1B[2J\\x1B]0;owned\\x07z")) << sim::cli::shown(run.output);
    EXPECT_EQ(run.output.find_first_of("\x1B\x07"), std::string::npos) << sim::cli::shown(run.output);
  }
}

}  // namespace
