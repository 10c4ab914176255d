// A folder the owner named, from which paths that others give are opened: never out of it. No
// absolute path, no '..', and no symbolic link is followed on the way or at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sim::cli {

class FilesFolder {
 public:
  // The folder opened now (a link to it is followed: the owner named it); nothing, with the
  // reason, when it is not a folder that can be opened.
  static std::optional<FilesFolder> open(const std::filesystem::path& folder, std::string* why);
  FilesFolder(FilesFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  FilesFolder& operator=(FilesFolder&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
    return *this;
  }
  ~FilesFolder();

  // The entry at `relative` (a file or a folder), opened read-only below the folder: its
  // descriptor, owned by the caller, or -1 with the reason.
  int openEntry(std::string_view relative, std::string* why) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  FilesFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace sim::cli
