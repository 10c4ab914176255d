// The binary writer: what it writes is read back by libplist's own binary reader as the same tree
// and by Python's plistlib as the same values, each object in its smallest form; what libplist
// could not read back is refused.
#include "sim/platform/plist/plist_binary_writer.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fixture.h"

namespace {

using sim::internal::encodeBinary;
using namespace std::literals;

// Lets a unique_ptr own a libplist tree: plist_free on the root also frees every node under it, so
// a Tree releases a whole test case at once.
struct FreeTree {
  void operator()(void* node) const { plist_free(node); }
};
using Tree = std::unique_ptr<void, FreeTree>;

// The status of plist_from_bin is not checked, so a file libplist refuses leaves the result null;
// callers turn that null into a failure with ASSERT_TRUE.
plist_t fromBinary(const std::string& file) {
  plist_t node = nullptr;
  plist_from_bin(file.data(), static_cast<uint32_t>(file.size()), &node);
  return node;
}

// A node as libplist's reader makes it from a file of this one object: the only way to a string
// holding NUL or to an integer marked as unsigned past INT64_MAX.
plist_t parsedObject(const std::string& object) {
  // Builds the smallest whole file around one object: the 8-byte header, the object, a one-entry
  // offset table and a 32-byte trailer.
  std::string file = "bplist00" + object;
  file += '\x08';  // the offset table: one 1-byte offset
  // The trailer opens with six zero bytes, then 1-byte offsets and 1-byte object references.
  file += std::string(6, '\0') + "\x01\x01";
  // The trailer's three big-endian 8-byte fields: one object, top object at index 0, and the
  // offset table right after the object; for a 3-byte object that is offset 11.
  for (uint64_t field : {uint64_t{1}, uint64_t{0}, uint64_t{8 + object.size()}})
    for (int i = 7; i >= 0; --i) file += static_cast<char>(field >> (8 * i));
  return fromBinary(file);
}

plist_t utf16String(std::u16string_view units) {
  // Marker 0x6N is a UTF-16 string of N units held in the low nibble, so only up to 14 units fit
  // here; two units give 0x62.
  std::string object(1, static_cast<char>(0x60 | units.size()));  // short strings only
  // Each unit goes high byte first, as the format stores UTF-16 big-endian.
  for (char16_t unit : units) object += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
  return parsedObject(object);
}

// Marker 0x14 is a 16-byte integer: the high 8 bytes are zero and the low 8 are all ones, which is
// 2^64 - 1.
plist_t unsignedUint64Max() { return parsedObject(std::string("\x14", 1) + std::string(8, '\0') + std::string(8, '\xff')); }

plist_t str(const std::string& text) { return plist_new_string(text.c_str()); }
// Negative values pass as their two's-complement bits, so -1 becomes 0xffffffffffffffff; the cases
// expect -1 and INT64_MIN to read back as signed.
plist_t integer(int64_t value) { return plist_new_uint(static_cast<uint64_t>(value)); }

// The container takes ownership of each item, so only the returned node needs freeing.
plist_t array(std::initializer_list<plist_t> items) {
  plist_t node = plist_new_array();
  for (plist_t item : items) plist_array_append_item(node, item);
  return node;
}

plist_t dict(std::initializer_list<std::pair<std::string, plist_t>> entries) {
  plist_t node = plist_new_dict();
  for (const auto& [key, value] : entries) plist_dict_set_item(node, key.c_str(), value);
  return node;
}

// Yields 0 to count - 1, each a separate node; with the array itself, intsUpTo(300) makes 301
// objects.
plist_t intsUpTo(int count) {
  plist_t node = plist_new_array();
  for (int i = 0; i < count; ++i) plist_array_append_item(node, integer(i));
  return node;
}

// Keys are single letters from 'a', so intsUpTo-style counts of 15 and 16 give 'a' to 'o' and 'a'
// to 'p'.
plist_t keysUpTo(int count) {
  plist_t node = plist_new_dict();
  for (int i = 0; i < count; ++i) plist_dict_set_item(node, std::string(1, static_cast<char>('a' + i)).c_str(), integer(i));
  return node;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The first difference between two trees, walked side by side without recursion; empty when none.
// Strings are compared with their lengths: libplist's own comparison stops at a NUL.
std::string difference(plist_t left, plist_t right) {
  // A stack of node pairs still to compare; popping from the back makes the walk depth-first, and
  // every pair pushed is checked before an empty result is returned.
  std::vector<std::pair<plist_t, plist_t>> pending{{left, right}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    // Only a null tree on either side gets here, since array and dictionary sizes are compared
    // before their children are pushed.
    if (!a || !b) return "a node is missing";
    const plist_type type = plist_get_node_type(a);
    if (type != plist_get_node_type(b)) return "types differ";
    // Strings are read through their pointer and length, so a NUL inside one is compared and not
    // cut short.
    if (type == PLIST_STRING) {
      uint64_t na = 0, nb = 0;
      const char* sa = plist_get_string_ptr(a, &na);
      const char* sb = plist_get_string_ptr(b, &nb);
      if (std::string(sa, na) != std::string(sb, nb)) return "strings differ: " + std::string(sb, nb);
    } else if (type == PLIST_ARRAY) {
      if (plist_array_get_size(a) != plist_array_get_size(b)) return "array sizes differ";
      plist_array_iter ia = nullptr, ib = nullptr;
      plist_array_new_iter(a, &ia);
      plist_array_new_iter(b, &ib);
      // Sizes are already equal, so both iterators end on the same step with both items null.
      for (plist_t ea = nullptr, eb = nullptr;;) {
        plist_array_next_item(a, ia, &ea);
        plist_array_next_item(b, ib, &eb);
        if (!ea && !eb) break;
        pending.emplace_back(ea, eb);
      }
      free(ia);
      free(ib);
    } else if (type == PLIST_DICT) {
      if (plist_dict_get_size(a) != plist_dict_get_size(b)) return "dictionary sizes differ";
      plist_dict_iter ia = nullptr, ib = nullptr;
      plist_dict_new_iter(a, &ia);
      plist_dict_new_iter(b, &ib);
      // Keys are compared in iteration order, so the same keys in another order count as a
      // difference.
      std::string keyDifference;
      while (true) {
        char *ka = nullptr, *kb = nullptr;
        plist_t va = nullptr, vb = nullptr;
        plist_dict_next_item(a, ia, &ka, &va);
        plist_dict_next_item(b, ib, &kb, &vb);
        const bool done = !ka && !kb;
        // The message names the right-hand key, which is the one read back from the file in the
        // tests.
        if (!done && (!ka || !kb || std::string(ka) != kb)) keyDifference = "keys differ: " + std::string(kb ? kb : "");
        // The keys handed out by plist_dict_next_item are copies and are released on every step,
        // before any early break.
        free(ka);
        free(kb);
        if (done || !keyDifference.empty()) break;
        pending.emplace_back(va, vb);
      }
      free(ia);
      free(ib);
      if (!keyDifference.empty()) return keyDifference;
    } else if (!plist_compare_node_value(a, b)) {
      return "values differ";
    }
  }
  return "";
}

// The trailer is the last 32 bytes; this reads the big-endian 8-byte field starting `at` bytes
// into it: 8 is the object count, 16 the top object, 24 the offset of the offset table.
uint64_t trailerField(const std::string& file, size_t at) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(file[file.size() - 32 + at + i]);
  return value;
}
uint64_t objectCount(const std::string& file) { return trailerField(file, 8); }

// Space-separated lowercase pairs, e.g. "bp" gives "62 70", to match the expected forms below.
std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, out.empty() ? "%02x" : " %02x", c);
    out += buffer;
  }
  return out;
}

