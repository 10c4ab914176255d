// The settings load (the tweak's snapshot rebuilt from the settings file) against the floor of a
// bare libplist parse of the same file: its bytes read with the system calls any reader needs
// (open, fstat, read to the end, close), then plist_from_memory and plist_free. Files of 10, 1,000
// and 10,000 keys, as the writers write them (XML). And the platform's binary encoder on a dictionary
// holding one array of 10^4, 10^5 and 10^6 integers, where linear time shows.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "bench/support.h"
#include "host/plist.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/plist/plist_binary_writer.h"

namespace bench {
namespace {

const int kKeyCounts[] = {10, 1000, 10000};

// Five options on, one marker and one in-app key per twenty keys, and the rest apps, every other
// one answered YES.
SettingsShape shapeOf(int keys, int modes = 0) {
  SettingsShape shape{.trueFlags = {"isOrvessaActive", "hideLS", "inNoti", "noIcon", "iconNoti"}, .alternate = true};
  shape.modes = modes;
  shape.markers = keys / 20;
  shape.inApp = keys / 20;
  shape.apps = keys - keyCount(shape);
  return shape;
}

struct SettingsWorld : World {
  explicit SettingsWorld(int keys, int modes = 0) {
    bytes = settingsXml(shapeOf(keys, modes));
    device.writeSettings(bytes);
    path = device.settingsPath().string();
    sim::attachProcess(device.root(), "SpringBoard");
    parsed = host::plist::readDictionary(orvessa::settings::kSettingsPath);
  }
  ~SettingsWorld() override { sim::endProcess(); }
  ScratchDevice device;
  std::optional<host::plist::Dictionary> parsed;  // the file as the platform reads it
  std::string bytes;
  std::string path;
  std::string buffer;
};

SettingsWorld* current = nullptr;

void enter(int keys, int modes = 0) {
  current = &useWorld<SettingsWorld>(std::string("settings ").append(std::to_string(keys)).append(modes ? " modes" : ""),
                                     [keys, modes] { return std::make_unique<SettingsWorld>(keys, modes); });
}

// Reads the whole file into `buffer` with nothing but the system calls it needs.
size_t readBare(const std::string& path, std::string& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  ::fstat(fd, &info);
  buffer.resize(static_cast<size_t>(info.st_size) + 1);
  size_t got = 0;
  for (ssize_t r; (r = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0;) got += static_cast<size_t>(r);
  ::close(fd);
  return got;
}

void parse(const char* bytes, size_t length) {
  plist_t root = nullptr;
  plist_from_memory(bytes, static_cast<uint32_t>(length), &root);
  benchmark::DoNotOptimize(root);
  plist_free(root);
}

// The floor: the file read bare, then parsed.
void readAndParseFloor() {
  const size_t got = readBare(current->path, current->buffer);
  parse(current->buffer.data(), got);
}

// A dictionary holding one array of integers of every width.
struct IntegersWorld : World {
  explicit IntegersWorld(int count) : root(plist_new_dict()) {
    plist_t numbers = plist_new_array();
    for (int i = 0; i < count; ++i) plist_array_append_item(numbers, plist_new_uint(uint64_t(i) * 7919));
    plist_dict_set_item(root, "numbers", numbers);
  }
  ~IntegersWorld() override { plist_free(root); }
  plist_t root;
};

IntegersWorld* integers = nullptr;

const struct Register {
  Register() {
    for (int keys : kKeyCounts) {
      const std::string n = std::string("/").append(std::to_string(keys));
      auto prepare = [keys] { enter(keys); };
      const int batch = keys <= 10 ? 64 : 1;
      // The load finds the dictionary this process keeps (microseconds against a parse of
      // milliseconds): both sides are charged, or reaching the minimum time would take thousands
      // of floors (an hour at 10,000 keys).
      addPairedCase("settings/load" + n, prepare, [] { orvessa::settings::settingsLoad(); }, readAndParseFloor, batch,
                    Charge::Both);
      // Where the load's time goes: the platform's read of the file into a dictionary, and the
      // parse alone of the bytes already in memory (what is left of the floor is its system calls).
      addPairedCase("settings/read-dictionary" + n, prepare,
                    [] { benchmark::DoNotOptimize(host::plist::readDictionary(orvessa::settings::kSettingsPath)); },
                    readAndParseFloor, batch);
      // What a writer adds before its atomic write: the dictionary serialised as XML by libplist.
      addPairedCase("settings/serialize" + n, prepare,
                    [] { benchmark::DoNotOptimize(serializeXml(current->parsed->node())); }, readAndParseFloor, batch);
      addPairedCase("settings/parse-in-memory" + n, prepare, [] { parse(current->bytes.data(), current->bytes.size()); },
                    readAndParseFloor, batch);
    }
    // Files of as many keys with five named modes among them (61 keys), one on: the load gathers
    // them in its walk and puts the mode on over the top level.
    for (int keys : {1000, 10000}) {
      const std::string n = std::string("/").append(std::to_string(keys));
      auto prepare = [keys] { enter(keys, 5); };
      addPairedCase("settings/load/five-modes" + n, prepare, [] { orvessa::settings::settingsLoad(); }, readAndParseFloor,
                    keys <= 10 ? 64 : 1, Charge::Both);
    }
    for (int count : {10'000, 100'000, 1'000'000}) {
      auto prepare = [count] {
        integers = &useWorld<IntegersWorld>("integers " + std::to_string(count),
                                            [count] { return std::make_unique<IntegersWorld>(count); });
      };
      addCase("settings/encode-binary/" + std::to_string(count), prepare,
              [] { benchmark::DoNotOptimize(sim::internal::encodeBinary(integers->root)); });
    }
  }
} registerSettingsCases;

}  // namespace
}  // namespace bench
