// The platform's rooms stand in one order, and a room's code includes only the rooms below it: a
// lower room that reached up would tie the rooms into a circle again. Tests may reach any room.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Bottom first, as docs/ARCHITECTURE.md lists them.
constexpr std::array<std::string_view, 6> kRooms = {"runtime", "process", "plist", "files", "services", "lifecycle"};

int floorOf(std::string_view room) {
  const auto found = std::find(kRooms.begin(), kRooms.end(), room);
  return found == kRooms.end() ? -1 : static_cast<int>(found - kRooms.begin());
}

bool isTest(const fs::path& file) { return file.stem().string().ends_with("_test"); }

TEST(PlatformRooms, EveryFileIsInARoomAndIncludesOnlyRoomsAtOrBelowIt) {
  const fs::path platform = fs::path(ORVESSA_SOURCE_DIR) / "sim/platform";
  const std::regex include(R"(#include "sim/platform/([^/"]+)/)");
  int checked = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(platform)) {
    if (!entry.is_regular_file() || isTest(entry.path())) continue;
    const fs::path relative = entry.path().lexically_relative(platform);
    const std::string room = relative.begin()->string();
    // A file beside the rooms would be a header everyone includes: what the rooms replaced.
    ASSERT_NE(floorOf(room), -1) << relative << " is in no room of the platform";
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator at(source.begin(), source.end(), include), end; at != end; ++at) {
      const std::string used = (*at)[1].str();
      EXPECT_NE(floorOf(used), -1) << relative << " includes from " << used << ", no room of the platform";
      EXPECT_LE(floorOf(used), floorOf(room)) << relative << " (" << room << ") includes from " << used << ", a room above it";
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no platform source found under " << platform;
}

}  // namespace
