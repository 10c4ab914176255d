// Property-list dictionaries and files, on top of libplist.
//
// libplist frees and writes trees recursively and its binary reader trusts parts of the file, so
// nothing reaches it before its shape has been checked here: bounded depth, bounded node count and
// every binary offset in range.
#include "host/plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "sim/platform/internal.h"
#include "sim/platform/sim.h"

namespace host::plist {
namespace {

constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxDepth = 512;
constexpr uint64_t kMaxNodes = 2'000'000;

plist_t asNode(const void* node) { return const_cast<plist_t>(node); }

// --- Binary files -------------------------------------------------------------------------

uint64_t readBigEndian(const unsigned char* p, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// Walks the object graph the way the reader will expand it (a shared object once per reference),
// without recursion, and accepts it only when every read stays inside the object area.
bool binaryShapeIsSafe(std::string_view bytes) {
  constexpr size_t kHeader = 8, kTrailer = 32;
  if (bytes.size() < kHeader + 1 + kTrailer) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* trailer = data + bytes.size() - kTrailer;
  const unsigned offsetSize = trailer[6];
  const unsigned refSize = trailer[7];
  const uint64_t objectCount = readBigEndian(trailer + 8, 8);
  const uint64_t topObject = readBigEndian(trailer + 16, 8);
  const uint64_t tableStart = readBigEndian(trailer + 24, 8);
  const uint64_t tableLimit = bytes.size() - kTrailer;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
  if (objectCount == 0 || topObject >= objectCount) return false;
  if (tableStart <= kHeader || tableStart > tableLimit) return false;
  if (objectCount > (tableLimit - tableStart) / offsetSize) return false;
  const uint64_t end = tableStart;  // objects live in [kHeader, end)

  struct Frame {
    uint64_t refPos;
    uint64_t refsLeft;
    uint64_t keysLeft;  // the first refs of a dictionary name its keys
  };
  std::vector<Frame> stack;
  uint64_t visited = 0;
  auto fits = [&](uint64_t pos, uint64_t length) { return pos <= end && length <= end - pos; };

  auto visit = [&](uint64_t index, bool asKey) -> bool {
    if (++visited > kMaxNodes) return false;
    const uint64_t offset = readBigEndian(data + tableStart + index * offsetSize, offsetSize);
    if (offset < kHeader || offset >= end) return false;
    const unsigned type = data[offset] >> 4;
    const unsigned low = data[offset] & 0xF;
    uint64_t pos = offset + 1;
    if (asKey && type != 0x5 && type != 0x6) return false;
    switch (type) {
      case 0x0:  // only true and false; null and fill are nothing the reader builds
        return low == 0x8 || low == 0x9;
      case 0x1:
        return low <= 4 && fits(pos, uint64_t{1} << low);
      case 0x2:
        return (low == 2 || low == 3) && fits(pos, uint64_t{1} << low);
      case 0x3:
        return low == 3 && fits(pos, 8);
      case 0x8:
        return fits(pos, low + 1);
      case 0x4:
      case 0x5:
      case 0x6:
      case 0xA:
      case 0xC:
      case 0xD: {
        uint64_t count = low;
        if (low == 0xF) {
          if (!fits(pos, 1)) return false;
          const unsigned marker = data[pos];
          if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return false;
          const unsigned width = 1u << (marker & 0xF);
          ++pos;
          if (!fits(pos, width)) return false;
          count = readBigEndian(data + pos, width);
          pos += width;
        }
        const uint64_t unit = type == 0x4 || type == 0x5 ? 1
                              : type == 0x6              ? 2
                              : type == 0xD              ? 2 * uint64_t{refSize}
                                                         : refSize;
        if (count > (end - pos) / unit) return false;
        // libplist keeps strings as C strings in places: a key holding NUL trips an assertion
        // that aborts the process, and a copied string keeps a length past its end.
        if (type == 0x5 && std::memchr(data + pos, 0, count)) return false;
        if (type == 0x6) {
          for (uint64_t k = 0; k < count; ++k)
            if (data[pos + 2 * k] == 0 && data[pos + 2 * k + 1] == 0) return false;
        }
        if (type == 0xA || type == 0xC || type == 0xD) {
          if (stack.size() >= kMaxDepth) return false;
          const bool dict = type == 0xD;
          stack.push_back({pos, dict ? 2 * count : count, dict ? count : 0});
        }
        return true;
      }
      default:
        return false;
    }
  };

  if (!visit(topObject, false)) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.refsLeft == 0) {
      stack.pop_back();
      continue;
    }
    const uint64_t ref = readBigEndian(data + frame.refPos, refSize);
    frame.refPos += refSize;
    --frame.refsLeft;
    const bool asKey = frame.keysLeft > 0;
    if (asKey) --frame.keysLeft;
    if (ref >= objectCount) return false;
    if (!visit(ref, asKey)) return false;  // may grow the stack; `frame` is not used after this
  }
  return true;
}

// --- XML files ----------------------------------------------------------------------------

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isTextElement(std::string_view name) {
  for (std::string_view text : {"key", "string", "integer", "real", "date", "data", "true", "false"}) {
    if (name == text) return true;
  }
  return false;
}

// Tokenizes the document as the reader does and measures its nesting. Anything whose reading is
// in doubt (markup inside quotes, internal DTD subsets, unknown tags) is refused rather than
// guessed at: miscounting a closing tag would let an arbitrarily deep file through.
bool xmlShapeIsSafe(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (text.starts_with("\xEF\xBB\xBF")) i = 3;
  std::vector<std::string_view> open;  // plist, dict and array elements not yet closed
  size_t depth = 0;
  uint64_t containers = 0;

  // From just after a tag's name to its '>', stepping over double-quoted values; quoted values
  // holding markup characters are refused. Returns the position of '>' or npos.
  auto tagEnd = [&](size_t j) -> size_t {
    while (j < n) {
      const char c = text[j];
      if (c == '"') {
        const size_t close = text.find('"', j + 1);
        if (close == std::string_view::npos) return close;
        if (text.substr(j + 1, close - j - 1).find_first_of("<>") != std::string_view::npos) {
          return std::string_view::npos;
        }
        j = close + 1;
      } else if (c == '>') {
        return j;
      } else if (c == '<') {
        return std::string_view::npos;
      } else {
        ++j;
      }
    }
    return std::string_view::npos;
  };
  auto nameAt = [&](size_t j) {
    size_t k = j;
    while (k < n && !isXmlSpace(text[k]) && text[k] != '/' && text[k] != '>' && text[k] != '<') ++k;
    return text.substr(j, k - j);
  };

  while (true) {
    while (i < n && isXmlSpace(text[i])) ++i;
    if (i >= n) return true;
    if (text[i] != '<' || i + 1 >= n) return false;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<?")) {
      size_t j = i + 2;
      while (true) {
        const size_t mark = text.find("?>", j);
        const size_t quote = text.find('"', j);
        if (mark == std::string_view::npos) return false;
        if (quote == std::string_view::npos || mark < quote) {
          i = mark + 2;
          break;
        }
        const size_t close = text.find('"', quote + 1);
        if (close == std::string_view::npos) return false;
        if (text.substr(quote, close - quote).find("?>") != std::string_view::npos) return false;
        j = close + 1;
      }
    } else if (rest.starts_with("<!--")) {
      const size_t close = text.find("-->", i + 4);
      if (close == std::string_view::npos) return false;
      i = close + 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
      const size_t close = tagEnd(i + 9);
      if (close == std::string_view::npos) return false;
      if (text.substr(i, close - i).find('[') != std::string_view::npos) return false;
      i = close + 1;
    } else if (rest.starts_with("</")) {
      const std::string_view name = nameAt(i + 2);
      size_t j = i + 2 + name.size();
      while (j < n && isXmlSpace(text[j])) ++j;
      if (j >= n || text[j] != '>') return false;
      if (open.empty() || open.back() != name) return false;
      if (name != "plist") --depth;
      open.pop_back();
      i = j + 1;
    } else if (rest[1] == '!') {
      return false;
    } else {
      const std::string_view name = nameAt(i + 1);
      const size_t close = tagEnd(i + 1 + name.size());
      if (close == std::string_view::npos) return false;
      const bool empty = text[close - 1] == '/';
      i = close + 1;
      if (name == "plist") {
        if (empty || !open.empty()) return false;
        open.push_back(name);
      } else if (name == "dict" || name == "array") {
        if (++containers > kMaxNodes) return false;
        if (!empty) {
          if (++depth > kMaxDepth) return false;
          open.push_back(name);
        }
      } else if (isTextElement(name)) {
        if (empty) continue;
        // Text up to this element's closing tag; only comments and CDATA may interrupt it.
        while (true) {
          const size_t lt = text.find('<', i);
          if (lt == std::string_view::npos) return false;
          const std::string_view at = text.substr(lt);
          if (at.starts_with("<!--")) {
            const size_t end = text.find("-->", lt + 4);
            if (end == std::string_view::npos) return false;
            i = end + 3;
          } else if (at.starts_with("<![CDATA[")) {
            const size_t end = text.find("]]>", lt + 9);
            if (end == std::string_view::npos) return false;
            i = end + 3;
          } else if (at.starts_with("</")) {
            if (nameAt(lt + 2) != name) return false;
            size_t j = lt + 2 + name.size();
            while (j < n && isXmlSpace(text[j])) ++j;
            if (j >= n || text[j] != '>') return false;
            i = j + 1;
            break;
          } else {
            return false;
          }
        }
      } else {
        return false;
      }
    }
  }
}

