// Bundles: folders inside the device; their string tables are "<lang>.lproj/<table>.strings",
// in the old text form ("KEY" = "value";) or as a property list.
#include "host/bundle.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "host/plist.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/runtime/object_state.h"
#include "sim/platform/services/bundles.h"

namespace sim {
namespace {

// The path as the process gave it, inside the device; resolve maps it to the real file when a
// table is loaded.
struct BundleObject : ObjectState {
  std::string systemPath;
};

using Table = std::map<std::string, std::string, std::less<>>;

struct Bundles {
  std::vector<std::unique_ptr<BundleObject>> bundles;
  std::map<std::string, std::optional<Table>> tables;  // by real path; nothing: unreadable
};

Bundles& bundles() {
  static Bundles state;
  return state;
}

// A quoted string with its backslash escapes; advances `at` past the closing quote.
std::optional<std::string> quoted(const std::string& text, size_t& at) {
  // Null unless a quote opens at `at`, and null as well when no closing quote follows, leaving
  // `at` at the end.
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return out;
    }
    // \n and \t become a newline and a tab; any other escaped character is kept as itself, so \"
    // gives a quote without closing the string.
    if (c == '\\' && at + 1 < text.size()) {
      char next = text[++at];
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// An unterminated block comment runs to the end of the text, and a line comment ends after its
// newline.
void skipSpaceAndComments(const std::string& text, size_t& at) {
  while (at < text.size()) {
    if (isspace(static_cast<unsigned char>(text[at]))) {
      ++at;
    } else if (text.compare(at, 2, "/*") == 0) {
      size_t end = text.find("*/", at + 2);
      at = end == std::string::npos ? text.size() : end + 2;
    } else if (text.compare(at, 2, "//") == 0) {
      size_t end = text.find('\n', at);
      at = end == std::string::npos ? text.size() : end + 1;
    } else {
      return;
    }
  }
}

// The text form: "KEY" = "VALUE"; entries. Nothing when the text is malformed.
std::optional<Table> parseStrings(const std::string& text) {
  Table table;
  size_t at = 0;
  for (;;) {
    skipSpaceAndComments(text, at);
    // Reaching the end between entries finishes the table, so an empty or comment-only file gives
    // an empty table rather than nothing.
    if (at >= text.size()) return table;
    std::optional<std::string> key = quoted(text, at);
    skipSpaceAndComments(text, at);
    // A missing or unquoted key, or anything but = after it, makes the whole file malformed; KEY =
    // "v"; fails for its unquoted key.
    if (!key || at >= text.size() || text[at++] != '=') return std::nullopt;
    skipSpaceAndComments(text, at);
    std::optional<std::string> value = quoted(text, at);
    skipSpaceAndComments(text, at);
    if (!value || at >= text.size() || text[at++] != ';') return std::nullopt;
    // A key given twice keeps its last value.
    table[*key] = *value;
  }
}

std::optional<Table> loadTable(const std::string& systemPath) {
  // The cache is keyed by the real path, so two system paths that resolve to one file share an
  // entry.
  std::filesystem::path real = resolve(systemPath);
  auto cached = bundles().tables.find(real.string());
  // Only tables that were read are stored, so a hit is always a table.
  if (cached != bundles().tables.end()) return cached->second;
  std::optional<Table> table;
  struct stat info {};
  // Only a regular file under 1 MiB is read; anything else, or a missing file, gives nothing.
  if (stat(real.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size < (1 << 20)) {
    std::ifstream in(real, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    // The first bytes choose the parser: a binary or XML property list, otherwise the text form.
    if (text.starts_with("bplist") || text.starts_with("<?xml") || text.starts_with("<plist")) {
      if (auto dict = host::plist::readDictionary(systemPath)) {
        table.emplace();
        dict->forEach([&](std::string_view key, host::plist::ValueRef value) {
          // Strings describe themselves quoted, with " and \ escaped: undo both.
          std::string shown = value.describe();
          // Values whose description does not start with a quote, that is, values other than
          // strings, are left out of the table.
          if (shown.size() < 2 || shown.front() != '"') return;
          std::string text;
          // Skips the enclosing quotes and the backslash before each escaped character; i + 2
          // keeps the closing quote from being taken as escaped, so the description "a\"b" gives
          // a"b.
          for (size_t i = 1; i + 1 < shown.size(); ++i) {
            if (shown[i] == '\\' && i + 2 < shown.size()) ++i;
            text += shown[i];
          }
          (*table)[std::string(key)] = std::move(text);
        });
      }
    } else {
      table = parseStrings(text);
    }
  }
  // Only tables that were read are kept: a settings pane installed later is still found.
  if (table) bundles().tables[real.string()] = table;
  return table;
}

}  // namespace

void internal::resetBundles() {
  bundles().bundles.clear();
  bundles().tables.clear();
}

}  // namespace sim

namespace host::bundle {

Bundle* bundleWithPath(std::string_view path) {
  if (!sim::attached()) return nullptr;
  std::error_code error;
  // Only an existing folder below the device root makes a bundle; each call makes a new object,
  // kept until resetBundles.
  if (!std::filesystem::is_directory(sim::resolve(path), error)) return nullptr;
  auto bundle = std::make_unique<sim::BundleObject>();
  // Fails when NSBundle is not registered in this process.
  if (!sim::makeObject(rt::getClass("NSBundle"), *bundle)) return nullptr;
  bundle->systemPath = std::string(path);
  sim::bundles().bundles.push_back(std::move(bundle));
  return sim::bundles().bundles.back()->object();
}

std::string localizedString(Bundle* object, std::string_view key, std::string_view value, std::string_view table) {
  auto* bundle = sim::stateOf<sim::BundleObject>(object);
  if (!bundle) return {};
  // The user's language first, then the development language.
  for (const char* language : {"en", "Base", "English"}) {
    std::string path = bundle->systemPath + "/" + language + ".lproj/" + std::string(table) + ".strings";
    if (std::optional<sim::Table> strings = sim::loadTable(path)) {
      auto found = strings->find(key);
      if (found != strings->end()) return found->second;
    }
  }
  // Found nowhere: the given value, or the key itself when the value is empty.
  return std::string(value.empty() ? key : value);
}

}  // namespace host::bundle
