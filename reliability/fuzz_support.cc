#include "reliability/fuzz_support.h"
#include "sim/platform/lifecycle/device_setup.h"

#include <plist/plist.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

namespace orvessa::reliability {
namespace fs = std::filesystem;

namespace {
// Empty until the first fuzzDevice call; it is the mkdtemp folder, with the device itself in its
// "device" subfolder.
fs::path deviceFolder;
void removeDevice() {
  std::error_code ignored;
  if (!deviceFolder.empty()) fs::remove_all(deviceFolder, ignored);
}

// Length-prefixed, so that no content can pass for structure.
void appendCounted(std::string& out, char tag, std::string_view bytes) {
  // The length before the content keeps it from passing for structure: tag 's' with "ab" gives
  // "s2:ab", whatever bytes follow.
  out += tag;
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

void appendScalar(std::string& out, plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
      out += plist_bool_val_is_true(node) ? "true" : "false";
      return;
    case PLIST_UINT:  // the platform's own reading: signed, or unsigned past INT64_MAX
      out += "i" + host::plist::ValueRef(node).describe();
      return;
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      // The same number: -0 is 0, and any NaN is NaN.
      char text[64];
      // Seventeen significant digits tell any two distinct doubles apart, so past the two special
      // cases the text differs exactly when the values do.
      if (std::isnan(value))
        out += "r:nan";
      else if (value == 0)
        out += "r:0";
      else
        out += "r:" + std::string(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%.17g", value)));
      return;
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // A null pointer describes as an empty string, "s0:".
      appendCounted(out, 's', text ? std::string_view(text, length) : std::string_view());
      return;
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      appendCounted(out, 'd', bytes ? std::string_view(bytes, length) : std::string_view());
      return;
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      out += "t" + std::to_string(seconds) + "." + std::to_string(microseconds);
      return;
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      out += "u" + std::to_string(value);
      return;
    }
    default:
      // Any other node type is described only by its numeric type, after "?".
      out += "?" + std::to_string(static_cast<int>(plist_get_node_type(node)));
      return;
  }
}

}  // namespace

const fs::path& fuzzDevice() {
  if (deviceFolder.empty()) {
    const char* base = std::getenv("ORVESSA_FUZZ_TMP");
    // The environment variable wins; otherwise "/dev/shm" is used when writable, and the system
    // temp folder when not.
    std::string parent = base ? base : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string());
    std::string pattern = parent + "/orvessa-fuzz-XXXXXX";
    // mkdtemp fills in the "XXXXXX" in place, so `pattern` then holds the real folder name.
    if (!::mkdtemp(pattern.data())) broken("cannot make the device folder");
    deviceFolder = fs::path(pattern);
    // Registered once, and only after the folder exists, so removeDevice never runs on an empty
    // path.
    std::atexit(removeDevice);
    sim::createDevice(deviceFolder / "device", {});
  }
  // Built on the first call, after deviceFolder is set; every later call returns the same path.
  static const fs::path root = deviceFolder / "device";
  return root;
}

fs::path onDevice(std::string_view systemPath) {
  // Rooting the path before normalising drops a leading "..", so "../etc/x" becomes "etc/x" and
  // the result stays below the device root.
  return fuzzDevice() / fs::path("/" + std::string(systemPath)).lexically_normal().relative_path();
}

void putFile(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  // Clearing whatever stands there first means a folder or symlink at `path` is replaced, not
  // written through.
  fs::remove_all(path, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) broken("cannot write the input file");
}

std::string fileBytes(const fs::path& path) {
  // A missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool libplistReadsDictionary(const fs::path& path) {
  const std::string bytes = fileBytes(path);
  plist_t root = nullptr;
  // An empty file is not parsed and counts as no dictionary.
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  const bool dict = root && plist_get_node_type(root) == PLIST_DICT;
  if (root) plist_free(root);
  return dict;
}

// A dictionary {a: true} comes out as "{k1:atrue,},"; each scalar and each closed container is
// followed by a comma.
std::string canonical(const void* root) {
  std::string out;
  struct Level {
    plist_t node;
    void* iter;
    bool dict;
  };
  std::vector<Level> stack;
  auto enter = [&](plist_t node) {
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_DICT) {
      out += "{";
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      stack.push_back({node, iter, true});
    } else if (type == PLIST_ARRAY) {
      out += "[";
      plist_array_iter iter = nullptr;
      plist_array_new_iter(node, &iter);
      stack.push_back({node, iter, false});
    } else {
      appendScalar(out, node);
      out += ",";
    }
  };
  if (!root) return "absent";
  enter(const_cast<plist_t>(root));
  while (!stack.empty()) {
    Level& level = stack.back();
    plist_t child = nullptr;
    if (level.dict) {
      char* key = nullptr;
      plist_dict_next_item(level.node, level.iter, &key, &child);
      if (key) {
        appendCounted(out, 'k', key);
        free(key);
      }
    } else {
      plist_array_next_item(level.node, level.iter, &child);
    }
    if (!child) {
      out += level.dict ? "}," : "],";
      // Each iterator is freed when its container is exhausted, before its level is popped.
      free(level.iter);
      stack.pop_back();
      continue;
    }
    enter(child);  // may grow the stack; `level` is not used after this
  }
  return out;
}

std::map<std::string, std::string> canonicalEntries(const host::plist::Dictionary& dict) {
  std::map<std::string, std::string> entries;
  plist_t node = static_cast<plist_t>(dict.node());
  // A dictionary with no node gives an empty map.
  if (!node) return entries;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, iter, &key, &value);
    if (!key) break;
    entries[key] = canonical(value);
    free(key);
  }
  free(iter);
  return entries;
}

std::vector<fs::path> unreadableCopies(const fs::path& file) {
  std::vector<fs::path> copies;
  const std::string prefix = file.filename().string() + ".unreadable";
  std::error_code error;
  // The error code makes a missing folder yield no copies rather than throw.
  for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // "x.unreadable" and "x.unreadable.2" match; "x.unreadablex" does not.
    if (name == prefix || name.starts_with(prefix + ".")) copies.push_back(entry.path());
  }
  return copies;
}

bool unreadableCopyHolds(const fs::path& file, std::string_view bytes) {
  // Only regular files are compared, so a folder of that name never holds the bytes.
  for (const fs::path& copy : unreadableCopies(file))
    if (fs::is_regular_file(copy) && fileBytes(copy) == bytes) return true;
  return false;
}

void removeWithCopies(const fs::path& file) {
  std::error_code ignored;
  // The copies are found by the file's name, so they go before the file itself.
  for (const fs::path& copy : unreadableCopies(file)) fs::remove_all(copy, ignored);
  fs::remove_all(file, ignored);
}

}  // namespace orvessa::reliability