// --- Trees, read back by libplist and by plistlib --------------------------------------------

struct Case {
  std::string name;
  // Called anew by each test, so every test gets a fresh tree to own and free.
  std::function<plist_t()> make;
  // Compared line for line with the Python script's output, after shown() trims it the same way.
  std::string python;  // ascii() of what plistlib reads
};

// A long text as the Python side prints it: its ends and its length.
std::string shown(const std::string& text) {
  // Mirrors the script's cut at 2000 characters: the first 100, "...", the last 100 and the
  // length, so the 70,000-item list stays comparable.
  if (text.size() <= 2000) return text;
  return text.substr(0, 100) + "..." + text.substr(text.size() - 100) + " (" + std::to_string(text.size()) + ")";
}

std::vector<Case> cases() {
  const std::string aToO = "abcdefghijklmno";
  // Python's text for keysUpTo(count), in insertion order; pyDict(2) is "{'a': 0, 'b': 1}".
  auto pyDict = [](int count) {
    std::string out = "{";
    for (int i = 0; i < count; ++i) out += (i ? ", '" : "'") + std::string(1, static_cast<char>('a' + i)) + "': " + std::to_string(i);
    return out + "}";
  };
  // Python's text for intsUpTo(count); pyList(3) is "[0, 1, 2]".
  auto pyList = [](int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(i);
    return out + "]";
  };
  return {
      {"strings",
       [] {
         // "edges" holds U+0080, U+FFFF and U+10FFFF, the first two-byte and the last three- and
         // four-byte UTF-8 characters; "nul" can only be built through utf16String.
         return dict({{"ascii", str("plain")},
                      {"nul", utf16String(u"a\0b\0"sv)},
                      {"lines", str("line\r\n\x01\x1f\x7f")},
                      {"latin", str("caf\xc3\xa9")},
                      {"astral", str("\xf0\x9f\x98\x80 x")},
                      {"edges", str("\xc2\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf")},
                      {"empty", str("")}});
       },
       R"({'ascii': 'plain', 'nul': 'a\x00b\x00', 'lines': 'line\r\n\x01\x1f\x7f', 'latin': 'caf\xe9', )"
       R"('astral': '\U0001f600 x', 'edges': '\x80\uffff\U0010ffff', 'empty': ''})"},
      {"keys with control characters and beyond ASCII",
       [] {
         return dict({{"\x01key", plist_new_bool(1)},
                      {"tab\tkey\r", plist_new_bool(0)},
                      {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", integer(1)},
                      {"\xf0\x9f\x98\x80", integer(2)}});
       },
       R"({'\x01key': True, 'tab\tkey\r': False, '\u043a\u043b\u044e\u0447': 1, '\U0001f600': 2})"},
      {"integers at the edges",
       [] {
         // Values sit on each side of the 1-, 2-, 4- and 8-byte integer widths, plus the two
         // signed extremes and the unsigned maximum.
         return array({integer(0), integer(255), integer(256), integer(65535), integer(65536), integer(2147483647),
                       integer(4294967295), integer(4294967296), integer(-1),
                       integer(std::numeric_limits<int64_t>::min()), integer(std::numeric_limits<int64_t>::max()),
                       unsignedUint64Max()});
       },
       "[0, 255, 256, 65535, 65536, 2147483647, 4294967295, 4294967296, -1, -9223372036854775808, "
       "9223372036854775807, 18446744073709551615]"},
      {"reals",
       [] {
         // -0.0 must keep its sign and inf must pass through, as the expected "-0.0" and "inf"
         // show.
         return array({plist_new_real(0.0), plist_new_real(-0.0), plist_new_real(1.5), plist_new_real(-2.25),
                       plist_new_real(0.1), plist_new_real(1e300), plist_new_real(std::numeric_limits<double>::infinity())});
       },
       "[0.0, -0.0, 1.5, -2.25, 0.1, 1e+300, inf]"},
      {"dates, data and a UID",
       [] {
         // Dates count from 2001-01-01: 5 s and 123456 µs, and -1 s plus 500000 µs, which is -0.5
         // s, or 23:59:59.5 on the last day of 2000.
         return dict({{"date", plist_new_date(5, 123456)},
                      {"half a second before 2001", plist_new_date(-1, 500000)},
                      {"data", plist_new_data("\x00\x01\xff", 3)},
                      {"long data", plist_new_data("0123456789abcdef", 16)},
                      {"uid", plist_new_uid(300)}});
       },
       "{'date': datetime.datetime(2001, 1, 1, 0, 0, 5, 123456), "
       "'half a second before 2001': datetime.datetime(2000, 12, 31, 23, 59, 59, 500000), "
       "'data': b'\\x00\\x01\\xff', 'long data': b'0123456789abcdef', 'uid': UID(300)}"},
      {"nested and empty containers",
       [] {
         return dict({{"a", array({integer(1), array({integer(2), dict({{"b", array({})}})}), dict({})})},
                      {"e", dict({})},
                      {"f", array({})}});
       },
       "{'a': [1, [2, {'b': []}], {}], 'e': {}, 'f': []}"},
      {"15 and 16 entries",
       [aToO] {
         // Lengths of 15 and 16 straddle the extended-length form; "u16" is 14 two-byte characters
         // plus one astral character, 16 UTF-16 units in all.
         return dict({{"a15", intsUpTo(15)},
                      {"a16", intsUpTo(16)},
                      {"d15", keysUpTo(15)},
                      {"d16", keysUpTo(16)},
                      {"s15", str(aToO)},
                      {"s16", str(aToO + "p")},
                      {"u15", str(repeat("\xc3\xa9", 15))},
                      {"u16", str(repeat("\xc3\xa9", 14) + "\xf0\x9f\x98\x80")},
                      {"data15", plist_new_data(aToO.data(), 15)}});
       },
       "{'a15': " + pyList(15) + ", 'a16': " + pyList(16) + ", 'd15': " + pyDict(15) + ", 'd16': " + pyDict(16) +
           ", 's15': '" + aToO + "', 's16': '" + aToO + "p', 'u15': '" + repeat("\\xe9", 15) + "', 'u16': '" +
           repeat("\\xe9", 14) + "\\U0001f600', 'data15': b'" + aToO + "'}"},
      {"301 objects: two-byte references", [] { return intsUpTo(300); }, pyList(300)},
      {"70,001 objects: three-byte references and offsets", [] { return intsUpTo(70000); }, pyList(70000)},
      {"a string alone", [] { return str("top"); }, "'top'"},
      {"an integer alone", [] { return integer(7); }, "7"},
  };
}

// Encodes, decodes with libplist and compares; a hex dump of the file shows up if libplist cannot
// read it.
TEST(PlistBinaryWriterTest, LibplistReadsBackTheSameTree) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Tree tree(c.make());
    std::string reason;
    const std::optional<std::string> file = encodeBinary(tree.get(), &reason);
    ASSERT_TRUE(file) << reason;
    Tree back(fromBinary(*file));
    ASSERT_TRUE(back) << hex(*file);
    EXPECT_EQ(difference(tree.get(), back.get()), "");
  }
}

