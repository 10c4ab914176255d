// The platform's own folders in a device (.sim and below), opened and checked before use, and the
// refusals that say why a device is not used.
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace sim::internal {

// Device folders used by the services, inside the device root.
std::string_view platformFolderName();  // ".sim"

// The platform's own folder `relative` (".sim/notify") of the device at `root`, its last part
// opened below `dirFd` without following a link, and checked: a folder, this user's, closed to
// everyone else. Check: an absent folder means there is no device. Open: one that is absent is
// made (0700). Make: as Open, and a folder of the user's that others may enter is closed. Returns
// the descriptor; throws std::runtime_error saying what failed or why the device is refused.
enum class PrivateFolder { Check, Open, Make };
int openPrivateFolder(int dirFd, const std::filesystem::path& root, const std::string& relative, PrivateFolder how);

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The system's reason, as the end of a sentence ("permission denied").
std::string reasonOf(int error);
std::string octal(mode_t mode);
std::string ownerProblem(const std::string& shown, uid_t owner);
// Each throws std::runtime_error naming the device and why.
[[noreturn]] void refuse(const std::filesystem::path& root, const std::string& why);
[[noreturn]] void cannotOpen(const std::filesystem::path& root, const std::string& shown, int error);
[[noreturn]] void noDevice(const std::filesystem::path& root, const char* why);

}  // namespace sim::internal
