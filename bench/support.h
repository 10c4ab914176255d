// What the benchmark programs share: throw-away devices, settings files of a chosen size, and the
// home-screen process with the tweak in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "sim/device/home_screen.h"
#include "sim/platform/process/device_config.h"

namespace bench {

// A device folder under the temporary folder, removed with everything in it when the object goes.
class ScratchDevice {
 public:
  explicit ScratchDevice(const sim::DeviceConfig& config = {});
  ~ScratchDevice();
  ScratchDevice(const ScratchDevice&) = delete;
  ScratchDevice& operator=(const ScratchDevice&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path settingsPath() const;
  // Replaces the settings file with these bytes (not atomically: nobody reads it yet).
  void writeSettings(const std::string& bytes) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path root_;
};

// A bundle identifier of realistic length (longer than a short-string buffer), one per index.
std::string appId(int index);

// A settings file as the writers write it (libplist XML): the flags named true, then `apps`
// "Silenced:" keys for appId(0..apps-1), then marker and in-app keys for the first apps.
struct SettingsShape {
  std::vector<std::string_view> trueFlags;
  int apps = 0;
  bool silenced = true;    // the value of every "Silenced:" key
  bool alternate = false;  // instead: true, false, true, ... (apps answered YES and NO)
  int markers = 0;         // "listItem:" keys, true
  int inApp = 0;           // "inAppVesk:" keys, true
  // Named modes, each with kKeysPerMode keys (its options, a schedule, callers; all but the first
  // its own apps too); the first is on (activeMode) and holds back as the top level does. With
  // `modeLetsThrough` the mode on also lets allowed people's and time-sensitive messages through,
  // so a bulletin it holds back is first asked for its sender and its mark.
  int modes = 0;
  bool modeLetsThrough = false;
  static constexpr int kKeysPerMode = 12;
};
std::string settingsXml(const SettingsShape& shape);
// The number of keys settingsXml writes for a shape.
int keyCount(const SettingsShape& shape);

// The home-screen process on a scratch device with that settings file, booted with the tweak. Only
// one can live at a time (one simulated process per OS process).
struct BootedHome {
  // `beforeLoad` runs once the host classes exist and before the tweak replaces any method.
  explicit BootedHome(const SettingsShape& shape, const std::function<void()>& beforeLoad = {},
                      const sim::DeviceConfig& config = {});
  ~BootedHome();

  // Empties what the host classes record, so that a long run does not grow memory without bound.
  void forgetRecords();

  ScratchDevice device;
  std::unique_ptr<sim::device::HomeScreen> home;
};

// Reads a whole file; empty when it cannot.
std::string readWhole(const std::filesystem::path& path);

// The floor of one atomic replacement of the file at `path` by `bytes`, with nothing but the system
// calls it needs: a new file in the same folder, written, flushed, made readable, renamed over the
// target, then the folder flushed.
void bareAtomicWrite(const std::filesystem::path& path, const std::string& bytes);

// Where a floor writes in place of `path`: a file of its own beside it (same folder, so the same
// file system and the same folder flush). Between two of its writes the home screen meets its own
// last write, as on a phone where it is the settings file's usual writer; a floor that wrote over
// the file would make every subject run meet another writer's file and parse it whole (that case
// is measured apart, as outside-write/...).
std::filesystem::path besideForFloor(const std::filesystem::path& path);

// What a writer does before its atomic write: the property-list node serialised as XML by
// libplist, then freed. Returns the length, so that the work cannot be optimised away.
uint32_t serializeXml(void* node);

// What a group of cases runs against (a device, a booted home screen). Only one lives at a time,
// since an OS process holds one simulated process: asking for another ends the current one first.
struct World {
  virtual ~World() = default;
  std::string key;
};
std::unique_ptr<World>& worldSlot();

// The world under `key`, made by `make` (returning std::unique_ptr<W>) unless it is alive already.
template <typename W, typename Make>
W& useWorld(const std::string& key, Make make) {
  std::unique_ptr<World>& slot = worldSlot();
  if (auto* alive = dynamic_cast<W*>(slot.get()); alive && alive->key == key) return *alive;
  slot.reset();
  std::unique_ptr<W> made = make();
  made->key = key;
  W& result = *made;
  slot = std::move(made);
  return result;
}

// --- Cases -----------------------------------------------------------------------------------

// A case counted in instructions under callgrind (orvessa-bench --count): `prepare` runs outside
// the count, then `loop(n)` runs n iterations of the measured body.
struct CountedCase {
  std::string name;
  std::function<void()> prepare;
  std::function<void(long)> loop;
};
std::vector<CountedCase>& countedCases();

// A figure that is not a time (counts, say), printed as JSON by orvessa-bench --report NAME.
void addReport(const std::string& name, std::function<std::string()> report);
const std::vector<std::pair<std::string, std::function<std::string()>>>& reports();

// A case counted in instructions only (orvessa-bench --count).
template <typename Prepare, typename Body>
void addCounted(const std::string& name, Prepare prepare, Body body) {
  countedCases().push_back({name, prepare, [body](long n) {
                              for (long i = 0; i < n; ++i) body();
                            }});
}

// Registers one case twice: as a Google Benchmark timed per iteration, and as a counted case.
// `prepare` runs before each timed run (it may build the world the body uses); `body` is one
// iteration.
template <typename Prepare, typename Body>
void addCase(const std::string& name, Prepare prepare, Body body) {
  benchmark::RegisterBenchmark(name.c_str(), [prepare, body](benchmark::State& state) {
    prepare();
    for (auto _ : state) body();
  });
  addCounted(name, prepare, body);
}

double median(std::vector<double> values);

// Registers a subject and its floor measured as pairs: each iteration runs `batch` calls of the
// one and then `batch` calls of the other (which goes first alternates), so that both meet the
// same machine, which other work shares and whose disk is slow at times. Reports the counters
// subject_ns and floor_ns (medians over the pairs, per call) and ratio (the median of the pairs'
// ratios); the iteration time is the subject's batch, or both batches with Charge::Both (for a
// subject much shorter than its floor, which would otherwise run the floor for far too long). Also
// registers both as counted cases, named NAME/subject and NAME/floor.
enum class Charge { Subject, Both };
template <typename Prepare, typename Subject, typename Floor>
void addPairedCase(const std::string& name, Prepare prepare, Subject subject, Floor floor, int batch = 1,
                   Charge charge = Charge::Subject) {
  benchmark::RegisterBenchmark(name.c_str(), [prepare, subject, floor, batch, charge](benchmark::State& state) {
    prepare();
    std::vector<double> subjectNs, floorNs, ratios;
    auto timed = [batch](auto&& body) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < batch; ++i) body();
      return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / batch;
    };
    for (auto _ : state) {
      double s = 0, f = 0;
      if (subjectNs.size() % 2 == 0) {
        s = timed(subject);
        f = timed(floor);
      } else {
        f = timed(floor);
        s = timed(subject);
      }
      subjectNs.push_back(s);
      floorNs.push_back(f);
      ratios.push_back(s / f);
      state.SetIterationTime((charge == Charge::Both ? s + f : s) * batch / 1e9);
    }
    state.counters["subject_ns"] = median(subjectNs);
    state.counters["floor_ns"] = median(floorNs);
    state.counters["ratio"] = median(ratios);
  })->UseManualTime();
  addCounted(name + "/subject", prepare, subject);
  addCounted(name + "/floor", prepare, floor);
}

}  // namespace bench