TEST(PlistBinaryWriterTest, PythonsPlistlibReadsTheSameValues) {
  testing_support::TempFolder folder;
  const std::vector<Case> all = cases();
  // One python3 run reads every file; an exception prints "refused:" on a single line, so each
  // file still gives exactly one line, and 2>&1 folds any other error into the compared output.
  std::string command =
      "python3 -c 'import plistlib,sys\nfor f in sys.argv[1:]:\n"
      " try:\n  t=ascii(plistlib.load(open(f,\"rb\")))\n  print(t if len(t)<=2000 else t[:100]+\"...\"+t[-100:]+\" (%d)\"%len(t))\n"
      " except Exception as e: print(\"refused:\", e)' 2>&1";
  // Files are named by case index and passed in that order, so output line i belongs to case i.
  for (size_t i = 0; i < all.size(); ++i) {
    Tree tree(all[i].make());
    const std::optional<std::string> file = encodeBinary(tree.get());
    ASSERT_TRUE(file) << all[i].name;
    const std::filesystem::path path = folder.path() / (std::to_string(i) + ".plist");
    std::ofstream(path, std::ios::binary) << *file;
    // Each path is passed as one single-quoted shell argument.
    command += " '" + path.string() + "'";
  }
  std::vector<std::string> lines;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::string line;
    // Output is split at each newline into one entry per file.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
      } else {
        lines.push_back(line);
        line.clear();
      }
    }
    // Zero means the script itself exited normally.
    EXPECT_EQ(::pclose(pipe), 0);
  }
  // Equal counts keep the line-by-index comparison below aligned.
  ASSERT_EQ(lines.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(lines[i], shown(all[i].python)) << all[i].name;
}

