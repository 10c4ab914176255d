#include "tests/fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace testing_support {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string xmlPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entries + "\n</dict>\n</plist>\n";
}

void DeviceTest::TearDown() {
  home_.reset();
  sim::endProcess();
}

void DeviceTest::makeDevice(const sim::DeviceConfig& config) {
  root_ = folder_.path() / "device";
  sim::createDevice(root_, config);
}

std::filesystem::path DeviceTest::settingsPath() const {
  return root_ / "var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";
}

void DeviceTest::writeSettingsBytes(const std::string& bytes) {
  if (root_.empty()) makeDevice();
  std::ofstream out(settingsPath(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string DeviceTest::readFile(const std::filesystem::path& path) const {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

sim::device::HomeScreen& DeviceTest::boot() {
  if (root_.empty()) makeDevice();
  home_ = std::make_unique<sim::device::HomeScreen>(root_);
  EXPECT_TRUE(home_->boot()) << home_->lastError();
  return *home_;
}

const orvessa::settings::SettingsSnapshot& DeviceTest::tweakSnapshot() {
  const orvessa::settings::SettingsSnapshot* current = home_ ? home_->snapshot() : nullptr;
  if (!current) throw std::runtime_error("no tweak snapshot to inspect");
  return *current;
}

}  // namespace testing_support