// --- Files --------------------------------------------------------------------------------

std::optional<std::string> readSmallFile(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      static_cast<uint64_t>(info.st_size) <= kMaxFileBytes) {
    std::string bytes;
    bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t got = 0;
    bool ok = true;
    // The file may change size while it is read: take what is there, up to one byte past the limit.
    while (ok) {
      if (got == bytes.size()) {
        if (bytes.size() > kMaxFileBytes) break;
        bytes.resize(std::min(bytes.size() * 2, kMaxFileBytes + 1));
      }
      const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ok = false;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (ok && got <= kMaxFileBytes) {
      bytes.resize(got);
      result = std::move(bytes);
    }
  }
  ::close(fd);
  return result;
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

// Every key and string in the tree, without recursion.
bool treeIsCarriable(plist_t root) {
  struct Level {
    plist_t node;
    void* iter;
  };
  std::vector<Level> stack;
  auto enter = [&](plist_t node) {
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return text && canCarry(std::string_view(text, length));
    }
    if (type == PLIST_DICT) {
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      stack.push_back({node, iter});
    } else if (type == PLIST_ARRAY) {
      plist_array_iter iter = nullptr;
      plist_array_new_iter(node, &iter);
      stack.push_back({node, iter});
    }
    return true;
  };
  bool ok = enter(root);
  while (ok && !stack.empty()) {
    Level& level = stack.back();
    plist_t child = nullptr;
    if (plist_get_node_type(level.node) == PLIST_DICT) {
      char* key = nullptr;
      plist_dict_next_item(level.node, level.iter, &key, &child);
      if (key) {
        ok = canCarry(key);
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
    if (ok) ok = enter(child);
  }
  for (Level& level : stack) free(level.iter);
  return ok;
}

bool isFlagSpace(char c) { return c == ' ' || c == '\t'; }
bool isNumberSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int32_t saturate(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

bool stringFlag(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isFlagSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == 't' || s[i] == 'T' || s[i] == 'y' || s[i] == 'Y')) return true;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

int32_t stringInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isNumberSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (s[i] - '0'), int64_t{1} << 32);  // past any int32
  }
  return saturate(negative ? -value : value);
}

