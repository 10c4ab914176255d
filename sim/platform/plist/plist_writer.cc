// Writing property-list files: the form, the check that the bytes will read back, and the atomic
// replacement of the file.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <plist/plist.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/plist.h"
#include "sim/platform/plist/file_counts.h"
#include "sim/platform/plist/plist_binary_writer.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/plist/plist_flat_xml.h"
#include "sim/platform/plist/replace_file.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"

namespace sim::internal {
namespace {

constexpr int kTemporarySuffix = 6;
constexpr time_t kStaleTemporarySeconds = 60;

bool isTemporaryName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 2 + kTemporarySuffix || !name.starts_with(".")) return false;
  if (name.substr(1, base.size()) != base || name[base.size() + 1] != '.') return false;
  for (char c : name.substr(base.size() + 2)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// When this process must next look for stale temporaries of a file (its folder and name): none
// it saw can be stale before then, and one a writer makes later is stamped no earlier than the look.
struct StaleScans {
  std::map<std::tuple<dev_t, ino_t, std::string>, time_t> nextLook;
  bool cleared = false;  // forgotten when the process ends
};

StaleScans& staleScans() {
  static StaleScans scans;
  return scans;
}

// A writer killed between creating its temporary file and renaming it leaves the file behind.
// Nobody else would ever remove it, so each writer removes those of its target that have not
// changed for a minute: a live writer renames its own within moments, and one that loses its
// file that way only fails its write. The folder is read again only once one could have turned
// stale since this process last read it, not on every write.
void removeStaleTemporaries(int dirFd, std::string_view base) {
  struct stat folder {};
  if (::fstat(dirFd, &folder) != 0) return;
  StaleScans& scans = staleScans();
  if (!scans.cleared && sim::attached()) {
    scans.cleared = true;
    sim::atProcessEnd([] { staleScans() = StaleScans{}; });
  }
  const time_t now = ::time(nullptr);
  const auto key = std::make_tuple(folder.st_dev, folder.st_ino, std::string(base));
  if (auto next = scans.nextLook.find(key); next != scans.nextLook.end() && now < next->second) return;
  const int scanFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scanFd < 0) return;
  DIR* dir = ::fdopendir(scanFd);
  if (!dir) {
    ::close(scanFd);
    return;
  }
  time_t nextLook = now + kStaleTemporarySeconds;
  while (dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name, base)) continue;
    struct stat info {};
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_uid != ::geteuid()) continue;
    if (info.st_mtime > now - kStaleTemporarySeconds) {
      nextLook = std::min(nextLook, info.st_mtime + kStaleTemporarySeconds);
      continue;
    }
    ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
  // Only a process's own record: without one (no process attached) every write looks.
  if (sim::attached()) scans.nextLook[key] = nextLook;
}

// A new, uniquely named temporary file for `base` in the folder; -1 on failure.
int createTemporary(int dirFd, std::string_view base, std::string& name) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTemporarySuffix];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    name = "." + std::string(base) + ".";
    for (unsigned char r : random) name += letters[r % (sizeof letters - 1)];
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t w = ::write(fd, data, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    length -= static_cast<size_t>(w);
  }
  return true;
}

void setReason(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
}

// What the tree's keys and values need, found without recursion.
struct TreeForms {
  bool valid = true;  // every key and string is valid UTF-8
  bool xml = true;    // and XML carries every key and value exactly
};

// libplist's XML writer keeps whole seconds of a date, writes a UID as a dictionary and an unsigned
// integer past INT64_MAX as a negative one: such values need the binary form to read back as they
// were. (The mark of a large unsigned integer shows only in a comparison with a plain node.)
bool xmlCarriesValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_UID:
      return false;
    case PLIST_DATE: {
      int32_t seconds = 0, micros = 0;
      plist_get_date_val(node, &seconds, &micros);
      plist_t whole = plist_new_date(seconds, 0);
      const bool exact = plist_compare_node_value(node, whole);
      plist_free(whole);
      return exact;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      if (value <= static_cast<uint64_t>(INT64_MAX)) return true;
      plist_t plain = plist_new_uint(value);
      const bool same = plist_compare_node_value(node, plain);
      plist_free(plain);
      return same;
    }
    default:
      return true;
  }
}

