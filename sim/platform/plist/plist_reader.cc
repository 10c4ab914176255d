// Reading property-list files: the bytes, their shape, and the tree that libplist builds.
//
// libplist frees and writes trees recursively and its binary reader trusts parts of the file, so
// nothing reaches it before its shape has been checked here: bounded size, depth and node count,
// and every binary offset in range. What libplist cannot read as it stands but other readers read
// whole is brought into a form it reads the same way first: a byte-order mark, binary strings
// holding NUL, binary dictionaries that name a key twice.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/plist.h"
#include "sim/platform/plist/file_counts.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/attached_process.h"

namespace sim::internal {
namespace {

// --- Binary files -------------------------------------------------------------------------

constexpr size_t kHeader = 8, kTrailer = 32;

uint64_t readBigEndian(const unsigned char* p, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

void appendBigEndian(std::string& out, uint64_t value, unsigned bytes) {
  for (unsigned i = bytes; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

unsigned bytesFor(uint64_t value) {
  unsigned bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  return bytes;
}

// The trailer's fields, checked against each other and the file's size.
struct BinaryLayout {
  const unsigned char* data = nullptr;
  unsigned offsetSize = 0;
  unsigned refSize = 0;
  uint64_t objectCount = 0;
  uint64_t topObject = 0;
  uint64_t tableStart = 0;  // objects live in [kHeader, tableStart)

  uint64_t offsetOf(uint64_t index) const { return readBigEndian(data + tableStart + index * offsetSize, offsetSize); }
};

std::optional<BinaryLayout> binaryLayout(std::string_view bytes) {
  if (bytes.size() < kHeader + 1 + kTrailer) return std::nullopt;
  BinaryLayout layout;
  layout.data = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* trailer = layout.data + bytes.size() - kTrailer;
  layout.offsetSize = trailer[6];
  layout.refSize = trailer[7];
  layout.objectCount = readBigEndian(trailer + 8, 8);
  layout.topObject = readBigEndian(trailer + 16, 8);
  layout.tableStart = readBigEndian(trailer + 24, 8);
  const uint64_t tableLimit = bytes.size() - kTrailer;
  if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.refSize < 1 || layout.refSize > 8) return std::nullopt;
  if (layout.objectCount == 0 || layout.topObject >= layout.objectCount) return std::nullopt;
  if (layout.tableStart <= kHeader || layout.tableStart > tableLimit) return std::nullopt;
  if (layout.objectCount > (tableLimit - layout.tableStart) / layout.offsetSize) return std::nullopt;
  return layout;
}

// An object's marker: its type, its count (strings, data, containers) and where its content starts.
struct ObjectHead {
  unsigned type = 0;
  unsigned low = 0;
  uint64_t count = 0;
  uint64_t content = 0;
};

// Walks the object graph the way the reader will expand it (a shared object once per reference),
// without recursion, and accepts it only when every read stays inside the object area. Notes each
// object it reached once in `reached` when given.
bool walkBinary(const BinaryLayout& layout, std::vector<uint64_t>* reached) {
  const unsigned char* data = layout.data;
  const uint64_t end = layout.tableStart;
  const unsigned refSize = layout.refSize;
  struct Frame {
    uint64_t refPos;
    uint64_t refsLeft;
    uint64_t keysLeft;  // the first refs of a dictionary name its keys
  };
  std::vector<Frame> stack;
  std::vector<bool> seen;
  if (reached) seen.assign(layout.objectCount, false);
  uint64_t visited = 0;
  auto fits = [&](uint64_t pos, uint64_t length) { return pos <= end && length <= end - pos; };

  auto visit = [&](uint64_t index, bool asKey) -> bool {
    if (++visited > kMaxNodes) return false;
    const uint64_t offset = layout.offsetOf(index);
    if (offset < kHeader || offset >= end) return false;
    const unsigned type = data[offset] >> 4;
    const unsigned low = data[offset] & 0xF;
    uint64_t pos = offset + 1;
    if (asKey && type != 0x5 && type != 0x6) return false;
    if (reached && !seen[index]) {
      seen[index] = true;
      reached->push_back(index);
    }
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
        // libplist keeps keys as C strings: a key holding NUL trips an assertion that aborts the
        // process. (Strings holding NUL are read; see normalisedBinary.)
        if (asKey && type == 0x5 && std::memchr(data + pos, 0, count)) return false;
        if (asKey && type == 0x6) {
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

  if (!visit(layout.topObject, false)) return false;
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
    if (ref >= layout.objectCount) return false;
    if (!visit(ref, asKey)) return false;  // may grow the stack; `frame` is not used after this
  }
  return true;
}

// The head of an object that walkBinary has accepted.
ObjectHead headOf(const BinaryLayout& layout, uint64_t index) {
  const uint64_t offset = layout.offsetOf(index);
  ObjectHead head;
  head.type = layout.data[offset] >> 4;
  head.low = layout.data[offset] & 0xF;
  head.count = head.low;
  head.content = offset + 1;
  if (head.low == 0xF && (head.type == 0x4 || head.type == 0x5 || head.type == 0x6 || head.type >= 0xA)) {
    const unsigned width = 1u << (layout.data[head.content] & 0xF);
    head.count = readBigEndian(layout.data + head.content + 1, width);
    head.content += 1 + width;
  }
  return head;
}

void appendMarker(std::string& out, unsigned type, uint64_t count) {
  if (count < 15) {
    out += static_cast<char>((type << 4) | count);
    return;
  }
  out += static_cast<char>((type << 4) | 0xF);
  out += static_cast<char>(0x13);  // an 8-byte integer
  appendBigEndian(out, count, 8);
}

// A key's text in UTF-16 code units, so that an ASCII key and a UTF-16 key of the same text meet.
std::u16string keyText(const BinaryLayout& layout, uint64_t index) {
  const ObjectHead head = headOf(layout, index);
  const unsigned char* p = layout.data + head.content;
  std::u16string text(head.count, u'\0');
  for (uint64_t k = 0; k < head.count; ++k)
    text[k] = head.type == 0x5 ? p[k] : static_cast<char16_t>((p[2 * k] << 8) | p[2 * k + 1]);
  return text;
}

// The file as libplist reads it the way other readers do, or the same bytes when it already does.
// libplist cuts an ASCII string at a NUL but keeps a UTF-16 one whole, so such strings are re-made
// as UTF-16; and it keeps every repeated key of a dictionary where the XML reader (and every other
// reader) keeps the last value in the first key's place, so such dictionaries are re-made that way.
// The re-made objects go after the old ones, with a new offset table pointing at them; every
// reference stays as it was. Linear in the file's size.
std::string normalisedBinary(std::string_view bytes, const BinaryLayout& layout, const std::vector<uint64_t>& reached) {
  std::vector<std::pair<uint64_t, std::string>> remade;  // object index, its new bytes
  std::unordered_map<std::u16string, size_t> firstPlace;
  for (uint64_t index : reached) {
    const ObjectHead head = headOf(layout, index);
    const unsigned char* p = layout.data + head.content;
    if (head.type == 0x5 && std::memchr(p, 0, head.count)) {
      std::string object;
      appendMarker(object, 0x6, head.count);
      for (uint64_t k = 0; k < head.count; ++k) {
        object += '\0';
        object += static_cast<char>(p[k]);
      }
      remade.emplace_back(index, std::move(object));
    } else if (head.type == 0xD && head.count > 1) {
      const unsigned refSize = layout.refSize;
      firstPlace.clear();
      std::vector<uint64_t> keys, values;
      for (uint64_t k = 0; k < head.count; ++k) {
        const uint64_t key = readBigEndian(p + k * refSize, refSize);
        const uint64_t value = readBigEndian(p + (head.count + k) * refSize, refSize);
        auto [place, fresh] = firstPlace.try_emplace(keyText(layout, key), keys.size());
        if (fresh) {
          keys.push_back(key);
          values.push_back(value);
        } else {
          values[place->second] = value;
        }
      }
      if (keys.size() == head.count) continue;
      std::string object;
      appendMarker(object, 0xD, keys.size());
      for (uint64_t key : keys) appendBigEndian(object, key, refSize);
      for (uint64_t value : values) appendBigEndian(object, value, refSize);
      remade.emplace_back(index, std::move(object));
    }
  }
  if (remade.empty()) return std::string(bytes);

  std::string out(bytes.substr(0, layout.tableStart));
  std::vector<uint64_t> offsets(layout.objectCount);
  for (uint64_t i = 0; i < layout.objectCount; ++i) offsets[i] = layout.offsetOf(i);
  for (auto& [index, object] : remade) {
    offsets[index] = out.size();
    out += object;
  }
  const uint64_t tableStart = out.size();
  // Never narrower than before, so the result is longer than the input: that is how callers tell.
  const unsigned offsetSize = std::max(bytesFor(tableStart), layout.offsetSize);
  for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
  out.append(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(layout.refSize);
  appendBigEndian(out, layout.objectCount, 8);
  appendBigEndian(out, layout.topObject, 8);
  appendBigEndian(out, tableStart, 8);
  return out;
}

// --- XML files ----------------------------------------------------------------------------

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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
}  // namespace

bool xmlShapeIsSafe(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  if (text.starts_with(kByteOrderMark)) i = kByteOrderMark.size();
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

namespace {

// The bytes of an open file, up to one past the bound; the file may change size while it is read.
std::optional<std::string> readOpenFile(int fd, std::string* reason) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (reason) *reason = "not a regular file";
    return std::nullopt;
  }
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
    if (reason) *reason = "larger than 16 MiB";
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxFileBytes) break;
      bytes.resize(std::min(bytes.size() * 2, kMaxFileBytes + 1));
    }
    const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      if (reason) *reason = std::strerror(errno);
      return std::nullopt;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got > kMaxFileBytes) {
    if (reason) *reason = "larger than 16 MiB";
    return std::nullopt;
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

// A file named by its path on this machine (links followed, as the system's reader follows them).
std::optional<std::string> readPathFile(const std::string& path, std::string* reason, host::plist::FileIdentity* identity) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT && reason) *reason = std::strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> bytes = readOpenFile(fd, reason);
  if (bytes && identity) *identity = identityOfOpenFile(fd, *bytes);
  ::close(fd);
  return bytes;
}

bool binaryShapeIsSafe(std::string_view bytes) {
  const std::optional<BinaryLayout> layout = binaryLayout(bytes);
  return layout && walkBinary(*layout, nullptr);
}

std::optional<std::string> readFileAt(int dirFd, const std::string& name, std::string* reason) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the reader.
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT && reason) *reason = std::strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> bytes = readOpenFile(fd, reason);
  ::close(fd);
  return bytes;
}