// --- Forms --------------------------------------------------------------------------------------

TEST(PlistBinaryWriterTest, EachObjectTakesItsSmallestForm) {
  const struct {
    const char* name;
    std::function<plist_t()> make;
    const char* object;
  } forms[] = {
      {"0", [] { return integer(0); }, "10 00"},
      {"255", [] { return integer(255); }, "10 ff"},
      {"256", [] { return integer(256); }, "11 01 00"},
      {"65535", [] { return integer(65535); }, "11 ff ff"},
      {"65536", [] { return integer(65536); }, "12 00 01 00 00"},
      {"2^32 - 1", [] { return integer(4294967295); }, "12 ff ff ff ff"},
      {"2^32", [] { return integer(4294967296); }, "13 00 00 00 01 00 00 00 00"},
      {"-1", [] { return integer(-1); }, "13 ff ff ff ff ff ff ff ff"},
      {"UINT64_MAX as unsigned", unsignedUint64Max, "14 00 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff"},
      {"true", [] { return plist_new_bool(1); }, "09"},
      {"false", [] { return plist_new_bool(0); }, "08"},
      {"real", [] { return plist_new_real(1.5); }, "23 3f f8 00 00 00 00 00 00"},
      {"date -0.5 s", [] { return plist_new_date(-1, 500000); }, "33 bf e0 00 00 00 00 00 00"},
      {"UID 300", [] { return plist_new_uid(300); }, "81 01 2c"},
      {"UID 70000", [] { return plist_new_uid(70000); }, "83 00 01 11 70"},
      {"data", [] { return plist_new_data("\x00\x01", 2); }, "42 00 01"},
      {"ASCII with control characters", [] { return str("\x01\r"); }, "52 01 0d"},
      {"15 ASCII characters", [] { return str("abcdefghijklmno"); },
       "5f 10 0f 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f"},
      {"NUL: UTF-16, which libplist keeps whole", [] { return utf16String(u"a\0"sv); }, "62 00 61 00 00"},
      {"beyond ASCII", [] { return str("\xc3\xa9"); }, "61 00 e9"},
      {"astral: a surrogate pair", [] { return str("\xf0\x9f\x98\x80"); }, "62 d8 3d de 00"},
      {"empty array", [] { return plist_new_array(); }, "a0"},
  };
  // Each form must be the only object, so the bytes between the header and the offset table are
  // exactly that object.
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    Tree tree(form.make());
    const std::optional<std::string> file = encodeBinary(tree.get());
    ASSERT_TRUE(file);
    ASSERT_EQ(objectCount(*file), 1u);
    // For "10 00" the table sits at offset 10, so substr(8, 2) takes just the two object bytes.
    EXPECT_EQ(hex(file->substr(8, trailerField(*file, 24) - 8)), form.object);
  }
}

