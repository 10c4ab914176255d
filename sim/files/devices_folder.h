// The devices folder, where named devices and the tools' shared state (the temporary devices'
// shell history) live. It is the user's own and closed to others' writes; everything in it is
// reached from its descriptor without following a link, so nobody else can point a name at
// another folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim::cli {

class DevicesFolder {
 public:
  // Opens the folder at `path` and checks it: a folder (a link the user made to one is followed;
  // one planted by another user in a shared folder is not), this user's, writable by nobody else.
  // With `make`, an absent folder is made 0700 (its parents as the umask allows). Nothing when it
  // is absent and not made; throws std::runtime_error with a one-line reason when refused.
  static std::optional<DevicesFolder> open(const std::filesystem::path& path, bool make);
  DevicesFolder(DevicesFolder&& other) noexcept;
  DevicesFolder& operator=(DevicesFolder&&) = delete;
  DevicesFolder(const DevicesFolder&) = delete;
  ~DevicesFolder();

  const std::filesystem::path& path() const { return path_; }

  // The entry `name` may serve as a named device: absent, or a folder of this user's (not a link,
  // not another user's). Throws std::runtime_error saying why not.
  void checkDeviceEntry(const std::string& name) const;

  // A file of the tools' own in the folder, 0600, never through a link and never a FIFO or device:
  // nothing when absent; nothing, with `reason`, when it is not this user's regular file or is
  // larger than `maxBytes`.
  std::optional<std::string> readOwnFile(const std::string& name, size_t maxBytes, std::string* reason = nullptr) const;
  // Replaces it atomically (a temporary file beside it, renamed over it); a link there is replaced,
  // not followed.
  bool writeOwnFile(const std::string& name, std::string_view bytes, std::string* reason = nullptr) const;

 private:
  DevicesFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace sim::cli
