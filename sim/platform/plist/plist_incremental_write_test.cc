// A writer that writes the same dictionary again changes only the entries of the keys edited since
// its last write; the file's bytes must be exactly those of a whole serialisation.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/plist.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/plist/file_counts.h"
#include "sim/platform/plist/plist_flat_xml.h"
#include "sim/platform/process/attached_process.h"
#include "tests/fixture.h"

namespace fs = std::filesystem;
namespace pl = host::plist;

namespace {

constexpr const char* kPath = "/var/mobile/Library/Preferences/incremental.plist";

// libplist's own XML, with carriage returns as references (as every writer of the platform writes them).
std::string libplistXml(const pl::Dictionary& dict) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_xml(const_cast<plist_t>(static_cast<const void*>(dict.readNode())), &bytes, &length);
  std::string xml;
  for (uint32_t i = 0; i < length; ++i) xml += bytes[i] == '\r' ? std::string("&#13;") : std::string(1, bytes[i]);
  plist_to_xml_free(bytes);
  return xml;
}

class IncrementalWriteTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "test");
  }
  static std::string contents() { return testing_support::fileBytes(sim::resolve(kPath)); }
};

// Random dictionaries, then random edits (values set and changed, across types too; keys removed,
// removed and added again, added with names full of markup, line breaks and non-ASCII), written
// after every one to three edits. Every write's bytes equal libplist's whole serialisation, and
// every write that can start from the last one's bytes does: the dictionary was and is non-empty
// and every value is one the settings file's form writes itself (a negative integer is not).
TEST_F(IncrementalWriteTest, RandomEditsWriteTheBytesOfAWholeSerialisation) {
  const std::vector<std::string> pieces = {"a",      "Z",     "0",  "&",    "<",        ">",        "\"",
                                           "'",      "\t",    "\n", "\r",   " ",        "]]>",      "&amp;",
                                           "</key>", "<key>", ":",  "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::mt19937 random(20261214);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto text = [&] {
    std::string t;
    for (size_t n = pick(5); n > 0; --n) t += pieces[pick(pieces.size())];
    return t;
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pl::Dictionary dict;
    std::map<std::string, bool> negative;  // each key, and whether its value is a negative integer
    auto set = [&](const std::string& key) {
      switch (pick(4)) {
        case 0: ASSERT_TRUE(dict.setBool(key, pick(2))); negative[key] = false; break;
        case 1: ASSERT_TRUE(dict.setString(key, text())); negative[key] = false; break;
        case 2: ASSERT_TRUE(dict.setInteger(key, static_cast<int64_t>(random()) * 977)); negative[key] = false; break;
        default: {
          const bool below = pick(6) == 0;
          ASSERT_TRUE(dict.setInteger(key, below ? -1 - static_cast<int64_t>(pick(1000)) : static_cast<int64_t>(pick(10))));
          negative[key] = below;
        }
      }
    };
    auto anyKey = [&] {
      auto at = negative.begin();
      std::advance(at, static_cast<long>(pick(negative.size())));
      return at->first;
    };
    for (size_t n = pick(30); n > 0; --n) set("k" + text());
    auto flat = [&] {
      if (negative.empty()) return false;
      for (const auto& [key, below] : negative)
        if (below) return false;
      return true;
    };
    ASSERT_TRUE(pl::writeDictionary(dict, kPath));
    ASSERT_EQ(contents(), libplistXml(dict));
    bool lastFlat = flat();
    for (int write = 0; write < 25; ++write) {
      SCOPED_TRACE("write " + std::to_string(write));
      for (size_t edits = 1 + pick(3); edits > 0; --edits) {
        const size_t what = negative.empty() ? 0 : pick(6);
        if (what == 0) {
          set(text());  // a new key, or an old one found again by chance
        } else if (what <= 2) {
          set(anyKey());  // a new value, often of another type
        } else if (what == 3) {
          const std::string key = anyKey();
          dict.remove(key);
          negative.erase(key);
        } else if (what == 4) {
          const std::string key = anyKey();  // to the end
          dict.remove(key);
          set(key);
        } else {
          dict.remove("absent" + text());
        }
      }
      const uint64_t splicedBefore = sim::splicedWrites(kPath);
      ASSERT_TRUE(pl::writeDictionary(dict, kPath));
      ASSERT_EQ(contents(), libplistXml(dict));
      const bool nowFlat = flat();
      EXPECT_EQ(sim::splicedWrites(kPath) - splicedBefore, lastFlat && nowFlat ? 1u : 0u);
      lastFlat = nowFlat;
    }
  }
}

