// The device commands as a user meets them: a wrong version or piece is refused with what would
// be right, and a device deleted already is no device at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::runCommand;

class DeviceCommands : public ::testing::Test {
 protected:
  testing_support::TempFolder folder_;
  // orvessa-sim with the devices folder inside this test's folder, both streams together.
  testing_support::ToolRun sim(const std::string& arguments) {
    return runCommand("ORVESSA_DEVICES='" + (folder_.path() / "devices").string() + "' '" ORVESSA_SIM_TOOL "' " + arguments +
                      " 2>&1");
  }
  bool made(const char* name) { return fs::exists(folder_.path() / "devices" / name / ".sim" / "device.plist"); }
};

TEST_F(DeviceCommands, CreateRefusesAWrongVersionOrPieceSayingWhatIsRight) {
  struct Case {
    const char* arguments;
    int status;
    const char* said;
    bool made;
  };
  const Case cases[] = {
      {"device create a --version abc", 2, "not a system version: 'abc' (numbers with dots: 8.4, 8.1.2)", false},
      {"device create b --version 8.1.", 2, "not a system version", false},
      {"device create c --version ''", 2, "not a system version", false},
      {"device create d --without wifi", 2, "unknown piece 'wifi'; the pieces are statusbar, simple-timer, activator", false},
      {"device create e --without statusbr", 2, "(did you mean 'statusbar'?); the pieces are statusbar, simple-timer", false},
      {"device create f --version 10.0 --without activator", 0, "created", true},
      {"device create g --version 8.1.2", 0, "(system 8.1.2)", true},
      // A zone is a name in the system's data, never a path.
      {"device create h --timezone Mars/Olympus", 2, "unknown time zone 'Mars/Olympus'", false},
      {"device create i --timezone ../../../etc/passwd", 2, "unknown time zone '../../../etc/passwd'", false},
      {"device create j --timezone Europe/Berlin", 0, "created", true},
  };
  for (const Case& c : cases) {
    const testing_support::ToolRun run = sim(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.arguments << ": " << run.output;
    // "device create X ...": X is the device's name.
    EXPECT_EQ(made(std::string(c.arguments).substr(14, 1).c_str()), c.made) << c.arguments;
  }
}

// A device made in a zone starts at 09:41 there: `device info` says so, and its phone shows it.
TEST_F(DeviceCommands, ClockStartsAt0941InTheDevicesZone) {
  const std::pair<const char*, const char*> cases[] = {
      {"UTC", "clock starts Mon 2027-01-04 09:41 UTC"},
      {"Europe/Berlin", "clock starts Mon 2027-01-04 09:41 CET"},
      {"America/New_York", "clock starts Mon 2027-01-04 09:41 EST"},
  };
  const fs::path scenario = folder_.path() / "clock.scn";
  {
    std::ofstream(scenario) << "start\nexpect clock 9:41\n";
  }
  int n = 0;
  for (const auto& [zone, said] : cases) {
    const std::string name = "zone" + std::to_string(++n);
    ASSERT_EQ(sim("device create " + name + " --timezone " + zone).status, 0) << zone;
    const testing_support::ToolRun info = sim("device info " + name);
    EXPECT_NE(info.output.find(said), std::string::npos) << zone << ": " << info.output;
    const testing_support::ToolRun run = sim("--device " + name + " run '" + scenario.string() + "'");
    EXPECT_EQ(run.status, 0) << zone << ": " << run.output;
  }
}

TEST_F(DeviceCommands, ADeviceDeletedAlreadyIsNoSuchDevice) {
  ASSERT_EQ(sim("device create gone").status, 0);
  ASSERT_EQ(sim("device delete gone").status, 0);
  for (const char* doing : {"delete", "erase"}) {
    const testing_support::ToolRun again = sim(std::string("device ") + doing + " gone");
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("no such device: " + (folder_.path() / "devices" / "gone").string() + "; nothing to " + doing),
              std::string::npos)
        << again.output;
    EXPECT_EQ(again.output.find("not a simulated device"), std::string::npos) << again.output;
  }
  // Something that is there but no device is still named for what it is.
  fs::create_directories(folder_.path() / "plain");
  const testing_support::ToolRun plain = sim("device delete '" + (folder_.path() / "plain").string() + "'");
  EXPECT_NE(plain.output.find("is not a simulated device"), std::string::npos) << plain.output;
  EXPECT_TRUE(fs::exists(folder_.path() / "plain"));
}

}  // namespace
