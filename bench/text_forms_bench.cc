// Which forms a text can take in a property list (the platform's check behind canCarry, run for
// every key and string value the deliverables write, markers of held-back bulletins among them):
// the hand-written UTF-8 walk in sim/platform/plist/plist_value.cc against the same check built on
// utf8proc's decoder, on a marker key, a key with non-ASCII letters, and 4 KiB of mixed text.
// The subject is utf8proc's; a ratio above 1 means the library is slower. Not in make bench's
// table: run `build/bench/orvessa-bench --benchmark_filter=^text-forms/` after make bench.
#include <utf8proc.h>

#include <string>

#include "bench/support.h"
#include "sim/platform/plist/plist_files.h"

namespace bench {
namespace {

sim::internal::TextForms textFormsByUtf8proc(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  sim::internal::TextForms forms{true, true};
  for (size_t at = 0; at < text.size();) {
    utf8proc_int32_t code = -1;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    if (length <= 0) return {false, false};
    if ((code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) || code == 0xFFFE || code == 0xFFFF) forms.xml = false;
    at += static_cast<size_t>(length);
  }
  return forms;
}

std::string text;

const struct Register {
  Register() {
    std::string mixed;
    while (mixed.size() < 4096) mixed += "listItem:com.example.caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x93\xb1 plain ascii words ";
    const std::pair<const char*, std::string> cases[] = {
        {"marker", "listItem:com.example.chat"},
        {"non-ascii", "Silenced:com.example.caf\xc3\xa9.\xe2\x9c\x93"},
        {"mixed-4k", mixed},
    };
    for (const auto& [name, sample] : cases) {
      addPairedCase(
          std::string("text-forms/") + name, [sample] { text = sample; },
          [] { benchmark::DoNotOptimize(textFormsByUtf8proc(text)); },
          [] { benchmark::DoNotOptimize(sim::internal::textForms(text)); }, 64);
    }
  }
} registerTextFormsCases;

}  // namespace
}  // namespace bench
