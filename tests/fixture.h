// A fresh simulated device in a temporary folder for each test, with helpers to write its
// settings file and to start the home-screen process with the tweak in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/device/home_screen.h"
#include "sim/platform/sim.h"

namespace testing_support {

// A folder that is removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Wraps dictionary entries ("<key>a</key><true/>") in a whole XML property list.
std::string xmlPlist(const std::string& entries);

class DeviceTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Makes the device (once) with the given configuration.
  void makeDevice(const sim::DeviceConfig& config = {});
  // Writes the settings file's raw bytes / a dictionary of the given entries as XML.
  void writeSettingsBytes(const std::string& bytes);
  void writeSettings(const std::string& entries) { writeSettingsBytes(xmlPlist(entries)); }
  std::string readFile(const std::filesystem::path& path) const;
  std::filesystem::path settingsPath() const;

  // Starts the home-screen process and loads the tweak, then finishes the launch.
  sim::device::HomeScreen& boot();
  const orvessa::settings::SettingsSnapshot& tweakSnapshot();

  TempFolder folder_;
  std::filesystem::path root_;
  std::unique_ptr<sim::device::HomeScreen> home_;
};

}  // namespace testing_support