// libplist keeps every integer in 64 bits, negative ones as two's complement, and marks values past
// INT64_MAX that a file wrote as unsigned; the mark shows only in a comparison with a plain node.
bool isUnsignedBeyondInt64(plist_t node, uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  plist_t plain = plist_new_uint(value);
  const bool same = plist_compare_node_value(node, plain);
  plist_free(plain);
  return !same;
}

std::string_view stringOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string_view(text, length) : std::string_view();
}

// A key holding NUL cannot be in a dictionary: libplist keys are C strings.
plist_t lookup(void* dict, std::string_view key) {
  if (!dict || key.find('\0') != std::string_view::npos) return nullptr;
  return plist_dict_get_item(dict, std::string(key).c_str());
}

// --- Duplicate keys -----------------------------------------------------------------------

// Whether any dictionary in the tree names a key twice, without recursion.
bool hasDuplicateKeys(plist_t root) {
  std::vector<plist_t> pending{root};
  while (!pending.empty()) {
    plist_t node = pending.back();
    pending.pop_back();
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_ARRAY) {
      for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) pending.push_back(plist_array_get_item(node, i));
    } else if (type == PLIST_DICT) {
      std::set<std::string> seen;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      bool duplicate = false;
      while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (!key) break;
        duplicate = duplicate || !seen.insert(key).second;
        free(key);
        pending.push_back(value);
      }
      free(iter);
      if (duplicate) return true;
    }
  }
  return false;
}