// The key "a" and the value "a" share object 1 at offset 8; the dictionary is object 0, the top,
// written after it at offset 10; the trailer gives 2 objects, top 0, and the table at 0x0d.
TEST(PlistBinaryWriterTest, WholeFileWithEqualKeyAndValueStoredOnce) {
  Tree tree(dict({{"a", str("a")}}));
  const std::optional<std::string> file = encodeBinary(tree.get());
  ASSERT_TRUE(file);
  EXPECT_EQ(hex(*file),
            "62 70 6c 69 73 74 30 30 "  // bplist00
            "51 61 d1 01 01 "           // "a", then the containers: {ref 1: ref 1}
            "0a 08 "                    // offsets
            "00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0d");
}

// The texts "name", "other" and "value" appear as both keys and values, yet only three string
// objects must result.
TEST(PlistBinaryWriterTest, EqualStringsAndKeysAreStoredOnce) {
  plist_t root = plist_new_array();
  for (int i = 0; i < 1000; ++i)
    plist_array_append_item(root, dict({{"name", str("value")}, {"other", str("value")}, {"value", str("name")}}));
  Tree tree(root);
  const std::optional<std::string> file = encodeBinary(tree.get());
  ASSERT_TRUE(file);
  EXPECT_EQ(objectCount(*file), 1u + 1000u + 3u);  // the array, its dictionaries, three texts
  // 1000 dictionaries of one marker and six 2-byte references come to about 13,000 bytes, which
  // only fits if the strings are not repeated.
  EXPECT_LT(file->size(), 20000u);
  Tree back(fromBinary(*file));
  EXPECT_EQ(difference(tree.get(), back.get()), "");
}

