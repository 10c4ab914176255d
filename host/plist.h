// Property-list dictionaries and files. Paths are the system's absolute paths
// ("/var/mobile/..."); the platform decides where they live.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::plist {

// One value of a dictionary, read the way NSNumber and NSString read themselves.
class ValueRef {
 public:
  explicit ValueRef(const void* node) : node_(node) {}
  // boolValue: a boolean or number is true when non-zero; a string by the platform's flag
  // reading ("YES", "true", "1" are true); any other type, or an absent value, is false.
  bool boolValue() const;
  // intValue: integers saturate to 32 bits, reals truncate toward zero, strings read their
  // leading digits; any other type, or an absent value, is 0.
  int32_t intValue() const;
  bool isBoolean() const;
  // The value as display text, for tools that show a file; "" when absent.
  std::string describe() const;

 private:
  const void* node_;
};

// NSMutableDictionary of string keys. Keys keep the order the file handed them out in; replacing
// a value keeps its key's place.
class Dictionary {
 public:
  Dictionary();
  ~Dictionary();
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(Dictionary&&) noexcept;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  size_t size() const;
  bool contains(std::string_view key) const;
  ValueRef get(std::string_view key) const;  // absent key: a ValueRef that reads false and 0
  bool boolValue(std::string_view key) const { return get(key).boolValue(); }
  int32_t intValue(std::string_view key) const { return get(key).intValue(); }

  // allKeys, in dictionary order.
  std::vector<std::string> keys() const;
  // Fast enumeration: every entry once, in dictionary order. The dictionary must not change
  // during the walk.
  void forEach(const std::function<void(std::string_view key, ValueRef value)>& visit) const;

  // setObject:forKey: with a boolean number. Returns false and changes nothing when the key is
  // one that a property-list file cannot carry (see canCarry).
  bool setBool(std::string_view key, bool value);
  // setObject:forKey: with an integer or a string; same refusal as setBool (for the string too).
  bool setInteger(std::string_view key, int64_t value);
  bool setString(std::string_view key, std::string_view value);
  // removeObjectForKey:; an absent key is no error.
  void remove(std::string_view key);

  // Internal node, for the platform's own use.
  void* node() const { return node_; }
  explicit Dictionary(void* node);

 private:
  void* node_;
};

// initWithContentsOfFile: the dictionary in the file at `path`, XML or binary. Nothing when the
// file is missing, unreadable, not a property list, has no dictionary at its root, or is larger
// or deeper than the platform reads safely.
std::optional<Dictionary> readDictionary(std::string_view path);

// Whether a file exists at `path` (whatever it holds).
bool fileExists(std::string_view path);

// writeToFile:atomically:YES, as XML: a uniquely named temporary file in the same folder is
// written, flushed and renamed over `path`, so a reader sees the old file or the new one, never a
// mixture. Returns false and leaves `path` as it was when the folder is missing or not writable,
// or when the dictionary holds a string that the file could not carry.
bool writeDictionary(const Dictionary& dict, std::string_view path);

// Whether `text` can be stored as a key or string so that every property-list reader reads it
// back: valid UTF-8 without the control characters that XML forbids.
bool canCarry(std::string_view text);

}  // namespace host::plist
