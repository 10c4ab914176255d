/*
 * Tests the host plist reader and writer on files inside a temporary simulated device root. Each
 * fixture test creates a device and attaches a process, so device paths such as kPath resolve
 * through sim::resolve to host files. Helpers build XML documents, libplist binary serializations
 * and hand-assembled binary plists with chosen offset tables, reference sizes and trailers, so
 * malformed or hostile shapes can be fed to the reader. Tests read with readDictionary, change
 * values through Dictionary setters, write back with writeDictionary or
 * writeDictionaryIfUnchanged, and then check keys, described values, file bytes, permissions and
 * folder contents. Some tests fork a child, either to bound the time a read takes or to race a
 * writer against reads.
 */
#include "host/plist.h"

#include <cstring>

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"

namespace fs = std::filesystem;
namespace pl = host::plist;

namespace {

// Device path that put, contents and readsAsNothing use by default; it is always passed through
// sim::resolve before any host file call.
constexpr const char* kPath = "/var/mobile/Library/Preferences/test.plist";
// Folder that holds kPath; folderEntries lists it to check that a write leaves no extra files
// behind.
constexpr const char* kFolder = "/var/mobile/Library/Preferences";

// Wraps body in the XML prolog, DOCTYPE and plist element; body must carry its own root element,
// for example "<dict/>".
std::string xmlDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "</plist>\n";
}

// Takes ownership of node: it is serialized with plist_to_bin and then freed, so the caller must
// not use it afterwards. The bytes are copied with their length, so embedded zero bytes survive.
std::string binaryOf(plist_t node) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(node);
  return out;
}

// --- Hand-made binary files, for shapes no writer produces. ---

