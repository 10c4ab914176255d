// The switch-panel service: loading a switch bundle into a simulated process, unloading it when
// the process ends, and the orvessa-switch tool beside a running home screen.
#include "sim/device/switch_panel.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/services/sounds_played.h"
#include "tests/fixture.h"

namespace {

using sim::device::SwitchPanel;

// Whether the switch library is mapped into this process now: RTLD_NOLOAD only finds a library
// already loaded and loads nothing, and the reference it takes is dropped at once.
bool libraryLoaded() {
  void* handle = dlopen(ORVESSA_SWITCH_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

class SwitchPanelTest : public testing_support::DeviceTest {
 protected:
  // Runs orvessa-switch on a device (this test's by default); its output and exit status.
  std::pair<std::string, int> runTool(const std::string& request, std::filesystem::path device = {}) {
    if (device.empty()) device = root_;
    std::filesystem::path tool = std::filesystem::path(ORVESSA_SIM_TOOL).parent_path() / "orvessa-switch";
    // The tool's error stream is discarded so that only its standard output is compared.
    std::string command = testing_support::quoted(tool) + " --device " + testing_support::quoted(device) + " " + request + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = pclose(pipe);
    // A tool ended by a signal gives -1, as a failed popen does.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
};

TEST_F(SwitchPanelTest, LoadsIntoTheAttachedProcessUntilItEnds) {
  makeDevice();
  writeSettings("<key>isOrvessaActive</key><true/>");
  // load() needs an attached process; without one it fails, as the next test shows.
  sim::attachProcess(root_, "FlipswitchPanel");
  {
    SwitchPanel panel;
    ASSERT_TRUE(panel.load()) << panel.lastError();
    EXPECT_TRUE(panel.loaded());
    EXPECT_NE(host::rt::getClass("VeskSwitch"), nullptr);
    EXPECT_EQ(host::rt::classOf(panel.dataSource()), host::rt::getClass("VeskSwitch"));
    EXPECT_EQ(panel.state(), 1);
  }
  // The panel is gone but its process is not: the plug-in stays, alerts and timers may use it.
  EXPECT_TRUE(libraryLoaded());
  EXPECT_NE(host::rt::getClass("VeskSwitch"), nullptr);

  SwitchPanel panel;
  ASSERT_TRUE(panel.load());
  // Ending the process runs the clean-up load() registered, which clears the data source and
  // closes the library through the Loaded object the panel shares.
  sim::endProcess();
  EXPECT_FALSE(libraryLoaded()) << "unloaded once its process ended";
  EXPECT_FALSE(panel.loaded());
  EXPECT_EQ(panel.handle(), nullptr);
  // Without a data source, title() answers an empty string.
  EXPECT_EQ(panel.title(), "") << "a message to nothing";

  // A new process loads it afresh: the last mode seen starts again from off.
  std::filesystem::remove(settingsPath());
  sim::attachProcess(root_, "FlipswitchPanel");
  ASSERT_TRUE(panel.load()) << panel.lastError();
  // With the settings file removed, the data source made in the new process reports off.
  EXPECT_EQ(panel.state(), 0);
}

TEST_F(SwitchPanelTest, SaysWhyItCannotLoad) {
  makeDevice();
  SwitchPanel detached;
  // Fails before trying dlopen because no process is attached.
  EXPECT_FALSE(detached.load());
  EXPECT_EQ(detached.lastError(), "no simulated process is attached");

  sim::attachProcess(root_, "FlipswitchPanel");
  SwitchPanel missing((root_ / "no-such.so").string());
  EXPECT_FALSE(missing.load());
  EXPECT_NE(missing.lastError().find("no-such.so"), std::string::npos);

  SwitchPanel wrongClass(ORVESSA_SWITCH_PATH, "NoSuchSwitch");
  EXPECT_FALSE(wrongClass.load());
  EXPECT_NE(wrongClass.lastError().find("NoSuchSwitch"), std::string::npos);
  EXPECT_FALSE(wrongClass.loaded());
  // With no data source nothing is sent, and no settings file is written, as the next line checks.
  wrongClass.apply(1);  // nothing to send to
  EXPECT_FALSE(std::filesystem::exists(settingsPath()));
  // The failed load still leaves the library loaded, because its clean-up was registered before
  // the class lookup.
  EXPECT_TRUE(libraryLoaded()) << "what its initialiser registered still points into it";
  sim::endProcess();
  EXPECT_FALSE(libraryLoaded());
}

TEST_F(SwitchPanelTest, WorksInsideTheHomeScreenProcess) {
  writeSettings("<key>isOrvessaActive</key><false/>");
  sim::device::HomeScreen& home = boot();
  SwitchPanel panel;
  ASSERT_TRUE(panel.load()) << panel.lastError();
  panel.apply(1);
  // The change reaches the tweak's settings only once the home screen serves its run loop.
  home.runLoop();
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  panel.apply(0);
  home.runLoop();
  EXPECT_FALSE(tweakSnapshot().isOrvessaActive);

  ASSERT_TRUE(home.relaunch());
  // The relaunch ran the clean-up, so the panel's shared state shows no data source.
  EXPECT_FALSE(panel.loaded()) << "the relaunch ended the process it was loaded in";
  EXPECT_FALSE(libraryLoaded());
}

TEST_F(SwitchPanelTest, TheToolIsAProcessOfItsOwnBesideTheHomeScreen) {
  writeSettings("<key>isOrvessaActive</key><false/><key>vibrateEnabled</key><true/>");
  sim::device::HomeScreen& home = boot();

  EXPECT_EQ(runTool("title"), (std::pair<std::string, int>{"Orvessa\n", 0}));
  EXPECT_EQ(runTool("state"), (std::pair<std::string, int>{"off\n", 0}));
  EXPECT_EQ(runTool("on"), (std::pair<std::string, int>{"on\n", 0}));
  // The tool runs as a separate process, so its request waits for the home screen's run loop.
  EXPECT_FALSE(tweakSnapshot().isOrvessaActive) << "not before the home screen serves its run loop";
  home.runLoop();
  EXPECT_TRUE(tweakSnapshot().isOrvessaActive);
  EXPECT_EQ(sim::soundCount(4095), 1u);

  // Applying -1 leaves the switch as it was and prints the current state, still on.
  EXPECT_EQ(runTool("apply -1"), (std::pair<std::string, int>{"on\n", 0}));
  EXPECT_EQ(runTool("apply 0"), (std::pair<std::string, int>{"off\n", 0}));
  home.runLoop();
  EXPECT_FALSE(tweakSnapshot().isOrvessaActive);

  // Usage errors (a missing or non-numeric argument, an unknown request) exit with 2; a path that
  // is no device exits with 1.
  EXPECT_EQ(runTool("apply").second, 2);
  EXPECT_EQ(runTool("apply one").second, 2);
  EXPECT_EQ(runTool("toggle").second, 2);
  EXPECT_EQ(runTool("state", folder_.path() / "not-a-device").second, 1);
}

}  // namespace
