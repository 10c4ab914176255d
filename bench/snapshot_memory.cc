// orvessa-snapshot-memory: the heap of the tweak in the home-screen process, for settings files of
// 10, 1,000 and 10,000 answered apps. Each case runs in a fresh child process whose every
// allocation is counted (bench/heap_counter.cc), booted with a file of flags only; then the large
// file is put in place and its settings load brought by a change notification:
//
//   steady: what stays after the load: the snapshot's lists and the dictionary the tweak keeps
//           with the file's identity (so that its own writes are not parsed again);
//   load peak: the most in use during the load, above what was in use before it (the file's bytes
//           and its parse tree while the snapshot is rebuilt);
//   pass peak / pass steady: the same for one front-app pass (the home screen comes to the front,
//           then the run loop serves the pass's posts), steady measured from before the load.
//
// usage: orvessa-snapshot-memory   prints JSON on stdout
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/heap_counter.h"
#include "bench/support.h"
#include "host/notify.h"
#include "settings/change_signal.h"

namespace {

struct Case {
  const char* name;
  int apps;
  bool alternate;     // every other app answered NO rather than all YES
  int identifierPad;  // extra characters in every identifier
  bool pass;          // also measure a front-app pass
};

struct Figures {
  long steady = -1, loadPeak = -1, passPeak = -1, passSteady = -1;
};

std::string withLongerIdentifiers(const std::string& xml, int pad) {
  // "com.example.app" becomes "com.example.<pad>.app".
  std::string longer;
  const std::string from = "com.example.", to = "com.example." + std::string(pad, 'x') + ".";
  for (size_t at = 0;;) {
    const size_t hit = xml.find(from, at);
    longer.append(xml, at, hit == std::string::npos ? std::string::npos : hit - at);
    if (hit == std::string::npos) break;
    longer += to;
    at = hit + from.size();
  }
  return longer;
}

Figures measure(const Case& c) {
  auto* result = static_cast<Figures*>(mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  *result = {};
  const pid_t child = fork();
  if (child == 0) {
    const std::vector<std::string_view> flags{"isOrvessaActive", "inCall", "enableInApp"};
    bench::BootedHome booted(bench::SettingsShape{.trueFlags = flags});
    std::string xml = bench::settingsXml(bench::SettingsShape{.trueFlags = flags, .apps = c.apps, .alternate = c.alternate});
    if (c.identifierPad > 0) xml = withLongerIdentifiers(xml, c.identifierPad);
    booted.device.writeSettings(xml);
    xml.clear();
    xml.shrink_to_fit();
    booted.forgetRecords();

    Figures figures;
    const long before = static_cast<long>(bench::heap::inUse());
    bench::heap::resetPeak();
    host::notify::post(orvessa::settings::kChangeNotification);
    booted.home->runLoop();
    booted.forgetRecords();
    figures.steady = static_cast<long>(bench::heap::inUse()) - before;
    figures.loadPeak = static_cast<long>(bench::heap::peak()) - before;
    const auto* snapshot = booted.home->snapshot();
    if (!snapshot || snapshot->answeredApps.size() != static_cast<size_t>(c.apps)) _exit(1);
    if (c.pass) {
      const long beforePass = static_cast<long>(bench::heap::inUse());
      bench::heap::resetPeak();
      booted.home->appToFront(std::nullopt);
      booted.home->runLoop();
      booted.forgetRecords();
      figures.passPeak = static_cast<long>(bench::heap::peak()) - beforePass;
      figures.passSteady = static_cast<long>(bench::heap::inUse()) - before;
    }
    *result = figures;
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const Figures figures = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? *result : Figures{};
  munmap(result, sizeof(Figures));
  return figures;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"10-apps", 10, false, 0, true},
      {"1000-apps", 1000, false, 0, true},
      {"10000-apps-all-yes", 10000, false, 0, true},
      {"10000-apps-half-yes", 10000, true, 0, false},
      {"10000-apps-all-yes-long-ids", 10000, false, 24, false},
  };
  std::printf("{\n");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Figures f = measure(c);
    std::printf("  \"%s\": {\"apps\": %d, \"identifier_length\": %d, \"steady_bytes\": %ld, \"load_peak_bytes\": %ld, "
                "\"pass_peak_bytes\": %ld, \"pass_steady_bytes\": %ld}%s\n",
                c.name, c.apps, static_cast<int>(bench::appId(0).size()) + (c.identifierPad ? c.identifierPad + 1 : 0),
                f.steady, f.loadPeak, f.passPeak, f.passSteady, i + 1 < std::size(cases) ? "," : "");
  }
  std::printf("}\n");
  return 0;
}