void appendBigEndian(std::string& out, uint64_t value, unsigned bytes) {
  // Writes the low `bytes` bytes of value, most significant first; for example value 0x0102 with
  // bytes 4 gives 00 00 01 02. The i-- > 0 test counts from bytes-1 down to 0 without the unsigned
  // counter wrapping.
  for (unsigned i = bytes; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Builds a binary plist object marker with the type in the high nibble. A count below 15 goes in
// the low nibble. A larger count sets the nibble to 0xF and follows it with a 4-byte integer
// object, so marker(0xA, 20) gives AF 12 00 00 00 14.
std::string marker(unsigned type, uint64_t count) {
  std::string out;
  if (count < 15) {
    out += static_cast<char>(type << 4 | count);
  } else {
    out += static_cast<char>(type << 4 | 0xF);
    out += '\x12';
    appendBigEndian(out, count, 4);
  }
  return out;
}

// String object with a type 5 marker and byte length followed by the raw bytes; the bytes are not
// checked, so a test can place any byte here.
std::string ascii(const std::string& text) { return marker(0x5, text.size()) + text; }

// Array object: the marker, then each reference as a refSize-byte big-endian index into the object
// list given to binaryFile.
std::string arrayOf(const std::vector<uint64_t>& refs, unsigned refSize) {
  std::string out = marker(0xA, refs.size());
  for (uint64_t ref : refs) appendBigEndian(out, ref, refSize);
  return out;
}

// Dictionary object laid out as the binary format wants it: every key reference first, then every
// value reference, in the same order.
std::string dictOf(const std::vector<std::pair<uint64_t, uint64_t>>& entries, unsigned refSize) {
  std::string out = marker(0xD, entries.size());
  for (const auto& entry : entries) appendBigEndian(out, entry.first, refSize);
  for (const auto& entry : entries) appendBigEndian(out, entry.second, refSize);
  return out;
}

// Assembles a whole binary plist: the "bplist00" header, the objects in order, a table of their
// 4-byte start offsets, then a 32-byte trailer. Object i is referenced by index i. For example, a
// single ascii("a") sits at offset 8, the table at 10 and the trailer at 14, for 46 bytes in all.
std::string binaryFile(const std::vector<std::string>& objects, uint64_t top, unsigned refSize) {
  const unsigned offsetSize = 4;
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  // Taken before the offsets are appended, so the trailer points at the first table entry.
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
  // The trailer is six unused zero bytes, the offset and reference sizes, then object count, top
  // object index and table offset as 8-byte values: 32 bytes, which the damaged-table test
  // asserts.
  out += std::string(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(refSize);
  appendBigEndian(out, objects.size(), 8);
  appendBigEndian(out, top, 8);
  appendBigEndian(out, table, 8);
  return out;
}

// The values that are not containers, every shared one counted at each place, walked with
// libplist's iterators.
uint64_t plistLeaves(void* root) {
  uint64_t leaves = 0;
  // Pairs of a container and its open iterator. The walk is iterative, so a deeply nested tree
  // needs no call-stack depth.
  std::vector<std::pair<plist_t, void*>> stack;
  // Pushes a container with a fresh iterator; anything else counts as one leaf. An empty container
  // therefore adds nothing.
  auto enter = [&](plist_t node) {
    void* iter = nullptr;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      plist_array_new_iter(node, &iter);
      stack.emplace_back(node, iter);
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      plist_dict_new_iter(node, &iter);
      stack.emplace_back(node, iter);
    } else {
      ++leaves;
    }
  };
  enter(static_cast<plist_t>(root));
  while (!stack.empty()) {
    // Copies the pair rather than binding to the element, because enter may grow the vector and
    // move its storage.
    auto [node, iter] = stack.back();
    plist_t child = nullptr;
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      plist_array_next_item(node, iter, &child);
    } else {
      char* key = nullptr;
      // The dictionary iterator hands back an allocated key, which is not needed for counting and
      // is freed at each step.
      plist_dict_next_item(node, iter, &key, &child);
      free(key);
    }
    // A null child means the container is exhausted: its iterator is released with free and the
    // walk resumes in the parent.
    if (!child) {
      free(iter);
      stack.pop_back();
    } else {
      // A container child becomes the top of the stack, so the next loop step walks it before the
      // parent continues.
      enter(child);
    }
  }
  return leaves;
}

class PlistFileTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX suffix in place through dir.data(); if it fails, the ASSERT stops
  // SetUp before any device is created.
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "plist-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    root_ = dir;
    // The device is created under root_ before the "test" process is attached; device paths
    // resolve only while a process is attached, as the last checks of the refusal test show.
    sim::createDevice(root_, {});
    sim::attachProcess(root_, "test");
  }
  void TearDown() override {
    // The process is ended before the tree is removed. The error_code overload keeps a failed
    // removal from throwing out of TearDown.
    sim::endProcess();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Truncates and writes bytes in binary mode. The stream is a temporary that closes at the end of
  // the statement, so the file is complete before the next read.
  static void put(const std::string& bytes, const char* path = kPath) {
    std::ofstream(sim::resolve(path), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Returns the file's raw bytes, or an empty string if it cannot be opened.
  static std::string contents(const char* path = kPath) {
    std::ifstream in(sim::resolve(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Sorted, so comparisons do not depend on the order in which the directory is iterated.
  static std::vector<std::string> folderEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sim::resolve(kFolder))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Places bytes at kPath and reports whether readDictionary returns no dictionary.
  static bool readsAsNothing(const std::string& bytes) {
    put(bytes);
    return !pl::readDictionary(kPath).has_value();
  }

  fs::path root_;
};

// "zeta" comes before "alpha", so the expected keys show that file order is kept rather than
// sorted order. The 2^64-1 integer is unsigned and clamps to INT32_MAX instead of wrapping.
TEST_F(PlistFileTest, ReadsXmlAndBinaryInFileOrder) {
  put(xmlDocument("<dict><key>zeta</key><true/><key>alpha</key><integer>-7</integer>"
                  "<key>mid</key><string>a &amp; b</string>"
                  "<key>huge</key><integer>18446744073709551615</integer></dict>"));
  auto xml = pl::readDictionary(kPath);
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->keys(), (std::vector<std::string>{"zeta", "alpha", "mid", "huge"}));
  EXPECT_TRUE(xml->boolValue("zeta"));
  EXPECT_EQ(xml->intValue("alpha"), -7);
  EXPECT_EQ(xml->get("mid").describe(), "\"a & b\"");
  EXPECT_EQ(xml->intValue("huge"), INT32_MAX) << "an unsigned value is not -1";

  plist_t node = plist_new_dict();
  // The -3 is stored as its 64-bit two's-complement bits; intValue reads it back as -3.
  plist_dict_set_item(node, "b", plist_new_uint(static_cast<uint64_t>(-3)));
  plist_dict_set_item(node, "a", plist_new_bool(1));
  put(binaryOf(node));
  auto bin = pl::readDictionary(kPath);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(bin->intValue("b"), -3);
  EXPECT_TRUE(bin->get("a").isBoolean());

  // Three keys sharing one value object are read as three values.
  put(binaryFile({ascii("x"), ascii("y"), ascii("z"), ascii("shared"),
                  dictOf({{0, 3}, {1, 3}, {2, 3}}, 1)},
                 4, 1));
  // Objects 0 to 2 are the keys, 3 is the one shared value and 4 is the top dictionary, all with
  // 1-byte references.
  auto shared = pl::readDictionary(kPath);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->keys(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(shared->get("z").describe(), "\"shared\"");
}

// Replacing "first" with a string keeps it in first place. Removing "absent" changes nothing, and
// forEach visits keys in order with strings described in quotes.
TEST_F(PlistFileTest, ReplacingKeepsTheKeysPlace) {
  pl::Dictionary dict;
  EXPECT_TRUE(dict.setBool("first", true));
  EXPECT_TRUE(dict.setInteger("second", 2));
  EXPECT_TRUE(dict.setString("third", "3"));
  EXPECT_TRUE(dict.setString("first", "again"));
  EXPECT_EQ(dict.keys(), (std::vector<std::string>{"first", "second", "third"}));
  dict.remove("second");
  dict.remove("absent");
  EXPECT_EQ(dict.keys(), (std::vector<std::string>{"first", "third"}));
  EXPECT_FALSE(dict.contains("second"));

  std::vector<std::string> walked;
  dict.forEach([&](std::string_view key, pl::ValueRef value) { walked.push_back(std::string(key) + "=" + value.describe()); });
  EXPECT_EQ(walked, (std::vector<std::string>{"first=\"again\"", "third=\"3\""}));
}

// A present key given a new value of any kind, whatever it held (a plain value is changed where it
// stands, a container replaced), reads back as the new value in the key's place, in memory and
// from the file written after.
TEST_F(PlistFileTest, ANewValueOfAnyKindReplacesAnyOldOneInItsPlace) {
  // One key of every value kind, ending with "last", so each setter meets every kind of old value.
  const std::string file =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>bool</key><true/><key>int</key><integer>5</integer><key>negative</key><integer>-3</integer>"
      "<key>real</key><real>2.5</real><key>string</key><string>x</string>"
      "<key>dict</key><dict><key>inner</key><true/></dict><key>array</key><array><string>y</string></array>"
      "<key>data</key><data>AAEC</data><key>date</key><date>2020-01-01T00:00:00Z</date><key>last</key><false/>"
      "</dict></plist>";
  const std::vector<std::string> order = {"bool", "int", "negative", "real", "string", "dict", "array", "data", "date", "last"};
  // name labels the trace, set writes the new value under a key, and described is the expected
  // describe() text for that value.
  struct Setter {
    const char* name;
    std::function<void(pl::Dictionary&, const std::string&)> set;
    std::string described;
  };
  const Setter setters[] = {
      {"boolean", [](pl::Dictionary& d, const std::string& k) { d.setBool(k, false); }, "false"},
      {"integer", [](pl::Dictionary& d, const std::string& k) { d.setInteger(k, 42); }, "42"},
      {"string", [](pl::Dictionary& d, const std::string& k) { d.setString(k, "new <text>"); }, "\"new <text>\""},
  };
  for (const Setter& setter : setters) {
    SCOPED_TRACE(setter.name);
    // The file is restored for each setter, because the previous round's write replaced it.
    put(file);
    std::optional<pl::Dictionary> dict = pl::readDictionary(kPath);
    ASSERT_TRUE(dict);
    for (const std::string& key : order) setter.set(*dict, key);
    ASSERT_TRUE(pl::writeDictionary(*dict, kPath));
    std::optional<pl::Dictionary> back = pl::readDictionary(kPath);
    ASSERT_TRUE(back);
    // Checks both the changed in-memory dictionary and the copy read back from the written file.
    for (const pl::Dictionary* d : {&*dict, &*back}) {
      EXPECT_EQ(d->keys(), order);
      for (const std::string& key : order) EXPECT_EQ(d->get(key).describe(), setter.described) << key;
    }
  }
}

// Each case must read as no dictionary: an empty file, non-plist text, a root that is not a
// dictionary in either form, an unclosed element, and a bare binary header.
TEST_F(PlistFileTest, UnreadableFilesAreNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", "this is not a property list"},
      {"array root", xmlDocument("<array><true/></array>")},
      {"string root", xmlDocument("<string>x</string>")},
      {"unclosed", xmlDocument("<dict><key>a</key><string>b")},
      {"binary array root", binaryOf(plist_new_array())},
      {"bare header", "bplist00"},
  };
  for (const Case& c : cases) EXPECT_TRUE(readsAsNothing(c.bytes)) << c.name;

  // A missing file and a directory also read as nothing.
  EXPECT_FALSE(pl::readDictionary("/var/mobile/Library/Preferences/missing.plist"));
  EXPECT_FALSE(pl::readDictionary(kFolder));
  const std::string small = xmlDocument("<dict/>");
  // 16 << 20 is 16,777,216 bytes. Padding the small document with spaces to exactly that size
  // still reads, while one more byte makes the file read as nothing.
  const size_t limit = 16u << 20;
  EXPECT_FALSE(readsAsNothing(small + std::string(limit - small.size(), ' ')));
  EXPECT_TRUE(readsAsNothing(small + std::string(limit + 1 - small.size(), ' ')));
}

TEST_F(PlistFileTest, XmlNestingIsBounded) {
  // Builds a dictionary root holding `arrays` nested arrays, with `inside` placed after each
  // opening tag.
  auto nested = [](int arrays, const std::string& inside) {
    std::string body = "<dict><key>k</key>";
    for (int i = 0; i < arrays; ++i) body += "<array>" + inside;
    for (int i = 0; i < arrays; ++i) body += "</array>";
    return xmlDocument(body + "</dict>");
  };
  EXPECT_FALSE(readsAsNothing(nested(511, ""))) << "512 levels with the root";
  // 512 arrays plus the root dictionary make 513 levels, one more than is read; 100,000 levels are
  // refused the same way.
  EXPECT_TRUE(readsAsNothing(nested(512, "")));
  EXPECT_TRUE(readsAsNothing(nested(100000, "")));
  // Closing tags inside comments and CDATA close nothing.
  EXPECT_TRUE(readsAsNothing(nested(600, "<!-- </array> --><string><![CDATA[</array>]]></string>")));
  // The opening tag inside a comment adds no depth, and the self-closed <array/> and <dict/> add
  // none that lasts, so 20 levels read.
  EXPECT_FALSE(readsAsNothing(nested(20, "<!-- <array> --><array/><dict/>")));
}

TEST_F(PlistFileTest, BinaryShapesThatCouldHurtTheReaderAreNothing) {
  // A chain of 100,000 dictionaries, each holding the next.
  const uint64_t chain = 100000;
  std::vector<std::string> objects{ascii("k")};
  // Object i, for i from 1 to 99,999, maps key 0 to object i+1, and the last object is an empty
  // dictionary. Reading from top object 1 nests 100,000 dictionaries, which needs 4-byte
  // references.
  for (uint64_t i = 1; i < chain; ++i) objects.push_back(dictOf({{0, i + 1}}, 4));
  objects.push_back(dictOf({}, 4));
  EXPECT_TRUE(readsAsNothing(binaryFile(objects, 1, 4)));

  // A dictionary holding itself.
  EXPECT_TRUE(readsAsNothing(binaryFile({ascii("k"), dictOf({{0, 1}}, 1)}, 1, 1)));

  // Thirty arrays of ten references to the one below: tiny file, 10^30 values once expanded.
  objects = {ascii("k"), ascii("lol")};
  // The array at index level+2 holds ten references to index level+1, so the first array points at
  // "lol" ten times and each later one multiplies the count by ten.
  for (uint64_t level = 0; level < 30; ++level) objects.push_back(arrayOf(std::vector<uint64_t>(10, level + 1), 1));
  // objects.size()-1 is taken before the push, so the key maps to the last array at index 31. On
  // the next line, after the push, the same expression names the new dictionary at 32 as the top.
  objects.push_back(dictOf({{0, objects.size() - 1}}, 1));
  EXPECT_TRUE(readsAsNothing(binaryFile(objects, objects.size() - 1, 1)));
}

TEST_F(PlistFileTest, DamagedBinaryTablesAreNothing) {
  // {a: 5, b: "xy"}, laid out after the 8-byte header as "a" "b" 5 "xy" dict.
  const std::string good =
      binaryFile({ascii("a"), ascii("b"), std::string("\x10\x05", 2), ascii("xy"), dictOf({{0, 2}, {1, 3}}, 1)}, 4, 1);
  // Layout: header 0 to 7, "a" at 8, "b" at 10, the integer 10 05 at 12, "xy" at 14, the
  // dictionary's 5 bytes at 17, five 4-byte offsets at 22 and the trailer at 42, for 74 bytes.
  ASSERT_FALSE(readsAsNothing(good));
  const size_t keyB = 10, five = 12, dict = 17, table = 22, trailer = 42;
  ASSERT_EQ(good.size(), trailer + 32);
  // Copies good and overwrites bytes.size() bytes starting at `at`.
  auto patched = [&](size_t at, std::string bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  auto be64 = [](uint64_t value) {
    std::string out;
    appendBigEndian(out, value, 8);
    return out;
  };
  // Trailer fields sit at trailer+6 (offset size), +7 (reference size), +8 (object count), +16
  // (top object) and +24 (table offset). dict+1 is the first key reference, and table+8 is the
  // integer's offset entry.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated by one", good.substr(0, good.size() - 1)},
      {"header and trailer only", good.substr(0, 8) + good.substr(trailer)},
      {"offset size 0", patched(trailer + 6, std::string(1, '\0'))},
      {"offset size 9", patched(trailer + 6, "\x09")},
      {"reference size 0", patched(trailer + 7, std::string(1, '\0'))},
      {"no objects", patched(trailer + 8, be64(0))},
      {"object count past the table", patched(trailer + 8, be64(6))},
      {"huge object count", patched(trailer + 8, be64(~uint64_t{0}))},
      {"top object out of range", patched(trailer + 16, be64(5))},
      {"table offset inside the header", patched(trailer + 24, be64(0))},
      {"table offset past the trailer", patched(trailer + 24, be64(good.size()))},
      {"object offset into the table", patched(table + 2 * 4, std::string("\0\0\0", 3) + char(table))},
      {"object offset past the end", patched(table, be64(~uint64_t{0}).substr(0, 4))},
      {"reference out of range", patched(dict + 1, "\x05")},
      {"integer key", patched(dict + 1, "\x02")},
      {"dictionary larger than its bytes", patched(dict, "\xD9")},
      {"string longer than the object area", patched(keyB, "\x5E")},
      {"count marker not an integer", patched(dict, "\xDF\x55")},
      {"unknown type", patched(dict, "\x72")},
      {"null value", patched(five, std::string(1, '\0'))},
  };
  for (const Case& c : cases) EXPECT_TRUE(readsAsNothing(c.bytes)) << c.name;

  // Any single damaged byte or cut must be read safely (the sanitizer build checks the reads).
  for (size_t at = 0; at < good.size(); ++at) {
    for (char value : {'\x00', '\x7F', '\xFF'}) readsAsNothing(patched(at, std::string(1, value)));
    readsAsNothing(good.substr(0, at));
  }
}

// The cases show the conversion rules. Numbers are true when non-zero and clamp to the int32
// range, and reals truncate toward zero (-2.9 gives -2). Strings are true when they begin, after
// spaces or tabs, with Y, T or a non-zero number, and take their leading decimal digits. "\n5"
// reads as 5 yet is false.
TEST(PlistValueTest, ReadsValuesAsThePlatformDoes) {
  struct Case {
    const char* name;
    std::function<plist_t()> make;
    bool flag;
    int32_t number;
  } cases[] = {
      {"true", [] { return plist_new_bool(1); }, true, 1},
      {"false", [] { return plist_new_bool(0); }, false, 0},
      {"int 0", [] { return plist_new_uint(0); }, false, 0},
      {"int 7", [] { return plist_new_uint(7); }, true, 7},
      {"int -1", [] { return plist_new_uint(static_cast<uint64_t>(-1)); }, true, -1},
      {"int 2^40", [] { return plist_new_uint(uint64_t{1} << 40); }, true, INT32_MAX},
      {"int -2^40", [] { return plist_new_uint(static_cast<uint64_t>(-(int64_t{1} << 40))); }, true, INT32_MIN},
      {"real 0.5", [] { return plist_new_real(0.5); }, true, 0},
      {"real -2.9", [] { return plist_new_real(-2.9); }, true, -2},
      {"real 0", [] { return plist_new_real(0.0); }, false, 0},
      {"real NaN", [] { return plist_new_real(std::nan("")); }, true, 0},
      {"real 1e20", [] { return plist_new_real(1e20); }, true, INT32_MAX},
      {"real -1e20", [] { return plist_new_real(-1e20); }, true, INT32_MIN},
      {"YES", [] { return plist_new_string("YES"); }, true, 0},
      {"yes", [] { return plist_new_string("yes"); }, true, 0},
      {"true", [] { return plist_new_string("true"); }, true, 0},
      {"spaced T", [] { return plist_new_string(" \tTx"); }, true, 0},
      {"1", [] { return plist_new_string("1"); }, true, 1},
      {"-1", [] { return plist_new_string("-1"); }, true, -1},
      {"+007", [] { return plist_new_string("+007"); }, true, 7},
      {"42abc", [] { return plist_new_string("42abc"); }, true, 42},
      {"newline 5", [] { return plist_new_string("\n5"); }, false, 5},
      {"huge", [] { return plist_new_string("99999999999999999999"); }, true, INT32_MAX},
      {"huge negative", [] { return plist_new_string("-99999999999"); }, true, INT32_MIN},
      {"0", [] { return plist_new_string("0"); }, false, 0},
      {"0x10", [] { return plist_new_string("0x10"); }, false, 0},
      {"NO", [] { return plist_new_string("NO"); }, false, 0},
      {"empty", [] { return plist_new_string(""); }, false, 0},
      {"abc", [] { return plist_new_string("abc"); }, false, 0},
      {"date", [] { return plist_new_date(1, 0); }, false, 0},
      {"data", [] { return plist_new_data("1", 1); }, false, 0},
      {"array", [] { return plist_new_array(); }, false, 0},
      {"dict", [] { return plist_new_dict(); }, false, 0},
  };
  for (const Case& c : cases) {
    plist_t node = c.make();
    // The test keeps ownership of the node and frees it itself after the checks.
    pl::ValueRef value(node);
    EXPECT_EQ(value.boolValue(), c.flag) << c.name;
    EXPECT_EQ(value.intValue(), c.number) << c.name;
    // Only a libplist boolean node counts as boolean; the strings "YES" and "true" do not.
    EXPECT_EQ(value.isBoolean(), plist_get_node_type(node) == PLIST_BOOLEAN) << c.name;
    plist_free(node);
  }
  // An absent key reads as false, 0 and an empty description.
  pl::Dictionary empty;
  EXPECT_FALSE(empty.boolValue("absent"));
  EXPECT_EQ(empty.intValue("absent"), 0);
  EXPECT_EQ(empty.get("absent").describe(), "");
}

// Tab, line feed, carriage return and well-formed UTF-8 up to U+10FFFD are carried. Other control
// bytes, U+FFFE and U+FFFF, overlong forms, surrogates, code points past U+10FFFF and cut or stray
// sequences are not.
TEST(PlistValueTest, CanCarryOnlyWhatXmlReadersAccept) {
  struct Case {
    std::string text;
    bool carried;
  } cases[] = {
      {"plain & <tag>", true},
      {"tab\tnewline\ncr\r", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xF4\x8F\xBF\xBD", true},                      // U+10FFFD
      {std::string("nul\0", 4), false},
      {"\x01", false},
      {"\x0B", false},
      {"\x1F", false},
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"\x80", false},              // stray continuation
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pl::canCarry(c.text), c.carried) << testing::PrintToString(c.text);

  // A setter whose key or value cannot be carried returns false and adds nothing, so the
  // dictionary stays empty.
  pl::Dictionary dict;
  EXPECT_FALSE(dict.setBool(std::string("a\0b", 3), true));
  EXPECT_FALSE(dict.setInteger("\x01", 1));
  EXPECT_FALSE(dict.setString("fine", "\x02"));
  EXPECT_EQ(dict.size(), 0u);
}

TEST_F(PlistFileTest, WriteRoundTripsMarkupAndNonAscii) {
  pl::Dictionary dict;
  // Markup characters, "]]>" and a literal "&amp;" must come back unchanged after the XML round
  // trip.
  ASSERT_TRUE(dict.setString("a&b<c>", "x < y && z > w ]]> &amp;"));
  ASSERT_TRUE(dict.setString("caf\xC3\xA9", "\xE2\x82\xAC 5"));
  // A value well outside the int32 range still describes as its full 64-bit value after reading
  // back.
  ASSERT_TRUE(dict.setInteger("big", -5000000000));
  ASSERT_TRUE(dict.setBool("on", true));
  ASSERT_TRUE(pl::writeDictionary(dict, kPath));
  EXPECT_TRUE(contents().starts_with("<?xml"));
  // The owner's alone: the device's processes are all the owner's.
  EXPECT_EQ(fs::status(sim::resolve(kPath)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto back = pl::readDictionary(kPath);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keys(), dict.keys());
  EXPECT_EQ(back->get("a&b<c>").describe(), "\"x < y && z > w ]]> &amp;\"");
  EXPECT_EQ(back->get("caf\xC3\xA9").describe(), "\"\xE2\x82\xAC 5\"");
  EXPECT_EQ(back->get("big").describe(), "-5000000000");
  EXPECT_TRUE(back->boolValue("on"));
  // The folder must hold only ByHost and the written file afterwards.
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"ByHost", "test.plist"})) << "no temporary files left";
}

// The settings file's shape (booleans, strings, integers) is written by the platform's own XML
// writer: byte for byte what libplist writes (with carriage returns as references), for random
// dictionaries of every character the XML form carries; other shapes still go to libplist.
TEST_F(PlistFileTest, FlatDictionariesAreWrittenAsLibplistWritesThem) {
  const std::vector<std::string> pieces = {"a", "Z", "0", "&", "<", ">", "\"", "'", "\t", "\n", "\r", " ",
                                           "]]>", "&amp;", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", ":"};
  // A fixed seed makes every round repeat the same keys and values from run to run.
  std::srand(7);
  auto text = [&] {
    std::string t;
    for (int n = std::rand() % 6; n > 0; --n) t += pieces[static_cast<size_t>(std::rand()) % pieces.size()];
    return t;
  };
  for (int round = 0; round < 200; ++round) {
    pl::Dictionary dict;
    // round % 12 keys are set, from none up to eleven. Random keys can repeat, in which case the
    // setter replaces the earlier value.
    for (int n = round % 12; n > 0; --n) {
      const std::string key = text();
      switch (std::rand() % 3) {
        case 0: ASSERT_TRUE(dict.setBool(key, std::rand() % 2)); break;
        case 1: ASSERT_TRUE(dict.setString(key, text())); break;
        // Every fifth round uses negative values; the others multiply by 977, which can go past
        // the int32 range.
        default: ASSERT_TRUE(dict.setInteger(key, round % 5 == 0 ? -std::rand() : std::rand() * 977LL)); break;
      }
    }
    // Rounds 1, 51, 101 and 151 add the largest int64 value as well.
    if (round % 50 == 1) {
      ASSERT_TRUE(dict.setInteger("max", INT64_MAX));
    }
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(dict.node()), &bytes, &length);
    std::string expected;
    // The expected bytes are libplist's XML with each raw carriage return replaced by "&#13;", the
    // form the platform writer uses.
    for (uint32_t i = 0; i < length; ++i) expected += bytes[i] == '\r' ? std::string("&#13;") : std::string(1, bytes[i]);
    plist_to_xml_free(bytes);
    ASSERT_TRUE(pl::writeDictionary(dict, kPath));
    ASSERT_EQ(contents(), expected) << "round " << round;
  }
  // Nested and other values: libplist's own writer, read back whole.
  pl::Dictionary nested;
  ASSERT_TRUE(nested.setBool("on", true));
  // An array and a real make the dictionary not flat, so it goes through libplist's writer; the
  // checks find that writer's <array/> and <real> forms.
  plist_dict_set_item(static_cast<plist_t>(nested.node()), "list", plist_new_array());
  plist_dict_set_item(static_cast<plist_t>(nested.node()), "real", plist_new_real(0.5));
  ASSERT_TRUE(pl::writeDictionary(nested, kPath));
  EXPECT_NE(contents().find("<array/>"), std::string::npos);
  EXPECT_NE(contents().find("<real>"), std::string::npos);
  ASSERT_TRUE(pl::readDictionary(kPath));
}

// XML readers take a raw carriage return as a line feed; written as a character reference it
// reads back as itself, here and in other readers.
TEST_F(PlistFileTest, CarriageReturnsReadBackExactly) {
  pl::Dictionary dict;
  ASSERT_TRUE(dict.setString("note", "a\rb\r\nc"));
  ASSERT_TRUE(dict.setBool("key\rwith return", true));
  ASSERT_TRUE(pl::writeDictionary(dict, kPath));
  EXPECT_TRUE(contents().starts_with("<?xml"));
  // No raw carriage return may remain in the file, in a value or in a key.
  EXPECT_EQ(contents().find('\r'), std::string::npos);
  auto back = pl::readDictionary(kPath);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get("note").describe(), "\"a\rb\r\nc\"");
  EXPECT_TRUE(back->boolValue("key\rwith return"));
}