// The bytes a splice starts from are trusted only while the file is still the one this process
// wrote: after another writer's change (in place, of the same size; or a new file renamed over it),
// or a change made through the dictionary's node that its log cannot see, the next write
// serialises the whole dictionary.
TEST_F(IncrementalWriteTest, AnotherWritersFileOrAnUnloggedChangeIsWrittenWhole) {
  const std::vector<std::pair<std::string, std::function<void(pl::Dictionary&)>>> cases = {
      {"changed in place, same size",
       [](pl::Dictionary&) {
         std::string bytes = contents();
         bytes.replace(bytes.find("<key>b</key>"), 12, "<key>x</key>");
         std::ofstream(sim::resolve(kPath), std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"replaced by another file",
       [](pl::Dictionary&) {
         pl::Dictionary other;  // the same size as the file it replaces
         ASSERT_TRUE(other.setBool("a", true));
         ASSERT_TRUE(other.setBool("x", true));
         ASSERT_TRUE(other.setBool("c", false));
         const fs::path temp = sim::resolve(kPath).string() + ".theirs";
         std::ofstream(temp, std::ios::binary) << libplistXml(other);
         fs::rename(temp, sim::resolve(kPath));
       }},
      {"changed through the node",
       [](pl::Dictionary& dict) { plist_dict_set_item(static_cast<plist_t>(dict.node()), "b", plist_new_string("x")); }},
  };
  for (const auto& [name, meddle] : cases) {
    SCOPED_TRACE(name);
    pl::Dictionary dict;
    ASSERT_TRUE(dict.setBool("a", true));
    ASSERT_TRUE(dict.setBool("b", true));
    ASSERT_TRUE(dict.setBool("c", true));
    ASSERT_TRUE(pl::writeDictionary(dict, kPath));
    ASSERT_TRUE(dict.setBool("c", false));
    ASSERT_TRUE(pl::writeDictionary(dict, kPath));  // from the first write's bytes
    const uint64_t spliced = sim::splicedWrites(kPath);
    meddle(dict);
    ASSERT_TRUE(dict.setBool("a", false));
    ASSERT_TRUE(pl::writeDictionary(dict, kPath));
    EXPECT_EQ(contents(), libplistXml(dict));
    EXPECT_EQ(sim::splicedWrites(kPath), spliced);
  }
}

}  // namespace

// The entries of a flat file several windows of the search long are each found where they are
// (at its start, at its end, across the windows' seams) and a key it lacks is not, also one that
// only ends like one of its keys.
TEST(FlatEntryTest, EveryEntryOfALargeFileIsFoundAndNoOther) {
  pl::Dictionary dict;
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "Silenced:com.example.app" + std::to_string(i);
    if (i % 3 == 0)
      dict.setBool(key, true);
    else if (i % 3 == 1)
      dict.setBool(key, false);
    else
      dict.setString(key, "<key>" + key + "</key>");  // its own key's markup, escaped
  }
  const std::string xml = libplistXml(dict);
  ASSERT_GT(xml.size(), 100'000u);
  using sim::internal::FlatEntry;
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "Silenced:com.example.app" + std::to_string(i);
    const FlatEntry expected = i % 3 == 0 ? FlatEntry::True : i % 3 == 1 ? FlatEntry::False : FlatEntry::Other;
    ASSERT_EQ(sim::internal::flatEntryOf(xml, key), expected) << key;
  }
  for (const char* absent : {"Silenced:com.example.app3000", "com.example.app1", "Silenced:com.example.app", ""})
    EXPECT_EQ(sim::internal::flatEntryOf(xml, absent), FlatEntry::Absent) << absent;
  EXPECT_EQ(sim::internal::flatEntryOf("<plist/>", "a"), FlatEntry::Unknown);
  EXPECT_EQ(sim::internal::flatEntryOf(xml, "bad\x01key"), FlatEntry::Unknown);
}