// A copy in which each dictionary holds every key once: the last value, in the first key's place.
// That is how the XML reader takes a repeated key, so a file means the same before and after a
// writer rewrites it as XML. Depth is bounded by the shape check.
plist_t withoutDuplicateKeys(plist_t node) {
  const plist_type type = plist_get_node_type(node);
  if (type == PLIST_ARRAY) {
    plist_t copy = plist_new_array();
    for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i)
      plist_array_append_item(copy, withoutDuplicateKeys(plist_array_get_item(node, i)));
    return copy;
  }
  if (type != PLIST_DICT) return plist_copy(node);
  plist_t copy = plist_new_dict();
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, iter, &key, &value);
    if (!key) break;
    plist_dict_set_item(copy, key, withoutDuplicateKeys(value));
    free(key);
  }
  free(iter);
  return copy;
}

// --- Writing ------------------------------------------------------------------------------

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

// A writer killed between creating its temporary file and renaming it leaves the file behind.
// Nobody else would ever remove it, so each writer removes those of its target that have not
// changed for a minute: a live writer renames its own within moments, and one that loses its
// file that way only fails its write.
void removeStaleTemporaries(int dirFd, std::string_view base) {
  const int scanFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scanFd < 0) return;
  DIR* dir = ::fdopendir(scanFd);
  if (!dir) {
    ::close(scanFd);
    return;
  }
  const time_t now = ::time(nullptr);
  while (dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name, base)) continue;
    struct stat info {};
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_uid != ::geteuid() || info.st_mtime > now - kStaleTemporarySeconds) continue;
    ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// The folder `relative` below the device root, each step opened without following a symbolic
// link: a link planted in place of a folder must not carry a write to files elsewhere.
int openFolderInsideRoot(const std::filesystem::path& relative) {
  int fd = ::open(sim::deviceRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::filesystem::path& part : relative) {
    if (fd < 0) break;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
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

}  // namespace

// --- ValueRef -----------------------------------------------------------------------------

bool ValueRef::boolValue() const {
  if (!node_) return false;
  plist_t node = asNode(node_);
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
      return plist_bool_val_is_true(node);
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return value != 0;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value != 0.0;  // NaN is true, as the platform's numbers read it
    }
    case PLIST_STRING:
      return stringFlag(stringOf(node));
    default:
      return false;
  }
}

int32_t ValueRef::intValue() const {
  if (!node_) return 0;
  plist_t node = asNode(node_);
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
      return plist_bool_val_is_true(node) ? 1 : 0;
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      if (isUnsignedBeyondInt64(node, value)) return std::numeric_limits<int32_t>::max();
      return saturate(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      if (std::isnan(value)) return 0;
      if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
      if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
      return static_cast<int32_t>(value);
    }
    case PLIST_STRING:
      return stringInt(stringOf(node));
    default:
      return 0;
  }
}

bool ValueRef::isBoolean() const { return node_ && plist_get_node_type(asNode(node_)) == PLIST_BOOLEAN; }

std::string ValueRef::describe() const {
  if (!node_) return "";
  plist_t node = asNode(node_);
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
      return plist_bool_val_is_true(node) ? "true" : "false";
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      if (isUnsignedBeyondInt64(node, value)) return std::to_string(value);
      return std::to_string(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      char buffer[64];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
      return std::string(buffer, result.ptr);
    }
    case PLIST_STRING: {
      std::string out = "\"";
      for (char c : stringOf(node)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    }
    case PLIST_DATE:
      return "<date>";
    case PLIST_DATA: {
      uint64_t length = 0;
      plist_get_data_ptr(node, &length);
      return "<data " + std::to_string(length) + " bytes>";
    }
    case PLIST_ARRAY:
      return "[array " + std::to_string(plist_array_get_size(node)) + "]";
    case PLIST_DICT:
      return "{dict " + std::to_string(plist_dict_get_size(node)) + "}";
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return "<uid " + std::to_string(value) + ">";
    }
    default:
      return "<?>";
  }
}

// --- Dictionary ---------------------------------------------------------------------------

Dictionary::Dictionary() : node_(plist_new_dict()) {}
Dictionary::Dictionary(void* node) : node_(node ? node : plist_new_dict()) {}
Dictionary::~Dictionary() {
  if (node_) plist_free(node_);
}
Dictionary::Dictionary(Dictionary&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
  if (this != &other) {
    if (node_) plist_free(node_);
    node_ = other.node_;
    other.node_ = nullptr;
  }
  return *this;
}

size_t Dictionary::size() const { return node_ ? plist_dict_get_size(node_) : 0; }

bool Dictionary::contains(std::string_view key) const { return lookup(node_, key) != nullptr; }

ValueRef Dictionary::get(std::string_view key) const { return ValueRef(lookup(node_, key)); }

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(size());
  forEach([&](std::string_view key, ValueRef) { out.emplace_back(key); });
  return out;
}

