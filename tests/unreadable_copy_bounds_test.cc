// The toggle keeps an unreadable settings file's bytes beside it before it replaces the file; the
// copies are bounded in memory, in the size of one file and in what they take together.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using orvessa::settings::WhenUnreadable;
using orvessa::settings::WriteResult;

constexpr off_t kMiB = off_t{1} << 20;

class UnreadableCopyBoundsTest : public testing_support::DeviceTest {
 protected:
  // A sparse file of `size` bytes that starts with a few bytes of garbage.
  static void sparseGarbage(const fs::path& path, off_t size, const std::string& garbage) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  fs::path copy(const std::string& suffix) const { return settingsPath().string() + ".unreadable" + suffix; }
  // The file's first bytes, without reading the rest.
  static std::string head(const fs::path& path, size_t length) {
    std::string bytes(length, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const ssize_t got = fd < 0 ? 0 : ::read(fd, bytes.data(), length);
    if (fd >= 0) ::close(fd);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
  }

  WriteResult toggleWrite(std::string* reason) {
    return orvessa::settings::modifySettings([](host::plist::Dictionary& file) { file.setBool("isOrvessaActive", true); },
                                             WhenUnreadable::Replace, reason);
  }
};

// 512 MiB of garbage at the settings path: the toggle neither reads it into memory nor copies it,
// and leaves it where it is.
TEST_F(UnreadableCopyBoundsTest, AFileLargerThanTheReaderTakesIsNotCopiedNorReplaced) {
  auto& home = start({"noIcon"});
  sparseGarbage(settingsPath(), 512 * kMiB, "garbage\x01");
  struct stat before {};
  ASSERT_EQ(::stat(settingsPath().c_str(), &before), 0);

  // The toggle in a child, whose peak memory is its own: the growth over what it had at the fork.
  const pid_t pid = ::fork();
  if (pid == 0) {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const long atFork = usage.ru_maxrss;  // KiB
    home.toggleEvent();
    ::getrusage(RUSAGE_SELF, &usage);
    _exit(static_cast<int>(std::min<long>((usage.ru_maxrss - atFork) >> 10, 255)));  // MiB
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_LT(WEXITSTATUS(status), 32) << "MiB the toggle's process grew by";

  struct stat after {};
  ASSERT_EQ(::stat(settingsPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 512 * kMiB);
  EXPECT_EQ(head(settingsPath(), 8), "garbage\x01");
  EXPECT_FALSE(fs::exists(copy("")));

  std::string reason;
  EXPECT_EQ(toggleWrite(&reason), WriteResult::Failed);
  EXPECT_NE(reason.find("larger than any settings file"), std::string::npos) << reason;
}

// The copies beside the file take at most 64 MiB together; past that the file is not replaced and
// the writer says why. The same bytes kept before are used again whatever the copies take.
TEST_F(UnreadableCopyBoundsTest, TheCopiesTogetherTakeAtMost64MiB) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, off_t>> copies;  // copies there before (suffix, size)
    off_t size;                                          // of the unreadable file
    bool replaced;
    std::string keptIn;  // the copy holding its bytes afterwards
  };
  const Case cases[] = {
      {"within the bound, to the byte", {{"", 60 * kMiB}}, 4 * kMiB, true, ".2"},
      {"past the bound", {{"", 60 * kMiB}}, 4 * kMiB + 1, false, ""},
      {"past the bound, the same bytes kept before", {{"", 60 * kMiB}, {".2", 5 * kMiB}}, 5 * kMiB, true, ".2"},
      {"one file at the reader's bound", {}, 16 * kMiB, true, ""},
      {"one file past the reader's bound", {}, 16 * kMiB + 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({"noIcon"});
    const std::string garbage = "<plist><dict>";
    for (const auto& [suffix, size] : c.copies)
      sparseGarbage(copy(suffix), size, suffix == ".2" ? garbage : "another file");
    sparseGarbage(settingsPath(), c.size, garbage);
    const std::string bytes = readFile(settingsPath());

    std::string reason;
    const WriteResult result = toggleWrite(&reason);
    if (c.replaced) {
      EXPECT_EQ(result, WriteResult::Created) << reason;
      auto settings = file();
      ASSERT_TRUE(settings);
      EXPECT_EQ(settings->keys(), std::vector<std::string>{"isOrvessaActive"});
      EXPECT_TRUE(readFile(copy(c.keptIn)) == bytes) << "the unreadable file's bytes are in .unreadable" << c.keptIn;
    } else {
      EXPECT_EQ(result, WriteResult::Failed);
      EXPECT_NE(reason.find(c.copies.empty() ? "larger than any settings file" : "64 MiB"), std::string::npos) << reason;
      EXPECT_TRUE(readFile(settingsPath()) == bytes) << "the unreadable file is as it was";
      EXPECT_FALSE(fs::exists(copy(c.copies.empty() ? "" : ".2")));
    }
  }
}

}  // namespace