TreeForms treeForms(plist_t root) {
  TreeForms forms;
  auto note = [&](std::string_view text) {
    const TextForms t = textForms(text);
    forms.valid = forms.valid && t.valid;
    forms.xml = forms.xml && t.xml;
  };
  struct Level {
    plist_t node;
    void* iter;
    bool dict;
  };
  std::vector<Level> stack;
  auto enter = [&](plist_t node) {
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      note(text ? std::string_view(text, length) : std::string_view());
    } else if (type == PLIST_DICT) {
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      stack.push_back({node, iter, true});
    } else if (type == PLIST_ARRAY) {
      plist_array_iter iter = nullptr;
      plist_array_new_iter(node, &iter);
      stack.push_back({node, iter, false});
    } else if (forms.xml && !xmlCarriesValue(node)) {
      forms.xml = false;
    }
  };
  enter(root);
  while (forms.valid && !stack.empty()) {
    Level& level = stack.back();
    plist_t child = nullptr;
    if (level.dict) {
      char* key = nullptr;
      plist_dict_next_item(level.node, level.iter, &key, &child);
      if (key) {
        note(key);
        free(key);
      }
    } else {
      plist_array_next_item(level.node, level.iter, &child);
    }
    if (!child) {
      free(level.iter);
      stack.pop_back();
      continue;
    }
    enter(child);  // may grow the stack; `level` is not used after this
  }
  for (Level& level : stack) free(level.iter);
  return forms;
}

// libplist writes a carriage return raw, and every XML reader reads a raw one as a line feed; as a
// character reference it reads back as itself. libplist writes no carriage return of its own.
void escapeCarriageReturns(std::string& xml) {
  if (xml.find('\r') == std::string::npos) return;
  std::string out;
  out.reserve(xml.size() + 64);
  for (char c : xml) {
    if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  xml.swap(out);
}

// The XML of a dictionary holding only booleans, strings and integers that libplist writes as
// signed numbers (the settings file's shape), written here byte for byte as libplist writes it, and
// what its texts can be carried in, found in the same walk: libplist's writer and a second walk
// cost several times more for the same bytes, twice in every front-app pass. Other shapes are
// left to libplist (`flat` false).
struct FlatXml {
  bool flat = false;
  TreeForms forms;
  std::string bytes;  // when flat and forms.xml
};

FlatXml flatXml(plist_t root) {
  FlatXml result;
  if (plist_get_node_type(root) != PLIST_DICT) return result;
  // libplist writes an empty dictionary as "<dict/>", or as an open and a close tag once it has
  // held keys: its own writer, which costs nothing here, tells them apart.
  if (plist_dict_get_size(root) == 0) return result;
  std::string& out = result.bytes;
  out = kFlatXmlHead;
  out += kFlatXmlOpen;
  TextForms forms{true, true};
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root, &iter);
  bool flat = true;
  while (flat) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root, iter, &key, &value);
    if (!value) {
      free(key);
      break;
    }
    flat = appendFlatEntry(out, key, value, forms);
    free(key);
  }
  free(iter);
  result.flat = flat;
  result.forms = {forms.valid, forms.xml};
  if (flat) out += kFlatXmlClose;
  return result;
}

std::optional<std::string> xmlBytes(plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) return std::nullopt;
  std::string bytes(xml, length);
  plist_to_xml_free(xml);
  escapeCarriageReturns(bytes);
  return bytes;
}

}  // namespace

bool splitInside(std::string_view systemPath, std::string& folder, std::string& name) {
  // A plain absolute path (no ".", "..", or empty part) is split as it stands: the same few are
  // split on every write and lock, and normalising one costs more than the write's own work.
  if (isPlainSystemPath(systemPath)) {
    const size_t slash = systemPath.rfind('/');
    folder.assign(systemPath.substr(1, slash == 0 ? 0 : slash - 1));
    name.assign(systemPath.substr(slash + 1));
    return true;
  }
  const std::filesystem::path inside = std::filesystem::path("/" + std::string(systemPath)).lexically_normal().relative_path();
  name = inside.filename().string();
  folder = inside.parent_path().string();
  return !(name.empty() || name == "." || name == "..");
}