// Each true is written as its own object, so the item count drives the object count: 11, 301 and
// 70,001 objects.
TEST(PlistBinaryWriterTest, ReferencesAndOffsetsTakeTheFewestBytes) {
  const struct {
    int items;
    unsigned offsetSize, refSize;
  } sizes[] = {{10, 1, 1}, {300, 2, 2}, {70000, 3, 3}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.items);
    plist_t root = plist_new_array();
    for (int i = 0; i < size.items; ++i) plist_array_append_item(root, plist_new_bool(1));  // each its own object
    Tree tree(root);
    const std::optional<std::string> file = encodeBinary(tree.get());
    ASSERT_TRUE(file);
    // Bytes 6 and 7 of the trailer hold the offset size and the reference size.
    EXPECT_EQ(static_cast<unsigned char>((*file)[file->size() - 26]), size.offsetSize);
    EXPECT_EQ(static_cast<unsigned char>((*file)[file->size() - 25]), size.refSize);
  }
}

// --- Refusals ----------------------------------------------------------------------------------

TEST(PlistBinaryWriterTest, RefusesWhatLibplistCouldNotReadBack) {
  const struct {
    const char* name;
    std::string bytes;
  } invalid[] = {
      {"a byte that never starts a character", "ok\xff"},
      {"a lone continuation byte", "\x80"},
      {"an overlong NUL", "\xc0\x80"},
      {"an overlong three-byte form", "\xe0\x80\xaf"},
      {"an overlong four-byte form", "\xf0\x8f\xbf\xbf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"cut short at the end", "a\xe2\x82"},
      {"a bad continuation", "\xc3\x28"},
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(text.name);
    // The bad string follows a valid one inside a nested array, so the check has to reach values
    // below the top.
    Tree asValue(dict({{"k", array({str("fine"), str(text.bytes)})}}));
    std::string reason;
    EXPECT_FALSE(encodeBinary(asValue.get(), &reason));
    EXPECT_EQ(reason, "a string is not valid UTF-8");
    // As a key beside a valid key; the reason tells the key case apart from the value case.
    Tree asKey(dict({{"k", str("fine")}, {text.bytes, integer(1)}}));
    reason.clear();
    EXPECT_FALSE(encodeBinary(asKey.get(), &reason));
    EXPECT_EQ(reason, "a key is not valid UTF-8");
  }
  // libplist's reader refuses a UID past 32 bits.
  Tree uid(array({plist_new_uid(4294967295), plist_new_uid(4294967296)}));
  std::string reason;
  EXPECT_FALSE(encodeBinary(uid.get(), &reason));
  EXPECT_EQ(reason, "a UID is larger than 32 bits");
  // A null root is refused as well.
  EXPECT_FALSE(encodeBinary(nullptr, &reason));
}

// --- Depth -------------------------------------------------------------------------------------

void* encodeOnThread(void* root) {
  // The result is heap-allocated so it can leave the thread as its void* return value; the test
  // takes ownership after the join.
  return new std::optional<std::string>(encodeBinary(root));
}

TEST(PlistBinaryWriterTest, DeepTreesEncodeWithoutRecursion) {
  // 512 levels, arrays and dictionaries in turn: as deep as the platform reads.
  plist_t leaf = str("bottom");
  plist_t deep = leaf;
  // Odd levels wrap in an array and even levels in a dictionary, so 511 containers sit above the
  // leaf.
  for (int level = 1; level < 512; ++level) deep = level % 2 ? array({deep}) : dict({{"down", deep}});
  Tree tree(deep);
  const std::optional<std::string> file = encodeBinary(tree.get());
  ASSERT_TRUE(file);
  Tree back(fromBinary(*file));
  EXPECT_EQ(difference(tree.get(), back.get()), "");

  // 100,000 levels on a 256 KiB stack, which no writer that recursed per level would survive.
  std::vector<plist_t> levels{plist_new_bool(1)};
  // Each level wraps the one before, so levels.back() is the root of the chain.
  for (int level = 1; level < 100000; ++level) levels.push_back(array({levels.back()}));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 256 << 10 is 262,144 bytes.
  pthread_attr_setstacksize(&attributes, 256 << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, encodeOnThread, levels.back()), 0);
  void* result = nullptr;
  pthread_join(thread, &result);
  pthread_attr_destroy(&attributes);
  std::unique_ptr<std::optional<std::string>> chain(static_cast<std::optional<std::string>*>(result));
  ASSERT_TRUE(*chain);
  // 99,999 arrays plus the one boolean at the bottom.
  EXPECT_EQ(objectCount(**chain), 100000u);
  // libplist frees recursively: from the bottom up, each node goes alone.
  for (plist_t level : levels) plist_free(level);
}

}  // namespace