// Files the reader takes whole but whose XML form would pass its bounds: the indentation of a
// compact, deeply nested file, or a small binary file whose objects are shared many times. A
// writer used to rewrite them as XML of over 16 MiB, which then read as nothing.
TEST_F(PlistFileTest, WritesThatWouldNotReadBackAsXmlGoBinary) {
  // 500 nested arrays around 40,000 values: compact here, but indented per level its XML form
  // would pass the 16 MiB read limit.
  std::string deep = "<key>deep</key>";
  for (int i = 0; i < 500; ++i) deep += "<array>";
  for (int i = 0; i < 40000; ++i) deep += "<true/>";
  for (int i = 0; i < 500; ++i) deep += "</array>";
  // shared: 120 references to one array of 120 references to one array of 120 references to true.
  std::vector<std::string> objects = {dictOf({{1, 2}, {3, 4}}, 4), ascii("keep"), "\x09", ascii("shared")};
  objects.push_back(arrayOf(std::vector<uint64_t>(120, 5), 4));
  objects.push_back(arrayOf(std::vector<uint64_t>(120, 6), 4));
  objects.push_back(arrayOf(std::vector<uint64_t>(120, 2), 4));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"deeply indented", xmlDocument("<dict><key>keep</key><true/>" + deep + "</dict>")},
      {"shared references", binaryFile(objects, 0, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input stays small, so only its expanded XML form would be too large.
    ASSERT_LT(c.bytes.size(), 400'000u);
    put(c.bytes);
    auto dict = pl::readDictionary(kPath);
    ASSERT_TRUE(dict);
    const std::vector<std::string> keys = dict->keys();
    ASSERT_TRUE(dict->setBool("added", true));
    std::string reason;
    ASSERT_TRUE(pl::writeDictionary(*dict, kPath, &reason)) << reason;
    EXPECT_TRUE(contents().starts_with("bplist00"));
    auto back = pl::readDictionary(kPath);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->boolValue("keep"));
    EXPECT_TRUE(back->boolValue("added"));
    EXPECT_EQ(back->size(), keys.size() + 1);
    // The rewritten binary file must expand to as many leaves as the dictionary that was written.
    EXPECT_EQ(plistLeaves(back->node()), plistLeaves(dict->node()));
  }
}

