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
  // The value when it is a whole number: stored as an integer (no saturation), or as a real with no
  // fraction within 64 bits (1320.0 is 1320, as a writer that stores every number as a real means
  // it). Nothing for a fraction or any other type, so a reader that wants a number and nothing else
  // can tell an odd value from zero.
  std::optional<int64_t> integer() const;
  bool isBoolean() const;
  // The value when it is a string: its bytes, valid while the dictionary holds the value. Nothing
  // for any other type and for an absent value.
  std::optional<std::string_view> text() const;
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

  // Where the dictionary stands now, for catching up later by the keys edited since (editsSince).
  // Each dictionary has a log of its own, so a mark of another dictionary never matches.
  struct Mark {
    uint64_t log = 0;
    uint64_t at = 0;
  };
  Mark mark() const;
  // A key set or removed since a mark. Setting a key that is present keeps its place; a key added
  // (new, or again after its removal) goes to the end, so if present now it stands after every
  // key that was there at the mark.
  struct Edit {
    std::string key;
    bool presentAtMark = false;
    bool movedToEnd = false;  // added since the mark
  };
  // Each key edited since `mark` once; those moved to the end in the order they now stand there.
  // Nothing when the log does not reach back to the mark: another dictionary's mark, too many edits
  // since, or the node handed out for changes the log cannot see.
  std::optional<std::vector<Edit>> editsSince(const Mark& mark) const;

  // Internal node, for the platform's own use. Changes made through it are not logged, so handing
  // it out ends what the log can tell; readNode() is for reading only.
  void* node() const;
  const void* readNode() const { return node_; }
  explicit Dictionary(void* node);

 private:
  struct EditLog;
  void record(std::string_view key, bool present, bool removal);
  void* node_;
  mutable std::unique_ptr<EditLog> log_;  // made by the first mark()
};

// What tells one version of a file from another: a replacement is another inode, and a change in
// place moves the size or the modification and change times. Where the file system's times are
// too coarse to tell two writes apart (whole seconds: a replaced file's inode and times come back
// for the next write of the same second), a checksum of the bytes as well.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  uint64_t contentDigest = 0;  // 0 where the times tell versions apart
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` now (links followed, as the reader follows them); nothing
// when there is none. Costs a read of the file only where its times are coarse.
std::optional<FileIdentity> identityOf(std::string_view path);

// initWithContentsOfFile: the dictionary in the file at `path`, XML (with or without a byte-order
// mark) or binary. Nothing when the file is missing, unreadable, not a property list, has no
// dictionary at its root, or passes the platform's bounds (size, nesting, node count), which
// refuse only what is absurd. When the file exists but is not read, `reason` (if given) says why.
// With `identity`, also the identity of the file the bytes came from, as it stood after the read.
std::optional<Dictionary> readDictionary(std::string_view path, std::string* reason = nullptr,
                                         FileIdentity* identity = nullptr);

// Whether a file exists at `path` (whatever it holds).
bool fileExists(std::string_view path);

// writeToFile:atomically:YES: a uniquely named temporary file in the same folder is written,
// flushed and renamed over `path`, so a reader sees the old file or the new one, never a mixture.
// The form is XML; the binary form when a key or string holds a character XML cannot carry, or
// when the XML would pass the reader's bounds. The bytes are checked against the reader's bounds
// before the rename. Returns false, leaves `path` as it was and (if given) says why in `reason`
// when the folder is missing or not writable, when a string is not valid UTF-8, or when no form
// would read back.
// With `identity`, also the identity of the file it put in place, taken from that file itself, so
// that a later look at `path` tells whether it is still this one.
bool writeDictionary(const Dictionary& dict, std::string_view path, std::string* reason = nullptr,
                     FileIdentity* identity = nullptr);

// writeDictionary for a read-modify-write: the file is replaced only while it is still the one
// with identity `readFrom` (no file at all, when that is none), checked just before the rename.
// Otherwise nothing is written and `changed` (if given) is set: another writer's change came in
// between (one that waited the write lock out, or takes none), and the writer reads again rather
// than overwrite it.
bool writeDictionaryIfUnchanged(const Dictionary& dict, std::string_view path,
                                const std::optional<FileIdentity>& readFrom, bool* changed,
                                std::string* reason = nullptr, FileIdentity* identity = nullptr);

// Keeps the bytes of the file at `path` beside it, before a writer replaces a file it could not
// read: in "<path>.unreadable", or "<path>.unreadable.2" and on when an earlier copy holding other
// bytes is there (the same bytes are kept once). Bounded: the bytes are copied a chunk at a time;
// a file larger than the reader takes (16 MiB) is not copied, nor one that would take the copies
// beside the file past 64 MiB together. Returns the copy's system path; nothing when no copy was
// made (`reason` says why), and then the file must not be replaced.
std::optional<std::string> keepUnreadableCopy(std::string_view path, std::string* reason = nullptr);

// Whether `text` can be stored as a new key or string: valid UTF-8 without the control characters
// that XML forbids, so that what this system adds never forces a file out of the XML form. (Text
// read from a binary file may hold more; the writer then keeps the binary form.)
bool canCarry(std::string_view text);

}  // namespace host::plist
