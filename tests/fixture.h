// A fresh simulated device in a temporary folder for each test, with helpers to write its
// settings file and to start the home-screen process with the tweak in it.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plist.h"
#include "sim/device/home_screen.h"
#include "sim/platform/process/device_config.h"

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

// Entries setting each key true: trueKeys({"isOrvessaActive", "Silenced:com.a"}).
std::string trueKeys(const std::vector<std::string_view>& keys);

// A file as it stands: whether it exists, its bytes and its inode. Equal stamps mean nobody wrote
// or replaced it in between.
struct FileStamp {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
void PrintTo(const FileStamp& stamp, std::ostream* out);
FileStamp stampOf(const std::filesystem::path& path);

// A shell command's exit status and everything it wrote on standard output.
struct ToolRun {
  int status;
  std::string output;
};
ToolRun runCommand(const std::string& command);

// Small words of the tools' tests.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// A path as one word of a shell command, wherever the build lives: spaces, quotes and all.
inline std::string quoted(const std::filesystem::path& path) {
  std::string word = "'";
  for (char c : path.string()) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
// A file's bytes; empty when it cannot be read.
std::string fileBytes(const std::filesystem::path& path);

class DeviceTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Makes the device (once) with the given configuration.
  void makeDevice(const sim::DeviceConfig& config = {});
  // Ends the home screen, removes the device and makes a new one: for tables of cases that each
  // need a device of their own.
  void freshDevice(const sim::DeviceConfig& config = {});
  // Writes the settings file's raw bytes / a dictionary of the given entries as XML.
  void writeSettingsBytes(const std::string& bytes);
  void writeSettings(const std::string& entries) { writeSettingsBytes(xmlPlist(entries)); }
  std::string readFile(const std::filesystem::path& path) const;
  std::filesystem::path settingsPath() const;
  // The preference domain's current-host store on this device.
  std::filesystem::path currentHostStorePath() const;
  // The keys set true in a property-list file, sorted; empty when it cannot be read.
  std::vector<std::string> trueKeysIn(const std::filesystem::path& path) const;

  // Starts the home-screen process and loads the tweak, then finishes the launch.
  sim::device::HomeScreen& boot();
  // A fresh device whose settings file sets the given keys true, booted with the tweak.
  sim::device::HomeScreen& start(const std::vector<std::string_view>& keys, const sim::DeviceConfig& config = {});
  // Change notifications posted on the device so far.
  static uint64_t changePosts();
  // The settings file as the platform reads it; nothing when it cannot be read.
  static std::optional<host::plist::Dictionary> file();
  const orvessa::settings::SettingsSnapshot& tweakSnapshot();

  TempFolder folder_;
  std::filesystem::path root_;
  std::unique_ptr<sim::device::HomeScreen> home_;
};

}  // namespace testing_support
