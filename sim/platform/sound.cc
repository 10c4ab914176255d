// The sound service: every request is appended to a device-wide log, so that what any process
// played (vibrations above all) can be seen.
#include "host/sound.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sim/platform/sim.h"

namespace host::sound {

void playSystemSound(uint32_t soundId) {
  if (!sim::attached()) return;
  std::string line = std::string(sim::processName()) + " " + std::to_string(soundId) + "\n";
  // One small append is atomic, so processes never mix their lines.
  int fd = open((sim::deviceRoot() / ".sim" / "sounds.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

}  // namespace host::sound

namespace sim {

uint64_t soundCount(uint32_t soundId) {
  if (!attached()) return 0;
  std::ifstream log(deviceRoot() / ".sim" / "sounds.log");
  std::string process;
  uint32_t id = 0;
  uint64_t count = 0;
  while (log >> process >> id)
    if (id == soundId) ++count;
  return count;
}

}  // namespace sim