// Walking libplist's arrays by index costs O(i) per item: a reader that did so took seconds for
// 60,000 items and never finished 1.5 million, on the home screen's main thread. The read runs in
// a child given a minute, a hundred times what a linear walk needs, so a quadratic one fails here
// instead of hanging the run.
TEST_F(PlistFileTest, AMillionItemBinaryArrayIsReadWhole) {
  // Object 0 maps "keep" (1) to the true at 3 and "items" (2) to the array at 4, whose million
  // references all point at 3.
  constexpr uint64_t kItems = 1'000'000;
  // {"keep": true, "items": [true, true, ...]}, every item a reference to the one true.
  const std::vector<std::string> objects = {dictOf({{1, 3}, {2, 4}}, 4), ascii("keep"), ascii("items"), "\x09",
                                            arrayOf(std::vector<uint64_t>(kItems, 3), 4)};
  put(binaryFile(objects, 0, 4));
  // The child sets a 60-second alarm whose signal ends it if the read has not finished; the parent
  // sees that as WIFSIGNALED.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);
    const std::optional<pl::Dictionary> dict = pl::readDictionary(kPath);
    // Leaves are the million items plus "keep". _exit leaves without returning into the test
    // framework, so only the parent reports results and tears down.
    _exit(dict && dict->boolValue("keep") && plistLeaves(dict->node()) == kItems + 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status)) << "the read did not finish within a minute";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the array did not read whole";
}

