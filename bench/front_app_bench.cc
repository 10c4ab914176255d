// One front-app pass: the home screen comes to the front with quiet mode, inCall and enableInApp
// on, and the run loop then serves the change notifications the pass posted (the settings loads
// they cause). Against the floor of the atomic writes such a pass makes, done bare (see
// bareWrites), with the bytes the files hold after a pass. With 10, 1,000 and 10,000 answered apps
// in the settings file.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/support.h"
#include "host/plist.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/notifications.h"

namespace bench {
namespace {

const int kAppCounts[] = {10, 1000, 10000};

struct FrontAppWorld : World {
  explicit FrontAppWorld(int apps)
      : booted(SettingsShape{.trueFlags = {"isOrvessaActive", "inCall", "enableInApp"}, .apps = apps}) {
    pass();  // the files as a pass leaves them
    settingsBytes = readWhole(booted.device.settingsPath());
  }
  std::filesystem::path storePath() const {
    return booted.device.root() / "var/mobile/Library/Preferences/ByHost" /
           ("org.tallowgate.orvessa." + sim::deviceConfig().hostId + ".plist");
  }
  // The pass, then the run loop's turn that delivers its posts. Returns the observer runs.
  int pass() {
    booted.home->appToFront(std::nullopt);
    const int runs = booted.home->runLoop();
    booted.forgetRecords();
    return runs;
  }
  // The atomic writes a pass makes, bare, each to where `to` puts it: the settings file twice (call
  // detection, in-app mode). The current-host store's two keys are synchronised too, but a pass
  // after the first finds them set already and the store is not written (front-app-counts).
  template <typename Where>
  void bareWrites(Where to) {
    bareAtomicWrite(to(booted.device.settingsPath()), settingsBytes);
    bareAtomicWrite(to(booted.device.settingsPath()), settingsBytes);
  }
  BootedHome booted;
  std::string settingsBytes;
};

FrontAppWorld* current = nullptr;

void enter(int apps) {
  current = &useWorld<FrontAppWorld>(std::string("front-app ").append(std::to_string(apps)),
                                     [apps] { return std::make_unique<FrontAppWorld>(apps); });
}

// Writes, settings loads and posts of one pass, as JSON. A write is a uniquely named temporary
// renamed over its file; renames away from unique names are never merged into one event.
std::string perPass(int apps) {
  enter(apps);
  const std::filesystem::path folder = current->booted.device.settingsPath().parent_path();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(watch, folder.c_str(), IN_MOVED_FROM);
  inotify_add_watch(watch, (folder / "ByHost").c_str(), IN_MOVED_FROM);
  const uint64_t postsBefore = sim::postCount(orvessa::settings::kChangeNotification);
  const int loads = current->pass();
  const uint64_t posts = sim::postCount(orvessa::settings::kChangeNotification) - postsBefore;
  int settingsWrites = 0, storeWrites = 0;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len ? event->name : "";
      auto temporaryOf = [&](const std::filesystem::path& file) {
        return name.starts_with(std::string(".").append(file.filename().string()).append("."));
      };
      if (temporaryOf(current->booted.device.settingsPath())) ++settingsWrites;
      if (temporaryOf(current->storePath())) ++storeWrites;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  char json[256];
  std::snprintf(json, sizeof json,
                "{\"apps\": %d, \"settings_file_writes\": %d, \"current_host_store_writes\": %d, "
                "\"settings_loads\": %d, \"change_notifications\": %llu}",
                apps, settingsWrites, storeWrites, loads, static_cast<unsigned long long>(posts));
  return json;
}

const struct Register {
  Register() {
    for (int apps : kAppCounts) {
      const std::string n = std::string("/").append(std::to_string(apps));
      auto prepare = [apps] { enter(apps); };
      addPairedCase("front-app/home-quiet-incall-inapp" + n, prepare, [] { current->pass(); },
                    [] { current->bareWrites(besideForFloor); });
    }
    // The same pass when another writer replaced the settings file since the last pass (the settings pane,
    // the switch): the pass reads and parses the whole file again and writes it whole. The floor's
    // writes over the file are that other writer. Reported; no limit.
    for (int apps : kAppCounts) {
      addPairedCase("outside-write/front-app/" + std::to_string(apps), [apps] { enter(apps); }, [] { current->pass(); },
                    [] { current->bareWrites([](const std::filesystem::path& path) { return path; }); });
    }
    // What a pass that meets another writer's file cannot avoid beyond its writes, against the same
    // floor: it reads the whole file, serialises the dictionary for its first write, and (without
    // the splice) its second, and the settings load that its posts cause reads the file again.
    for (int apps : kAppCounts) {
      addPairedCase("front-app-unavoidable/reads-and-serialisations/" + std::to_string(apps), [apps] { enter(apps); },
                    [] {
                      benchmark::DoNotOptimize(host::plist::readDictionary(orvessa::settings::kSettingsPath));
                      const auto dict = host::plist::readDictionary(orvessa::settings::kSettingsPath);
                      for (int write = 0; write < 2; ++write) benchmark::DoNotOptimize(serializeXml(dict->node()));
                    },
                    [] { current->bareWrites(besideForFloor); }, 1, Charge::Both);
    }
    addReport("front-app-counts", [] {
      std::string out = "[";
      for (int apps : kAppCounts) out += (out.size() > 1 ? ", " : "") + perPass(apps);
      return out + "]";
    });
  }
} registerFrontAppCases;

}  // namespace
}  // namespace bench
