// The binary property-list writer. One walk over the tree, without recursion, numbers every object
// and writes each string and value as it meets it; a container's references are gathered while its
// children are numbered, and the containers are written at the end, when the width of a reference
// is known, followed by the offset table and the trailer.
#include "sim/platform/plist/plist_binary_writer.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim::internal {
namespace {

struct Text {
  std::string_view bytes;
  uint64_t units;  // UTF-16 units, when not ASCII
  bool ascii;
};

struct FreeWithFree {
  void operator()(void* p) const { std::free(p); }
};
using Owned = std::unique_ptr<void, FreeWithFree>;  // what libplist hands out for the caller to free

// The next code point of `p`, advancing it; -1 for a bad or truncated sequence, an overlong form, a
// surrogate or a code point past U+10FFFF.
int32_t nextCodePoint(const unsigned char*& p, const unsigned char* end) {
  const unsigned lead = *p++;
  if (lead < 0x80) return static_cast<int32_t>(lead);
  int extra = 0;
  uint32_t cp = 0, least = 0;
  if (lead >= 0xC2 && lead < 0xE0) {
    extra = 1, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    extra = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (end - p < extra) return -1;
  for (int i = 0; i < extra; ++i) {
    const unsigned next = *p++;
    if ((next & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return static_cast<int32_t>(cp);
}

// How a string is written. ASCII unless it holds a byte past 0x7F or NUL: libplist's reader ends an
// ASCII object at its first NUL, but keeps every unit of a UTF-16 one. False when not valid UTF-8.
bool classify(std::string_view bytes, Text* text) {
  text->bytes = bytes;
  text->units = 0;
  text->ascii = true;
  for (char c : bytes) {
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) {
      text->ascii = false;
      break;
    }
  }
  if (text->ascii) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  uint64_t units = 0;
  while (p < end) {
    const int32_t cp = nextCodePoint(p, end);
    if (cp < 0) return false;
    units += cp >= 0x10000 ? 2 : 1;
  }
  text->units = units;
  return true;
}

// The fewest bytes among 1, 2, 4 and 8 that hold `value`: the widths of integer objects.
unsigned widthFor(uint64_t value) {
  return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

// The fewest bytes that hold `value`: references and offsets may take any width from 1 to 8.
unsigned bytesFor(uint64_t value) {
  unsigned bytes = 1;
  while (bytes < 8 && value >> (8 * bytes)) ++bytes;
  return bytes;
}

// The file as it grows: bytes written straight into a buffer that grows by realloc (which moves a
// large buffer's pages rather than copying them), without a library call for each small write.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { std::free(buffer_); }

  size_t size() const { return used_; }
  void byte(unsigned value) { *room(1) = static_cast<char>(value); }
  void append(std::string_view bytes) {
    if (!bytes.empty()) std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  }
  void bigEndian(uint64_t value, unsigned width) {
    char* at = room(width);
    for (unsigned i = 0; i < width; ++i) at[i] = static_cast<char>(value >> (8 * (width - 1 - i)));
  }
  std::string file() const { return std::string(buffer_, used_); }

 private:
  char* room(size_t n) {
    if (capacity_ - used_ < n) grow(n);
    char* at = buffer_ + used_;
    used_ += n;
    return at;
  }
  void grow(size_t n) {
    const size_t capacity = std::max({2 * capacity_, used_ + n, size_t{4096}});
    char* grown = static_cast<char*>(std::realloc(buffer_, capacity));
    if (!grown) throw std::bad_alloc();
    buffer_ = grown;
    capacity_ = capacity;
  }

  char* buffer_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

void putInteger(Output& out, uint64_t value) {
  const unsigned width = widthFor(value);
  out.byte(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
  out.bigEndian(value, width);
}

// An object's marker with its count: in the low half when it fits, else 0xF and an integer object.
void putMarker(Output& out, unsigned type, uint64_t count) {
  if (count < 15) {
    out.byte(type << 4 | count);
    return;
  }
  out.byte(type << 4 | 0xF);
  putInteger(out, count);
}

// libplist keeps a date as a double of seconds since 2001 but hands out only whole seconds and
// microseconds, which lose the rest of the double and, before 2001, the fraction's sign (-0.5 s and
// 0.5 s both come out as 0 s and 500,000 us). Its own writer gives the double exactly, and for a
// lone date it is quick.
bool dateBits(plist_t node, uint64_t* bits) {
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  const bool ok = bin && length >= 17 && static_cast<unsigned char>(bin[8]) == 0x33;
  if (ok) {
    *bits = 0;
    for (int i = 0; i < 8; ++i) *bits = (*bits << 8) | static_cast<unsigned char>(bin[9 + i]);
  }
  if (bin) plist_to_bin_free(bin);
  return ok;
}

// Room for `more` entries, growing at least twofold, so that many small containers stay linear.
template <typename T>
void makeRoom(std::vector<T>& entries, size_t more) {
  if (entries.capacity() - entries.size() < more) entries.reserve(std::max(2 * entries.capacity(), entries.size() + more));
}

// libplist reads a file whose length fits in 32 bits, so offsets and indexes do too.
constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
constexpr const char* kTooLarge = "the file would pass 4 GiB, more than libplist reads";

class Encoder {
 public:
  ~Encoder() {
    for (char* key : keys_) std::free(key);
    if (probe_) plist_free(probe_);
  }

  std::optional<std::string> run(plist_t root, std::string* reason) {
    if (!root) return fail(reason, "there is no tree");
    out_.append("bplist00");
    uint32_t top = 0;  // the root is numbered first
    if (!add(root, &top) || !numberChildren() || !finish()) return fail(reason, failure_);
    return out_.file();
  }

 private:
  // A container is written last, once the number of objects, and so the width of a reference, is
  // known. Its references lie side by side in `refs_` from `first` (a dictionary's keys, then its
  // values).
  struct Container {
    plist_t node;
    uint64_t first;
    uint32_t index;
    uint32_t count;
    bool dict;
  };

  static std::optional<std::string> fail(std::string* reason, const char* why) {
    if (reason) *reason = why;
    return std::nullopt;
  }

  bool refuse(const char* why) {
    failure_ = why;
    return false;
  }

  // --- Numbering: every object gets its index, and all but containers are written at once ---

  bool numberChildren() {
    std::vector<uint32_t> values;  // a dictionary's value references, until its keys are all in
    while (!pending_.empty()) {
      const size_t slot = pending_.back();
      pending_.pop_back();
      plist_t node = containers_[slot].node;
      const bool dict = containers_[slot].dict;
      const uint64_t first = refs_.size();
      uint32_t ref = 0;
      // Each child is counted once, so sizing ahead keeps the walk linear; one large container then
      // needs no repeated growth.
      const size_t children = dict ? 2 * size_t{plist_dict_get_size(node)} : plist_array_get_size(node);
      makeRoom(refs_, children);
      makeRoom(offsets_, children);
      if (!dict) {
        plist_array_iter raw = nullptr;
        plist_array_new_iter(node, &raw);
        const Owned iter(raw);
        while (true) {
          plist_t item = nullptr;
          plist_array_next_item(node, raw, &item);
          if (!item) break;
          if (!add(item, &ref)) return false;
          refs_.push_back(ref);
        }
      } else {
        values.clear();
        plist_dict_iter raw = nullptr;
        plist_dict_new_iter(node, &raw);
        const Owned iter(raw);
        while (true) {
          char* key = nullptr;
          plist_t value = nullptr;
          plist_dict_next_item(node, raw, &key, &value);
          if (!key || !value) {
            std::free(key);
            break;
          }
          if (!addKey(key, &ref)) return false;
          refs_.push_back(ref);
          if (!add(value, &ref)) return false;
          values.push_back(ref);
        }
        refs_.insert(refs_.end(), values.begin(), values.end());
      }
      const uint64_t count = (refs_.size() - first) / (dict ? 2 : 1);
      if (count > std::numeric_limits<uint32_t>::max()) return refuse("a container is too large");
      containers_[slot].first = first;
      containers_[slot].count = static_cast<uint32_t>(count);
    }
    return true;
  }

  // The next index, its object starting where the file now ends.
  bool newIndex(uint32_t* index) {
    if (offsets_.size() >= kLimit) return refuse("the tree has too many objects");
    if (out_.size() > kLimit) return refuse(kTooLarge);
    *index = static_cast<uint32_t>(offsets_.size());
    offsets_.push_back(static_cast<uint32_t>(out_.size()));
    return true;
  }

  bool add(plist_t node, uint32_t* index) {
    const plist_type type = plist_get_node_type(node);
    switch (type) {
      case PLIST_STRING: {
        uint64_t length = 0;
        const char* bytes = plist_get_string_ptr(node, &length);
        return addText(bytes ? std::string_view(bytes, length) : std::string_view(), index, "a string is not valid UTF-8");
      }
      case PLIST_ARRAY:
      case PLIST_DICT:
        if (!newIndex(index)) return false;
        containers_.push_back({node, 0, *index, 0, type == PLIST_DICT});
        pending_.push_back(containers_.size() - 1);
        return true;
      default:
        return newIndex(index) && putValue(node, type);
    }
  }

  // A key libplist handed out: kept while the table views it, freed at once when its text is known.
  bool addKey(char* key, uint32_t* index) {
    const size_t before = offsets_.size();
    keys_.push_back(key);
    if (!addText(key, index, "a key is not valid UTF-8")) return false;
    if (offsets_.size() == before) {
      keys_.pop_back();
      std::free(key);
    }
    return true;
  }

  bool addText(std::string_view bytes, uint32_t* index, const char* invalid) {
    const auto [found, added] = byText_.try_emplace(bytes, static_cast<uint32_t>(offsets_.size()));
    if (!added) {
      *index = found->second;
      return true;
    }
    Text text;
    if (!classify(bytes, &text)) {
      byText_.erase(found);
      return refuse(invalid);
    }
    if (!newIndex(index)) return false;
    putText(text);
    return true;
  }

  void putText(const Text& text) {
    if (text.ascii) {
      putMarker(out_, 0x5, text.bytes.size());
      out_.append(text.bytes);
      return;
    }
    putMarker(out_, 0x6, text.units);
    const auto* p = reinterpret_cast<const unsigned char*>(text.bytes.data());
    const auto* end = p + text.bytes.size();
    while (p < end) {
      uint32_t cp = static_cast<uint32_t>(nextCodePoint(p, end));  // checked by classify
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out_.bigEndian(0xD800 | (cp >> 10), 2);
        out_.bigEndian(0xDC00 | (cp & 0x3FF), 2);
      } else {
        out_.bigEndian(cp, 2);
      }
    }
  }

  bool putValue(plist_t node, plist_type type) {
    switch (type) {
      case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out_.byte(value ? 0x09 : 0x08);
        return true;
      }
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          if (unsignedBeyondInt64(node, value)) {
            // The 16-byte form, as libplist writes it and both libplist and plistlib read it.
            out_.byte(0x14);
            out_.bigEndian(0, 8);
            out_.bigEndian(value, 8);
          } else {  // negative: only the 8-byte form is signed
            out_.byte(0x13);
            out_.bigEndian(value, 8);
          }
          return true;
        }
        putInteger(out_, value);
        return true;
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        out_.byte(0x23);
        out_.bigEndian(bits, 8);
        return true;
      }
      case PLIST_DATE: {
        uint64_t bits = 0;
        if (!dateBits(node, &bits)) return refuse("a date could not be read from its node");
        out_.byte(0x33);
        out_.bigEndian(bits, 8);
        return true;
      }
      case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        putMarker(out_, 0x4, length);
        out_.append(std::string_view(bytes, length));
        return true;
      }
      case PLIST_UID: {
        // libplist's reader refuses a UID past 32 bits.
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        if (value > std::numeric_limits<uint32_t>::max()) return refuse("a UID is larger than 32 bits");
        const unsigned width = widthFor(value);
        out_.byte(0x80 | (width - 1));
        out_.bigEndian(value, width);
        return true;
      }
      default:
        return refuse("the tree holds a node that is no value");
    }
  }

  // libplist marks a value past INT64_MAX that a file wrote as unsigned; the mark shows only in a
  // comparison with a plain node of the same value.
  bool unsignedBeyondInt64(plist_t node, uint64_t value) {
    if (!probe_) probe_ = plist_new_uint(value);
    plist_set_uint_val(probe_, value);
    return !plist_compare_node_value(node, probe_);
  }

  // --- The containers, the offset table and the trailer ---

  bool finish() {
    const unsigned refSize = bytesFor(offsets_.size() - 1);
    for (const Container& container : containers_) {
      if (out_.size() > kLimit) return refuse(kTooLarge);
      offsets_[container.index] = static_cast<uint32_t>(out_.size());
      putMarker(out_, container.dict ? 0xD : 0xA, container.count);
      const uint64_t end = container.first + (container.dict ? 2 * uint64_t{container.count} : container.count);
      for (uint64_t i = container.first; i < end; ++i) out_.bigEndian(refs_[i], refSize);
    }
    uint32_t last = 0;
    for (uint32_t offset : offsets_) last = std::max(last, offset);
    const unsigned offsetSize = bytesFor(last);
    const uint64_t tableStart = out_.size();
    for (uint32_t offset : offsets_) out_.bigEndian(offset, offsetSize);
    out_.bigEndian(0, 6);  // unused
    out_.byte(offsetSize);
    out_.byte(refSize);
    out_.bigEndian(offsets_.size(), 8);
    out_.bigEndian(0, 8);  // the top object
    out_.bigEndian(tableStart, 8);
    return out_.size() <= kLimit || refuse(kTooLarge);
  }

  Output out_;
  std::vector<uint32_t> offsets_;  // by object index
  std::vector<Container> containers_;
  std::vector<size_t> pending_;  // containers whose children are not yet numbered
  std::vector<uint32_t> refs_;
  std::unordered_map<std::string_view, uint32_t> byText_;  // views into the tree or into `keys_`
  std::vector<char*> keys_;
  plist_t probe_ = nullptr;
  const char* failure_ = "";
};

}  // namespace

std::optional<std::string> encodeBinary(const void* root, std::string* reason) {
  try {
    return Encoder().run(const_cast<plist_t>(root), reason);
  } catch (const std::bad_alloc&) {
    if (reason) *reason = "out of memory";
    return std::nullopt;
  }
}

}  // namespace sim::internal
