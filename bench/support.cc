/*
 * Helpers shared by the benchmark programs: a scratch device built in a fresh temporary folder and
 * removed with it, settings files generated as XML from a shape, a home screen booted on such a
 * device, bare file reads and atomic writes for floors, and registries held in function-local
 * statics. The statics exist on first call, so static registration objects in other files can add
 * to them before main reads them.
 */
#include "bench/support.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/device_config.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

ScratchDevice::ScratchDevice(const sim::DeviceConfig& config) {
  // mkdtemp rewrites the trailing XXXXXX in place, so afterwards pattern names the new folder; the
  // device sits one level below, so removing the folder removes everything.
  std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  root_ = folder_ / "device";
  sim::createDevice(root_, config);
}

ScratchDevice::~ScratchDevice() {
  // The error_code overload reports failure instead of throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path ScratchDevice::settingsPath() const {
  return root_ / "var/mobile/Library/Preferences/org.tallowgate.orvessa.plist";
}

// The file is truncated first; a failed open or write leaves the stream false and throws.
void ScratchDevice::writeSettings(const std::string& bytes) const {
  std::ofstream out(settingsPath(), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + settingsPath().string());
}

std::string appId(int index) {
  char text[64];
  // Five zero-padded digits: index 42 gives com.example.app00042; indices above 99999 simply grow
  // longer.
  std::snprintf(text, sizeof text, "com.example.app%05d", index);
  return text;
}

int keyCount(const SettingsShape& shape) {
  // Matches what settingsXml writes: each mode adds its keys (twelve in settingsXml's loop), plus
  // one activeMode key when there is any mode.
  return static_cast<int>(shape.trueFlags.size()) + shape.apps + shape.markers + shape.inApp +
         shape.modes * SettingsShape::kKeysPerMode + (shape.modes > 0);
}

std::string settingsXml(const SettingsShape& shape) {
  plist_t dict = plist_new_dict();
  for (std::string_view flag : shape.trueFlags) plist_dict_set_item(dict, std::string(flag).c_str(), plist_new_bool(1));
  for (int i = 0; i < shape.apps; ++i)
    plist_dict_set_item(dict, ("Silenced:" + appId(i)).c_str(),
                        plist_new_bool(shape.alternate ? i % 2 == 0 : shape.silenced));
  // Markers and in-app keys reuse the first app identifiers under other prefixes, so they never
  // collide with the Silenced keys.
  for (int i = 0; i < shape.markers; ++i) plist_dict_set_item(dict, ("listItem:" + appId(i)).c_str(), plist_new_bool(1));
  for (int i = 0; i < shape.inApp; ++i) plist_dict_set_item(dict, ("inAppVesk:" + appId(i)).c_str(), plist_new_bool(1));
  for (int m = 0; m < shape.modes; ++m) {
    const std::string mode = "mode:Mode " + std::to_string(m) + "/";
    const auto flag = [&](const std::string& key, bool value) { plist_dict_set_item(dict, (mode + key).c_str(), plist_new_bool(value)); };
    const auto number = [&](const std::string& key, uint64_t value) { plist_dict_set_item(dict, (mode + key).c_str(), plist_new_uint(value)); };
    flag("hideLS", true);
    flag("inNoti", true);
    flag("allowedMessages", m > 0 || shape.modeLetsThrough);
    flag("timeSensitive", m > 0 || shape.modeLetsThrough);
    flag("quietHours", true);
    // Afternoon periods: the device's clock starts at 09:41 on a Monday, in none of them, so the
    // launch leaves the mode activeMode names on.
    number("quietHoursStart", 60u * static_cast<uint64_t>(m + 13));
    number("quietHoursEnd", 60u * static_cast<uint64_t>(m + 14));
    number("quietHoursDays", 62);
    flag("Allowed:+1555000000" + std::to_string(m), true);
    if (m == 0) {  // the mode on keeps the top level's apps, so a hooked call finds what it did
      flag("repeatedCalls", true);
      flag("playSound", false);
      flag("playSound2", false);
    } else {
      // Every mode but the first also silences apps 0, 1 and 2.
      for (int i = 0; i < 3; ++i) flag("Silenced:" + appId(i), true);
    }
  }
  if (shape.modes > 0) plist_dict_set_item(dict, "activeMode", plist_new_string("Mode 0"));
  char* xml = nullptr;
  uint32_t length = 0;
  // libplist allocates the XML, so it is copied into a string before being freed.
  plist_to_xml(dict, &xml, &length);
  std::string out(xml, length);
  plist_to_xml_free(xml);
  plist_free(dict);
  return out;
}

BootedHome::BootedHome(const SettingsShape& shape, const std::function<void()>& beforeLoad,
                       const sim::DeviceConfig& config)
    : device(config) {
  // The order matters: settings exist before the home screen starts, beforeLoad runs before boot,
  // the run loop serves boot's work, and records are cleared so a measurement starts empty.
  device.writeSettings(settingsXml(shape));
  home = std::make_unique<sim::device::HomeScreen>(device.root());
  if (beforeLoad) beforeLoad();
  if (!home->boot()) throw std::runtime_error("cannot boot the home screen: " + home->lastError());
  home->runLoop();
  forgetRecords();
}

BootedHome::~BootedHome() {
  // The home screen is destroyed before endProcess, while the process is still attached.
  home.reset();
  sim::endProcess();
}

void BootedHome::forgetRecords() {
  home->recorder().clear();
  if (sim::device::PhoneState* phone = sim::device::HomeScreen::currentPhone()) *phone = {};
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

uint32_t serializeXml(void* node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  // Only the length is kept, so the work stays observable while the buffer is freed at once.
  plist_to_xml_free(xml);
  return length;
}

void bareAtomicWrite(const std::filesystem::path& path, const std::string& bytes) {
  // Writes a hidden temporary beside the target with O_EXCL, syncs and chmods it, renames it over
  // the target, then syncs the directory; the && chain skips every step after the first failure.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string temp = std::string(".").append(path.filename().string()).append(".bench");
  const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = dir >= 0 && fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0 && ::fchmod(fd, 0644) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(dir, temp.c_str(), dir, path.filename().c_str()) == 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  if (!ok) throw std::runtime_error("bare atomic write of " + path.string() + " failed");
}

std::filesystem::path besideForFloor(const std::filesystem::path& path) {
  return path.parent_path() / ("floor-" + path.filename().string());
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  // For even counts this yields the upper middle value: {1,2,3,4} gives 3.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

std::unique_ptr<World>& worldSlot() {
  // main resets this slot before returning, while the platform's own state still exists.
  static std::unique_ptr<World> slot;
  return slot;
}

namespace {
std::vector<std::pair<std::string, std::function<std::string()>>>& reportList() {
  static std::vector<std::pair<std::string, std::function<std::string()>>> list;
  return list;
}
}  // namespace

void addReport(const std::string& name, std::function<std::string()> report) {
  reportList().emplace_back(name, std::move(report));
}

const std::vector<std::pair<std::string, std::function<std::string()>>>& reports() { return reportList(); }

std::vector<CountedCase>& countedCases() {
  static std::vector<CountedCase> cases;
  return cases;
}
}  // namespace bench