int openFolderInsideRoot(std::string_view relative) {
  // One call where the kernel has it: no link followed on the way, nothing outside the root.
  // Where it is missing or refused (an older kernel, a sandbox), a step at a time.
  std::string inside(relative);
  while (inside.starts_with('/')) inside.erase(0, 1);
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  // Below the root the process holds open, without opening it again.
  if (const int rootFd = deviceRootFd(); rootFd >= 0 && !inside.empty()) {
    const long opened = ::syscall(SYS_openat2, rootFd, inside.c_str(), &how, sizeof how);
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL))
      return static_cast<int>(opened);
  }
  int fd = ::open(sim::deviceRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fd;
  if (inside.empty()) return fd;
  const long opened = ::syscall(SYS_openat2, fd, inside.c_str(), &how, sizeof how);
  if (opened >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EINVAL)) {
    ::close(fd);
    return static_cast<int>(opened);
  }
  for (const std::filesystem::path& part : std::filesystem::path(relative)) {
    if (fd < 0) break;
    if (part.empty() || part == "/") continue;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Whether `name` is still the file the writer read; links followed, as the reader follows them.
// Where the times are coarse, the bytes are compared too (through their checksum).
bool stillTheFileRead(int dirFd, const std::string& name, OnlyOver& onlyOver) {
  onlyOver.changed = identityOfPath(name, dirFd) != onlyOver.file;
  return !onlyOver.changed;
}

namespace {

// replaceFileAt, with the new file's bytes written by `fill`; `bytes` are those bytes when they are
// at hand (for the identity).
bool replaceFileWith(int dirFd, const std::string& name, const std::function<bool(int fd)>& fill, std::string_view bytes,
                     mode_t mode, std::string* reason, Durability durability, host::plist::FileIdentity* identity,
                     OnlyOver* onlyOver) {
  const bool flush = durability == Durability::Flushed && sim::writesDurable();
  removeStaleTemporaries(dirFd, name);
  std::string temp;
  const int fd = createTemporary(dirFd, name, temp);
  if (fd < 0) {
    setReason(reason, std::string("cannot make a temporary file beside it: ") + std::strerror(errno));
    return false;
  }
  bool ok = fill(fd) && (!flush || ::fsync(fd) == 0);
  if (!ok) setReason(reason, std::string("cannot write a temporary file beside it: ") + std::strerror(errno));
  (void)::fchmod(fd, mode);  // created private; the mode the file is meant to have
  // The system stamps files with a coarse clock (every file of the same few milliseconds has the
  // same times) and reuses a replaced file's inode at once, so two versions of the file could
  // look the same to a writer that compares identities. A stamp from the fine clock tells them apart.
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec stamps[2] = {now, now};
  (void)::futimens(fd, stamps);
  // Kept open past the rename, so the identity is the new file's own even if another writer
  // replaces it at once (the rename itself moves its change time).
  const int ownFile = identity ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (::close(fd) != 0 && ok) {
    ok = false;
    setReason(reason, std::string("cannot write a temporary file beside it: ") + std::strerror(errno));
  }
  std::optional<RenameSection> section;  // from the check to the rename
  if (ok && onlyOver) section.emplace(dirFd, name);
  if (ok && onlyOver && !stillTheFileRead(dirFd, name, *onlyOver)) {
    ok = false;
    setReason(reason, "changed by another writer since it was read");
  }
  // rename replaces whatever is at the target, a planted symlink included, without following it.
  if (ok && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
    ok = false;
    setReason(reason, std::string("cannot put the new file in place: ") + std::strerror(errno));
  }
  section.reset();
  if (!ok) {
    ::unlinkat(dirFd, temp.c_str(), 0);
  } else if (flush) {
    (void)::fsync(dirFd);  // makes the rename itself durable; best effort
  }
  if (ownFile >= 0) {
    if (ok) *identity = identityOfOpenFile(ownFile, bytes);
    ::close(ownFile);
  }
  return ok;
}

}  // namespace

bool replaceFileAt(int dirFd, const std::string& name, std::string_view bytes, mode_t mode, std::string* reason,
                   Durability durability, host::plist::FileIdentity* identity, OnlyOver* onlyOver) {
  const auto fill = [&](int fd) { return writeAll(fd, bytes.data(), bytes.size()); };
  return replaceFileWith(dirFd, name, fill, bytes, mode, reason, durability, identity, onlyOver);
}

bool replaceFileFilledAt(int dirFd, const std::string& name, const std::function<bool(int fd)>& fill, mode_t mode,
                         std::string* reason) {
  return replaceFileWith(dirFd, name, fill, {}, mode, reason, Durability::Flushed, nullptr, nullptr);
}

// The bytes a writer puts in place: XML when it carries every string and stays inside the reader's
// bounds, the binary form otherwise (it carries every string and holds no indentation). Either is
// checked as the reader will check it, so no writer ever leaves a file that the reader refuses.
std::optional<std::string> serialisedDictionary(const void* root, std::string* reason, bool* flatForm) {
  if (flatForm) *flatForm = false;
  plist_t node = const_cast<plist_t>(root);
  FlatXml flat = flatXml(node);
  const TreeForms forms = flat.flat ? flat.forms : treeForms(node);
  if (!forms.valid) {
    setReason(reason, "a key or string is not valid UTF-8");
    return std::nullopt;
  }
  if (forms.xml) {
    if (flat.flat) {
      // Its shape is known without a look: a plist holding one dictionary of plain values.
      if (flat.bytes.size() <= kMaxFileBytes && 2 * uint64_t{plist_dict_get_size(node)} + 2 <= kMaxNodes) {
        if (flatForm) *flatForm = true;
        return std::move(flat.bytes);
      }
    } else {
      std::optional<std::string> xml = xmlBytes(node);
      if (xml && xml->size() <= kMaxFileBytes && xmlShapeIsSafe(*xml)) return xml;
    }
  }
  std::string why;
  std::optional<std::string> binary = encodeBinary(root, &why);
  if (!binary) {
    setReason(reason, "cannot be written: " + why);
    return std::nullopt;
  }
  if (binary->size() > kMaxFileBytes || !binaryShapeIsSafe(*binary)) {
    setReason(reason, "would not read back: " + std::to_string(binary->size()) + " bytes, beyond the reader's bounds");
    return std::nullopt;
  }
  return binary;
}

}  // namespace sim::internal