// XML keeps whole seconds of a date, writes a UID as a dictionary and an unsigned integer past
// INT64_MAX as -1: a file holding one is written in binary form, so each reads back as it was.
TEST_F(PlistFileTest, ValuesXmlWouldChangeAreWrittenInBinaryForm) {
  // Builds a date object: marker 0x33, then the double's bits as 8 big-endian bytes.
  auto dateOf = [](double seconds) {
    std::string bytes = "\x33";
    uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    appendBigEndian(bytes, bits, 8);
    return bytes;
  };
  const struct {
    const char* name;
    std::string value;
    // Whether the rewritten file is expected to start with the binary header instead of XML.
    bool binary;
  } cases[] = {
      {"a date with a fraction of a second", dateOf(1000.25), true},
      {"a date before 2001 with a fraction", dateOf(-0.5), true},
      {"a UID", "\x80\x05", true},
      {"an unsigned integer past INT64_MAX", "\x14" + std::string(8, '\0') + std::string(8, '\xFF'), true},
      {"a date of whole seconds", dateOf(1000), false},
      {"a negative integer", "\x13" + std::string(8, '\xFF'), false},
  };
  // Objects with a fraction of a second, a UID marker or a 16-byte integer above the int64 range
  // force binary form. A whole-second date or a plain -1 integer is written as XML.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Object 0 is the top dictionary mapping key "v" (object 1) to the case's value (object 2),
    // with 1-byte references.
    put(binaryFile({dictOf({{1, 2}}, 1), ascii("v"), c.value}, 0, 1));
    auto dict = pl::readDictionary(kPath);
    ASSERT_TRUE(dict);
    ASSERT_TRUE(dict->setBool("added", true));
    ASSERT_TRUE(pl::writeDictionary(*dict, kPath));
    EXPECT_EQ(contents().starts_with("bplist00"), c.binary);
    auto back = pl::readDictionary(kPath);
    ASSERT_TRUE(back);
    // The value read back must keep both its node type and its value.
    plist_t before = plist_dict_get_item(dict->node(), "v"), after = plist_dict_get_item(back->node(), "v");
    ASSERT_TRUE(after);
    EXPECT_EQ(plist_get_node_type(after), plist_get_node_type(before));
    EXPECT_TRUE(plist_compare_node_value(after, before));
  }
}