void* parseGuarded(std::string_view bytes, std::string* reason) {
  auto refuse = [&](const char* why) -> void* {
    if (reason) *reason = why;
    return nullptr;
  };
  if (bytes.empty()) return refuse("empty file");
  if (bytes.size() > kMaxFileBytes) return refuse("larger than 16 MiB");
  plist_t root = nullptr;
  if (bytes.starts_with("bplist00")) {
    const std::optional<BinaryLayout> layout = binaryLayout(bytes);
    std::vector<uint64_t> reached;
    if (!layout || !walkBinary(*layout, &reached))
      return refuse("not a binary property list the reader can take (damaged, or beyond its bounds)");
    const std::string normal = normalisedBinary(bytes, *layout, reached);
    // The re-made objects are checked like any file before libplist sees them.
    if (normal.size() != bytes.size() && (normal.size() > kMaxFileBytes || !binaryShapeIsSafe(normal)))
      return refuse("beyond the reader's bounds");
    plist_from_bin(normal.data(), static_cast<uint32_t>(normal.size()), &root);
  } else {
    if (!xmlShapeIsSafe(bytes)) return refuse("not a property list the reader can take (damaged, or beyond its bounds)");
    // libplist does not skip a byte-order mark itself.
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  }
  if (!root) return refuse("not a property list");
  return root;
}