void Dictionary::forEach(const std::function<void(std::string_view key, ValueRef value)>& visit) const {
  if (!node_) return;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node_, &iter);
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node_, iter, &key, &value);
    if (!key) break;
    try {
      visit(key, ValueRef(value));
    } catch (...) {
      free(key);
      free(iter);
      throw;
    }
    free(key);
  }
  free(iter);
}

bool Dictionary::setBool(std::string_view key, bool value) {
  if (!canCarry(key)) return false;
  if (!node_) node_ = plist_new_dict();
  plist_dict_set_item(node_, std::string(key).c_str(), plist_new_bool(value));
  return true;
}

bool Dictionary::setInteger(std::string_view key, int64_t value) {
  if (!canCarry(key)) return false;
  if (!node_) node_ = plist_new_dict();
  plist_dict_set_item(node_, std::string(key).c_str(), plist_new_uint(static_cast<uint64_t>(value)));
  return true;
}

bool Dictionary::setString(std::string_view key, std::string_view value) {
  if (!canCarry(key) || !canCarry(value)) return false;
  if (!node_) node_ = plist_new_dict();
  plist_dict_set_item(node_, std::string(key).c_str(), plist_new_string(std::string(value).c_str()));
  return true;
}

void Dictionary::remove(std::string_view key) {
  if (lookup(node_, key)) plist_dict_remove_item(node_, std::string(key).c_str());
}

// --- Files --------------------------------------------------------------------------------

std::optional<Dictionary> readDictionary(std::string_view path) {
  const std::string real = sim::internal::resolvedString(path);
  if (real.empty()) return std::nullopt;
  std::optional<std::string> bytes = readSmallFile(real);
  if (!bytes || bytes->empty()) return std::nullopt;

  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes->size());
  if (bytes->starts_with("bplist00")) {
    if (!binaryShapeIsSafe(*bytes)) return std::nullopt;
    plist_from_bin(bytes->data(), length, &root);
    // The binary reader keeps every repeated key, and lookups would find the first one; once
    // written as XML the last one would count instead.
    if (root && plist_get_node_type(root) == PLIST_DICT && hasDuplicateKeys(root)) {
      plist_t single = withoutDuplicateKeys(root);
      plist_free(root);
      root = single;
    }
  } else {
    if (!xmlShapeIsSafe(*bytes)) return std::nullopt;
    plist_from_xml(bytes->data(), length, &root);
  }
  if (!root) return std::nullopt;
  if (plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    return std::nullopt;
  }
  return Dictionary(root);
}

bool fileExists(std::string_view path) {
  const std::string real = sim::internal::resolvedString(path);
  struct stat info {};
  return !real.empty() && ::lstat(real.c_str(), &info) == 0;
}

bool writeDictionary(const Dictionary& dict, std::string_view path) {
  const std::filesystem::path real = sim::resolve(path);
  if (real.empty() || !dict.node()) return false;
  const std::string base = real.filename().string();
  if (base.empty() || base == "." || base == "..") return false;
  // A file read from binary form may hold strings that XML cannot carry; writing them would
  // produce a file that no reader accepts.
  if (!treeIsCarriable(dict.node())) return false;

  // The folder as resolve places it: below the device root, ".." stopped there.
  const std::filesystem::path inside = std::filesystem::path("/" + std::string(path)).lexically_normal().relative_path();
  const int dirFd = openFolderInsideRoot(inside.parent_path());
  if (dirFd < 0) return false;
  removeStaleTemporaries(dirFd, base);

  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict.node(), &xml, &length);
  std::string temp;
  const int fd = xml ? createTemporary(dirFd, base, temp) : -1;
  if (fd < 0) {
    if (xml) plist_to_xml_free(xml);
    ::close(dirFd);
    return false;
  }
  bool ok = writeAll(fd, xml, length) && ::fsync(fd) == 0;
  plist_to_xml_free(xml);
  (void)::fchmod(fd, 0644);  // made private; the file is meant to be world-readable
  if (::close(fd) != 0) ok = false;
  // rename replaces whatever is at the target, a planted symlink included, without following it.
  if (ok) ok = ::renameat(dirFd, temp.c_str(), dirFd, base.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dirFd, temp.c_str(), 0);
  } else {
    (void)::fsync(dirFd);  // makes the rename itself durable; best effort
  }
  ::close(dirFd);
  return ok;
}

bool canCarry(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    uint32_t cp = 0;
    size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      len = 4;
    } else {
      return false;  // continuation byte, C0/C1 overlong lead, or beyond U+10FFFF
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    // Characters XML 1.0 does not allow in a document at all.
    if ((cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) || cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace host::plist
