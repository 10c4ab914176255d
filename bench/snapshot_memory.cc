// orvessa-snapshot-memory: the heap that the tweak's snapshot keeps after a settings load of a
// file with 10,000 answered apps. Each case runs in a fresh child process: mallinfo2's bytes in
// use (arena and large blocks) are read before and after the load (which frees the parsed file before it returns), so the
// difference is what the snapshot holds.
//
// usage: orvessa-snapshot-memory   prints JSON on stdout
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/support.h"
#include "settings/snapshot.h"

namespace {

struct Case {
  const char* name;
  int apps;
  bool alternate;     // every other app answered NO rather than all YES
  int identifierPad;  // extra characters in every identifier
};

// Bytes handed out by malloc: from the arena, and in regions of their own (large blocks).
size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap bytes the snapshot holds after the load, measured in a child process.
long measure(const Case& c) {
  auto* result = static_cast<long*>(mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  *result = -1;
  const pid_t child = fork();
  if (child == 0) {
    bench::ScratchDevice device;
    bench::SettingsShape shape{.trueFlags = {"isOrvessaActive"}, .apps = c.apps, .alternate = c.alternate};
    std::string xml = bench::settingsXml(shape);
    if (c.identifierPad > 0) {
      // Longer identifiers: "com.example.app" becomes "com.example.<pad>app".
      std::string longer;
      const std::string from = "com.example.", to = "com.example." + std::string(c.identifierPad, 'x') + ".";
      for (size_t at = 0;;) {
        const size_t hit = xml.find(from, at);
        longer.append(xml, at, hit == std::string::npos ? std::string::npos : hit - at);
        if (hit == std::string::npos) break;
        longer += to;
        at = hit + from.size();
      }
      xml = std::move(longer);
    }
    device.writeSettings(xml);
    xml.clear();
    xml.shrink_to_fit();
    sim::attachProcess(device.root(), "SpringBoard");
    orvessa::settings::settingsLoad();  // once, so that lazily made platform state is in place
    orvessa::settings::snapshot() = {};
    malloc_trim(0);
    const size_t before = heapInUse();
    orvessa::settings::settingsLoad();
    const size_t after = heapInUse();
    if (orvessa::settings::snapshot().answeredApps.size() != static_cast<size_t>(c.apps)) _exit(1);
    *result = static_cast<long>(after) - static_cast<long>(before);
    sim::endProcess();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const long bytes = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? *result : -1;
  munmap(result, sizeof(long));
  return bytes;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"10000-apps-all-yes", 10000, false, 0},
      {"10000-apps-half-yes", 10000, true, 0},
      {"10000-apps-all-yes-long-ids", 10000, false, 24},
  };
  std::printf("{\n");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::printf("  \"%s\": {\"bytes\": %ld, \"identifier_length\": %d}%s\n", c.name, measure(c),
                static_cast<int>(bench::appId(0).size()) + (c.identifierPad ? c.identifierPad + 1 : 0),
                i + 1 < std::size(cases) ? "," : "");
  }
  std::printf("}\n");
  return 0;
}