TEST_F(PlistFileTest, WhatXmlCannotCarryIsWrittenInBinaryFormAndWhatNoFormCarriesIsRefused) {
  // Binary files can hold strings that XML cannot: deep in an array, or as a key. They stay binary.
  for (bool inKey : {false, true}) {
    // The string with byte 0x07 goes either inside an array or in a key; either way the binary
    // file is rewritten in binary form.
    plist_t node = plist_new_dict();
    plist_dict_set_item(node, "ok", plist_new_bool(1));
    if (inKey) {
      plist_dict_set_item(node, "bell\x07", plist_new_bool(1));
    } else {
      plist_t list = plist_new_array();
      plist_array_append_item(list, plist_new_string("fine"));
      plist_array_append_item(list, plist_new_string("bell\x07"));
      plist_dict_set_item(node, "list", list);
    }
    put(binaryOf(node));
    auto dict = pl::readDictionary(kPath);
    ASSERT_TRUE(dict);
    ASSERT_TRUE(dict->setBool("added", true));
    std::string reason;
    EXPECT_TRUE(pl::writeDictionary(*dict, kPath, &reason)) << inKey << reason;
    EXPECT_TRUE(contents().starts_with("bplist00")) << inKey;
    auto back = pl::readDictionary(kPath);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keys(), dict->keys());
  }
  // An ASCII-marked binary string holding bytes that are not UTF-8: no form of the file carries
  // it, so the write is refused with a reason and the file stays as it was.
  const std::string invalid = binaryFile({dictOf({{1, 2}}, 1), ascii("k"), "\x52\xFF\xFE"}, 0, 1);
  // Object 2 is a string marked as two ASCII bytes holding FF FE. The write must fail with a
  // reason naming UTF-8 and leave these exact bytes in place.
  put(invalid);
  auto odd = pl::readDictionary(kPath);
  ASSERT_TRUE(odd);
  std::string reason;
  EXPECT_FALSE(pl::writeDictionary(*odd, kPath, &reason));
  EXPECT_NE(reason.find("UTF-8"), std::string::npos) << reason;
  EXPECT_EQ(contents(), invalid);

  pl::Dictionary dict;
  dict.setBool("k", true);
  // A write into a folder that does not exist fails.
  EXPECT_FALSE(pl::writeDictionary(dict, "/var/mobile/Library/NoSuchFolder/x.plist"));
  // A folder in the way: the rename fails and the temporary file goes.
  fs::remove(sim::resolve(kPath));
  // A directory at kPath makes the final rename fail. The write must fail and leave no temporary
  // file, so after the directory goes only ByHost remains.
  fs::create_directories(sim::resolve(kPath) / "inside");
  EXPECT_FALSE(pl::writeDictionary(dict, kPath));
  fs::remove_all(sim::resolve(kPath));
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"ByHost"}));

  // With the process ended, device paths no longer work: writing, reading and even fileExists on
  // the folder all fail.
  sim::endProcess();
  EXPECT_FALSE(pl::writeDictionary(dict, kPath));
  EXPECT_FALSE(pl::readDictionary(kPath));
  EXPECT_FALSE(pl::fileExists(kFolder));
}

