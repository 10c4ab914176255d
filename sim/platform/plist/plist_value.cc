// Property-list values and dictionaries: the model the logic reads and changes, on libplist's
// tree. Reading and writing files live in plist_reader.cc and plist_writer.cc.
#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/plist.h"
#include "sim/platform/plist/plist_files.h"

namespace host::plist {
namespace {

plist_t asNode(const void* node) { return const_cast<plist_t>(node); }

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

std::optional<int64_t> ValueRef::integer() const {
  if (node_ && plist_get_node_type(asNode(node_)) == PLIST_REAL) {
    double value = 0;
    plist_get_real_val(asNode(node_), &value);
    // The bounds are powers of two, exact as doubles: every whole real inside them fits.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0) || value != std::trunc(value)) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (!node_ || plist_get_node_type(asNode(node_)) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(asNode(node_), &value);
  if (isUnsignedBeyondInt64(asNode(node_), value)) return std::nullopt;
  return static_cast<int64_t>(value);
}

bool ValueRef::isBoolean() const { return node_ && plist_get_node_type(asNode(node_)) == PLIST_BOOLEAN; }

std::optional<std::string_view> ValueRef::text() const {
  if (!node_ || plist_get_node_type(asNode(node_)) != PLIST_STRING) return std::nullopt;
  return stringOf(asNode(node_));
}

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

// The edits since the first mark, the newest kEditsKept of them: enough for the few keys a writer
// changes between two writes; a larger change is caught up with by a whole walk instead.
struct Dictionary::EditLog {
  struct Op {
    std::string key;
    bool present;  // before the edit
    bool removal;
  };
  uint64_t id = 0;
  uint64_t floor = 0;  // marks before this position no longer reach
  std::vector<Op> ops;  // ops[i] is at position floor + i
  uint64_t end() const { return floor + ops.size(); }
};

namespace {
constexpr size_t kEditsKept = 64;
}  // namespace

Dictionary::Dictionary() : node_(plist_new_dict()) {}
Dictionary::Dictionary(void* node) : node_(node ? node : plist_new_dict()) {}
Dictionary::~Dictionary() {
  if (node_) plist_free(node_);
}
Dictionary::Dictionary(Dictionary&& other) noexcept : node_(other.node_), log_(std::move(other.log_)) {
  other.node_ = nullptr;
}
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
  if (this != &other) {
    if (node_) plist_free(node_);
    node_ = other.node_;
    other.node_ = nullptr;
    log_ = std::move(other.log_);
  }
  return *this;
}

void* Dictionary::node() const {
  if (log_) {
    log_->floor = log_->end() + 1;
    log_->ops.clear();
  }
  return node_;
}

Dictionary::Mark Dictionary::mark() const {
  static uint64_t logs = 0;
  if (!log_) {
    log_ = std::make_unique<EditLog>();
    log_->id = ++logs;
  }
  return {log_->id, log_->end()};
}

void Dictionary::record(std::string_view key, bool present, bool removal) {
  if (!log_) return;
  if (log_->ops.size() == kEditsKept) {
    log_->floor = log_->end();
    log_->ops.clear();
  }
  log_->ops.push_back({std::string(key), present, removal});
}

std::optional<std::vector<Dictionary::Edit>> Dictionary::editsSince(const Mark& mark) const {
  if (!log_ || mark.log != log_->id || mark.at < log_->floor || mark.at > log_->end()) return std::nullopt;
  std::vector<Edit> edits;
  std::vector<uint64_t> addedAt;  // position + 1 of the key's last addition, 0 for none
  for (size_t i = mark.at - log_->floor; i < log_->ops.size(); ++i) {
    const EditLog::Op& op = log_->ops[i];
    size_t at = 0;
    while (at < edits.size() && edits[at].key != op.key) ++at;
    if (at == edits.size()) {
      edits.push_back({op.key, op.present, false});
      addedAt.push_back(0);
    }
    if (op.removal || !op.present) edits[at].movedToEnd = true;
    if (!op.removal && !op.present) addedAt[at] = i + 1;
  }
  std::vector<size_t> order(edits.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return addedAt[a] < addedAt[b]; });
  std::vector<Edit> sorted;
  sorted.reserve(edits.size());
  for (size_t i : order) sorted.push_back(std::move(edits[i]));
  return sorted;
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

namespace {

// The value of a present key that can take a new plain value where it stands. libplist replaces an
// entry by walking the dictionary's list to cut it out and again to put the new one in (0.1 ms at
// 10,000 keys, on every marker and every front-app pass), while its look-up is hashed; a value
// without children can instead be set in place, which keeps its place as a replacement does.
plist_t replaceableInPlace(plist_t existing) {
  switch (existing ? plist_get_node_type(existing) : PLIST_NONE) {
    case PLIST_BOOLEAN:
    case PLIST_UINT:
    case PLIST_REAL:
    case PLIST_STRING:
      return existing;
    default:
      return nullptr;
  }
}

// Puts the value for `key`, whose present value (or nullptr) is `existing`: in place where it can
// be, else as a new node made by `makeNew`.
template <typename SetInPlace, typename MakeNew>
void put(void* dict, std::string_view key, plist_t existing, SetInPlace setInPlace, MakeNew makeNew) {
  if (const plist_t inPlace = replaceableInPlace(existing))
    setInPlace(inPlace);
  else
    plist_dict_set_item(dict, std::string(key).c_str(), makeNew());
}

}  // namespace

bool Dictionary::setBool(std::string_view key, bool value) {
  if (!canCarry(key)) return false;
  if (!node_) node_ = plist_new_dict();
  const plist_t existing = lookup(node_, key);
  if (log_) record(key, existing != nullptr, false);
  put(node_, key, existing, [&](plist_t node) { plist_set_bool_val(node, value); }, [&] { return plist_new_bool(value); });
  return true;
}

bool Dictionary::setInteger(std::string_view key, int64_t value) {
  if (!canCarry(key)) return false;
  if (!node_) node_ = plist_new_dict();
  const plist_t existing = lookup(node_, key);
  if (log_) record(key, existing != nullptr, false);
  const auto number = static_cast<uint64_t>(value);
  put(node_, key, existing, [&](plist_t node) { plist_set_uint_val(node, number); }, [&] { return plist_new_uint(number); });
  return true;
}

bool Dictionary::setString(std::string_view key, std::string_view value) {
  if (!canCarry(key) || !canCarry(value)) return false;  // libplist makes strings from C strings
  if (!node_) node_ = plist_new_dict();
  const plist_t existing = lookup(node_, key);
  if (log_) record(key, existing != nullptr, false);
  const std::string text(value);
  put(node_, key, existing, [&](plist_t node) { plist_set_string_val(node, text.c_str()); },
      [&] { return plist_new_string(text.c_str()); });
  return true;
}

void Dictionary::remove(std::string_view key) {
  if (!lookup(node_, key)) return;
  record(key, true, true);
  plist_dict_remove_item(node_, std::string(key).c_str());
}

bool canCarry(std::string_view text) { return sim::internal::textForms(text).xml; }

}  // namespace host::plist

namespace sim::internal {

// Decoded by hand rather than with utf8proc (which the simulator's escaping uses): this runs for
// every key and string the deliverables write, a held-back bulletin's marker among them, and
// utf8proc_iterate, one library call per character, took 2.2-2.6 times the instructions (754
// against 289 for a 25-byte marker key) and 1.3-2 times the time (bench/text_forms_bench.cc).
TextForms textForms(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  TextForms forms{true, true};
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      // Characters XML 1.0 does not allow in a document at all; the binary form carries them.
      if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) forms.xml = false;
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      len = 4;
    } else {
      return {false, false};  // continuation byte, C0/C1 overlong lead, or beyond U+10FFFF
    }
    if (n - i < len) return {false, false};
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return {false, false};
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return {false, false};
    if (cp >= 0xD800 && cp <= 0xDFFF) return {false, false};
    if (cp == 0xFFFE || cp == 0xFFFF) forms.xml = false;
    i += len;
  }
  return forms;
}

}  // namespace sim::internal
