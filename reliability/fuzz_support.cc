#include "reliability/fuzz_support.h"

#include <plist/plist.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace orvessa::reliability {
namespace fs = std::filesystem;

namespace {
fs::path deviceFolder;
void removeDevice() {
  std::error_code ignored;
  if (!deviceFolder.empty()) fs::remove_all(deviceFolder, ignored);
}
}  // namespace

const fs::path& fuzzDevice() {
  if (deviceFolder.empty()) {
    const char* base = std::getenv("ORVESSA_FUZZ_TMP");
    std::string parent = base ? base : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string());
    std::string pattern = parent + "/orvessa-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) broken("cannot make the device folder");
    deviceFolder = fs::path(pattern);
    std::atexit(removeDevice);
    sim::createDevice(deviceFolder / "device", {});
  }
  static const fs::path root = deviceFolder / "device";
  return root;
}

fs::path onDevice(std::string_view systemPath) {
  return fuzzDevice() / fs::path("/" + std::string(systemPath)).lexically_normal().relative_path();
}

void putFile(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) broken("cannot write the input file");
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool libplistReadsDictionary(const fs::path& path) {
  const std::string bytes = fileBytes(path);
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  const bool dict = root && plist_get_node_type(root) == PLIST_DICT;
  if (root) plist_free(root);
  return dict;
}

}  // namespace orvessa::reliability
