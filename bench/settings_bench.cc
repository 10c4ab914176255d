// The settings load (the tweak's snapshot rebuilt from the settings file) against the floor of a
// bare libplist parse of the same bytes, already in memory: plist_from_memory, then plist_free.
// Files of 10, 1,000 and 10,000 keys, as the writers write them (XML).
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/support.h"
#include "host/plist.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace bench {
namespace {

const int kKeyCounts[] = {10, 1000, 10000};

// Five options on, one marker and one in-app key per twenty keys, and the rest apps, every other
// one answered YES.
SettingsShape shapeOf(int keys) {
  SettingsShape shape{.trueFlags = {"isOrvessaActive", "hideLS", "inNoti", "noIcon", "iconNoti"}, .alternate = true};
  shape.markers = keys / 20;
  shape.inApp = keys / 20;
  shape.apps = keys - keyCount(shape);
  return shape;
}

struct SettingsWorld : World {
  explicit SettingsWorld(int keys) {
    bytes = settingsXml(shapeOf(keys));
    device.writeSettings(bytes);
    path = device.settingsPath().string();
    sim::attachProcess(device.root(), "SpringBoard");
  }
  ~SettingsWorld() override { sim::endProcess(); }
  ScratchDevice device;
  std::string bytes;
  std::string path;
  std::string buffer;
};

SettingsWorld* current = nullptr;

void enter(int keys) {
  current = &useWorld<SettingsWorld>(std::string("settings ").append(std::to_string(keys)),
                                     [keys] { return std::make_unique<SettingsWorld>(keys); });
}

// A bare parse of the file's bytes, already in memory.
void parseFloor() {
  plist_t root = nullptr;
  plist_from_memory(current->bytes.data(), static_cast<uint32_t>(current->bytes.size()), &root);
  benchmark::DoNotOptimize(root);
  plist_free(root);
}

const struct Register {
  Register() {
    for (int keys : kKeyCounts) {
      const std::string n = std::string("/").append(std::to_string(keys));
      auto prepare = [keys] { enter(keys); };
      const int batch = keys <= 10 ? 64 : 1;
      addPairedCase("settings/load" + n, prepare, [] { orvessa::settings::settingsLoad(); }, parseFloor, batch);
      // Where the load's time goes: the platform's read of the file into a dictionary, and the
      // system calls of reading the file's bytes alone (open, fstat, read to the end, close).
      addPairedCase("settings/read-dictionary" + n, prepare,
                    [] { benchmark::DoNotOptimize(host::plist::readDictionary(orvessa::settings::kSettingsPath)); },
                    parseFloor, batch);
      addPairedCase("settings/read-file" + n, prepare, [] {
        const int fd = ::open(current->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        ::fstat(fd, &info);
        current->buffer.resize(static_cast<size_t>(info.st_size) + 1);
        size_t got = 0;
        for (ssize_t r; (r = ::read(fd, current->buffer.data() + got, current->buffer.size() - got)) > 0;)
          got += static_cast<size_t>(r);
        ::close(fd);
        benchmark::DoNotOptimize(got);
      }, parseFloor, batch);
    }
  }
} registerSettingsCases;

}  // namespace
}  // namespace bench