namespace host::plist {
namespace {

// The folder that holds `path` as resolve places it (below the device root, ".." stopped there),
// opened without following links, and the file's name in it.
int openContainingFolder(std::string_view path, std::string& name) {
  std::string folder;
  if (!sim::internal::splitInside(path, folder, name)) return -1;
  return sim::internal::openFolderInsideRoot(folder);
}

}  // namespace

namespace {

// The last flat write of each file this process wrote: which dictionary, at which of its marks,
// the identity of the file it put in place and that file's bytes. The next write of the same
// dictionary to the same file starts from those bytes and changes only the entries of the keys
// edited since. The bytes are kept rather than read back: reading a file of several hundred
// kilobytes again on every write cost more than the splice saved.
struct FlatWrite {
  std::string path;
  Dictionary::Mark mark;
  FileIdentity file;
  std::string bytes;
};

std::vector<FlatWrite>& flatWrites() {
  static std::vector<FlatWrite> writes;
  return writes;
}

std::map<std::string, uint64_t, std::less<>>& splicedCounts() {
  static std::map<std::string, uint64_t, std::less<>> counts;
  return counts;
}

FlatWrite* flatWriteOf(std::string_view path) {
  for (FlatWrite& write : flatWrites())
    if (write.path == path) return &write;
  return nullptr;
}

// The kept bytes of that write when `name` (relative to `dirFd`) is still its file: its identity,
// a link's own and not its target's (its bytes hashed where the times are coarse), is the one the
// write recorded. Anything else (another writer's file, a change in place, a link) gives nothing.
const std::string* bytesOfOwnWrite(int dirFd, const std::string& name, const FlatWrite& last) {
  if (last.bytes.empty()) return nullptr;
  const std::optional<FileIdentity> now = sim::internal::identityOfPath(name, dirFd, false);
  return now && *now == last.file ? &last.bytes : nullptr;
}

// The new file's bytes: spliced from this process's last write of the same dictionary to the same
// file when that can be trusted, else the whole dictionary serialised. `flat` says whether they are
// the flat form, the one a later splice starts from.
std::optional<std::string> bytesToWrite(const Dictionary& dict, std::string_view path, int dirFd, const std::string& name,
                                        std::string* reason, bool& flat) {
  if (const FlatWrite* last = flatWriteOf(path)) {
    if (const std::optional<std::vector<Dictionary::Edit>> edits = dict.editsSince(last->mark)) {
      if (const std::string* written = bytesOfOwnWrite(dirFd, name, *last)) {
        if (std::optional<std::string> spliced = sim::internal::splicedFlatXml(dict, *written, *edits)) {
          flat = true;
          ++splicedCounts()[std::string(path)];
          return spliced;
        }
      }
    }
  }
  return sim::internal::serialisedDictionary(dict.readNode(), reason, &flat);
}

bool writeDictionaryOnlyOver(const Dictionary& dict, std::string_view path, std::string* reason, FileIdentity* identity,
                             sim::internal::OnlyOver* onlyOver) {
  if (!sim::attached() || !dict.readNode()) return false;
  std::string name;
  const int dirFd = openContainingFolder(path, name);
  if (dirFd < 0) {
    sim::internal::setReason(reason, "its folder is missing or cannot be opened");
    return false;
  }
  bool flat = false;
  std::optional<std::string> bytes = bytesToWrite(dict, path, dirFd, name, reason, flat);
  FileIdentity written;
  const bool ok =
      bytes && sim::internal::replaceFileAt(dirFd, name, *bytes, 0600, reason, sim::internal::Durability::Flushed,
                                            &written, onlyOver);
  ::close(dirFd);
  if (ok && identity) *identity = written;
  if (ok) {
    FlatWrite* last = flatWriteOf(path);
    if (flat && !last) last = &flatWrites().emplace_back(FlatWrite{std::string(path), {}, {}, {}});
    if (flat) *last = FlatWrite{std::string(path), dict.mark(), written, std::move(*bytes)};
    if (!flat && last) *last = FlatWrite{std::string(path), {}, {}, {}};  // a mark of no dictionary
  }
  if (ok && sim::internal::recordingPlatformCalls()) sim::internal::notePlatformCall("file.written " + std::string(path));
  return ok;
}

}  // namespace

bool writeDictionary(const Dictionary& dict, std::string_view path, std::string* reason, FileIdentity* identity) {
  return writeDictionaryOnlyOver(dict, path, reason, identity, nullptr);
}

bool writeDictionaryIfUnchanged(const Dictionary& dict, std::string_view path, const std::optional<FileIdentity>& readFrom,
                                bool* changed, std::string* reason, FileIdentity* identity) {
  sim::internal::OnlyOver onlyOver{readFrom};
  const bool ok = writeDictionaryOnlyOver(dict, path, reason, identity, &onlyOver);
  if (changed) *changed = onlyOver.changed;
  return ok;
}

}  // namespace host::plist

// By the resolved path: a link among the folders above could only lead to another file, whose
// identity is not the one recorded.
const std::string* sim::internal::bytesOfOwnFlatWrite(std::string_view path) {
  const host::plist::FlatWrite* last = host::plist::flatWriteOf(path);
  const std::string real = last ? resolvedString(path) : std::string();
  return real.empty() ? nullptr : host::plist::bytesOfOwnWrite(AT_FDCWD, real, *last);
}

uint64_t sim::splicedWrites(std::string_view systemPath) {
  const auto found = host::plist::splicedCounts().find(systemPath);
  return found == host::plist::splicedCounts().end() ? 0 : found->second;
}

bool sim::replaceFile(std::string_view systemPath, std::string_view bytes, std::string* reason) {
  if (!attached()) return false;
  std::string name;
  const int dirFd = host::plist::openContainingFolder(systemPath, name);
  if (dirFd < 0) {
    internal::setReason(reason, "its folder is missing or cannot be opened");
    return false;
  }
  const bool ok = internal::replaceFileAt(dirFd, name, bytes, 0600, reason);
  ::close(dirFd);
  return ok;
}