namespace {
std::map<std::string, uint64_t, std::less<>>& readCounts() {
  static std::map<std::string, uint64_t, std::less<>> counts;
  return counts;
}
}  // namespace

void countRead(std::string_view systemPath) {
  auto found = readCounts().find(systemPath);
  if (found == readCounts().end()) found = readCounts().emplace(std::string(systemPath), 0).first;
  ++found->second;
}

}  // namespace sim::internal

uint64_t sim::fileReads(std::string_view systemPath) {
  auto found = internal::readCounts().find(systemPath);
  return found == internal::readCounts().end() ? 0 : found->second;
}

namespace host::plist {

std::optional<Dictionary> readDictionary(std::string_view path, std::string* reason, FileIdentity* identity) {
  const std::string real = sim::internal::resolvedString(path);
  if (real.empty()) return std::nullopt;
  sim::internal::countRead(path);
  std::optional<std::string> bytes = sim::internal::readPathFile(real, reason, identity);
  if (!bytes) return std::nullopt;
  plist_t root = static_cast<plist_t>(sim::internal::parseGuarded(*bytes, reason));
  if (!root) return std::nullopt;
  if (plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    if (reason) *reason = "no dictionary at its root";
    return std::nullopt;
  }
  return Dictionary(root);
}

bool fileExists(std::string_view path) {
  const std::string real = sim::internal::resolvedString(path);
  struct stat info {};
  return !real.empty() && ::lstat(real.c_str(), &info) == 0;
}

}  // namespace host::plist