TEST_F(PlistFileTest, WriteReplacesAPlantedSymlinkInsteadOfFollowingIt) {
  const fs::path elsewhere = root_ / "elsewhere.plist";
  std::ofstream(elsewhere) << "keep me";
  // kPath is a symlink to a host file outside the device folder; fileExists reports it.
  fs::create_symlink(elsewhere, sim::resolve(kPath));
  EXPECT_TRUE(pl::fileExists(kPath));

  pl::Dictionary dict;
  dict.setInteger("n", 1);
  ASSERT_TRUE(pl::writeDictionary(dict, kPath));
  // The write leaves a regular file at kPath and the link's target keeps its bytes.
  EXPECT_FALSE(fs::is_symlink(sim::resolve(kPath)));
  EXPECT_EQ(pl::readDictionary(kPath)->intValue("n"), 1);
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

  fs::remove(elsewhere);
  // fileExists reports a dangling link as present, so it checks the link itself rather than its
  // target.
  fs::create_symlink(elsewhere, sim::resolve("/var/mobile/dangling"));
  EXPECT_TRUE(pl::fileExists("/var/mobile/dangling"));
  EXPECT_FALSE(pl::fileExists("/var/mobile/nothing"));
}

// A writer without the write lock replaces only the file it read: another writer's file that came
// in between, or a file where there was none, is left as it is.
TEST_F(PlistFileTest, AWriteIfUnchangedReplacesOnlyTheFileItRead) {
  auto dictWith = [](const char* key) {
    pl::Dictionary dict;
    dict.setBool(key, true);
    return dict;
  };
  // The four cases pair whether a file existed at the read with whether another writer replaced it
  // afterwards. Only an unchanged state may be written over.
  struct Case {
    const char* name;
    bool fileBefore;        // a file is there when the writer reads
    bool otherWritesAfter;  // another writer puts its file in place after that read
    bool written;
  };
  const Case cases[] = {
      {"unchanged file", true, false, true},
      {"replaced by another writer", true, true, false},
      {"still no file", false, false, true},
      {"a file where there was none", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(sim::resolve(kPath));
    if (c.fileBefore) {
      ASSERT_TRUE(pl::writeDictionary(dictWith("first"), kPath));
    }
    pl::FileIdentity read;
    // readFrom is empty when there was no file to read, standing for "no file" in the comparison.
    const std::optional<pl::FileIdentity> readFrom =
        pl::readDictionary(kPath, nullptr, &read) ? std::optional(read) : std::nullopt;
    if (c.otherWritesAfter) {
      ASSERT_TRUE(pl::writeDictionary(dictWith("other"), kPath));
    }
    // Preset to the opposite of the expected result, so the check below passes only if
    // writeDictionaryIfUnchanged sets changed itself.
    bool changed = !c.otherWritesAfter;
    std::string reason;
    EXPECT_EQ(pl::writeDictionaryIfUnchanged(dictWith("mine"), kPath, readFrom, &changed, &reason), c.written);
    EXPECT_EQ(changed, !c.written);
    // The file holds "mine" when the write went through, and the other writer's "other" when it
    // was refused.
    EXPECT_EQ(pl::readDictionary(kPath)->boolValue(c.written ? "mine" : "other"), true) << reason;
  }
}

TEST_F(PlistFileTest, ReadersInOtherProcessesSeeWholeFiles) {
  auto make = [](const char* tag, int count) {
    pl::Dictionary dict;
    dict.setString("tag", tag);
    for (int i = 0; i < count; ++i) dict.setString("key" + std::to_string(i), std::string(40, tag[0]));
    return dict;
  };
  // a has 3000 keys plus "tag" (3001), b has 2000 plus "tag" (2001); the sizes tell a whole file
  // from a partial one.
  const pl::Dictionary a = make("a", 3000), b = make("b", 2000);
  ASSERT_TRUE(pl::writeDictionary(a, kPath));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child writes a and b alternately 150 times while the parent reads. _exit reports whether
  // every write succeeded.
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < 150 && ok; ++i) ok = pl::writeDictionary(i % 2 ? a : b, kPath);
    _exit(ok ? 0 : 1);
  }
  for (int i = 0; i < 150; ++i) {
    auto read = pl::readDictionary(kPath);
    ASSERT_TRUE(read) << "read " << i;
    const std::string tag = read->get("tag").describe();
    // Each read must be a whole a or a whole b, never missing, mixed or cut short.
    ASSERT_TRUE(tag == "\"a\"" ? read->size() == 3001 : tag == "\"b\"" && read->size() == 2001) << "read " << i;
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After the race the folder must hold only ByHost and the file, with no temporary files left by
  // the writer.
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"ByHost", "test.plist"}));
}

}  // namespace
