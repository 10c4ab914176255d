/*
 * Gives tests a throwaway folder, small property-list and file helpers, and DeviceTest, the
 * fixture that makes a simulated device under folder_, writes its settings file and boots a
 * HomeScreen on it. root_ is made on first need by writeSettingsBytes or boot, so settings written
 * before boot land on the same device. freshDevice and TearDown reset home_ before ending the
 * simulated process. trueKeysIn reads a file with libplist directly, and runCommand runs a shell
 * command for its exit status and output.
 */
#include "tests/fixture.h"

#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/process/notifications.h"

namespace testing_support {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Owner permissions are added first so remove_all can enter folders a test made unreadable;
  // errors are ignored so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string xmlPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entries + "\n</dict>\n</plist>\n";
}

std::string trueKeys(const std::vector<std::string_view>& keys) {
  std::string entries;
  for (std::string_view key : keys) entries += "<key>" + std::string(key) + "</key><true/>";
  return entries;
}

FileStamp stampOf(const std::filesystem::path& path) {
  struct stat info {};
  // A missing file gives exists false, empty bytes and inode 0, equal to any other missing file's
  // stamp.
  if (stat(path.c_str(), &info) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return {true, content.str(), info.st_ino};
}

void PrintTo(const FileStamp& stamp, std::ostream* out) {
  if (!stamp.exists) {
    *out << "(no file)";
    return;
  }
  *out << "inode " << stamp.inode << ", " << stamp.bytes.size() << " bytes: " << ::testing::PrintToString(stamp.bytes);
}

void DeviceTest::TearDown() {
  home_.reset();
  sim::endProcess();
}

void DeviceTest::makeDevice(const sim::DeviceConfig& config) {
  root_ = folder_.path() / "device";
  sim::createDevice(root_, config);
}

void DeviceTest::freshDevice(const sim::DeviceConfig& config) {
  home_.reset();
  sim::endProcess();
  // The old device folder goes so makeDevice lays out a new one at the same path.
  if (!root_.empty()) std::filesystem::remove_all(root_);
  root_.clear();
  makeDevice(config);
}

std::filesystem::path DeviceTest::settingsPath() const {
  return root_ / "var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";
}

void DeviceTest::writeSettingsBytes(const std::string& bytes) {
  if (root_.empty()) makeDevice();
  std::ofstream out(settingsPath(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::filesystem::path DeviceTest::currentHostStorePath() const {
  // A device whose hostId is H gives org.tallowgate.orvessa.H.plist.
  return root_ / "var/mobile/Library/Preferences/ByHost" /
         ("org.tallowgate.orvessa." + sim::readDeviceConfig(root_).hostId + ".plist");
}

// Read with libplist directly, not through the platform, so a fault there cannot hide here.
std::vector<std::string> DeviceTest::trueKeysIn(const std::filesystem::path& path) const {
  std::string bytes = readFile(path);
  plist_t root = nullptr;
  // Empty or unparsable bytes leave root null, giving an empty list.
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  std::vector<std::string> keys;
  if (root && plist_get_node_type(root) == PLIST_DICT) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root, &iter);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      // A null key marks the end; each key libplist returns is freed here.
      plist_dict_next_item(root, iter, &key, &value);
      if (!key) break;
      uint8_t flag = 0;
      // Only a boolean true counts: a key holding the string "true" or the integer 1 is left out.
      if (plist_get_node_type(value) == PLIST_BOOLEAN) plist_get_bool_val(value, &flag);
      if (flag) keys.emplace_back(key);
      free(key);
    }
    free(iter);
  }
  if (root) plist_free(root);
  // Sorted so tests compare with a fixed vector written in order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string DeviceTest::readFile(const std::filesystem::path& path) const { return fileBytes(path); }

sim::device::HomeScreen& DeviceTest::boot() {
  if (root_.empty()) makeDevice();
  home_ = std::make_unique<sim::device::HomeScreen>(root_);
  // EXPECT, not ASSERT: a failed boot is recorded and the home screen still returned, so the test
  // goes on.
  EXPECT_TRUE(home_->boot()) << home_->lastError();
  return *home_;
}

sim::device::HomeScreen& DeviceTest::start(const std::vector<std::string_view>& keys, const sim::DeviceConfig& config) {
  freshDevice(config);
  // freshDevice sets root_ first, so writeSettingsBytes writes on the new device rather than
  // making another.
  writeSettings(trueKeys(keys));
  return boot();
}

uint64_t DeviceTest::changePosts() { return sim::postCount(orvessa::settings::kChangeNotification); }

std::optional<host::plist::Dictionary> DeviceTest::file() {
  return host::plist::readDictionary(orvessa::settings::kSettingsPath);
}

const orvessa::settings::SettingsSnapshot& DeviceTest::tweakSnapshot() {
  // Throws rather than dereferencing null when nothing booted or the home screen has no snapshot.
  const orvessa::settings::SettingsSnapshot* current = home_ ? home_->snapshot() : nullptr;
  if (!current) throw std::runtime_error("no tweak snapshot to inspect");
  return *current;
}

ToolRun runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer{};
  while (size_t got = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), got);
  int status = pclose(pipe);
  // A shell ending with exit 3 gives 3; one killed by a signal gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace testing_support
