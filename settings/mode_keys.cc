/*
 * Checks and splits `mode:NAME/KEY` keys and reads a mode's flags from a settings dictionary.
 * splitModeKey runs each name through isValidModeName, which checks length and bytes before isUtf8
 * checks the encoding, so a key with a bad name is treated as not a mode's.
 */
#include "settings/mode_keys.h"

#include <cstdint>

#include "settings/quiet_hours.h"
#include "settings/settings_file.h"

namespace orvessa::settings {
namespace {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; a continuation byte (10xxxxxx) or 0xF8
    // and above gives 0 and fails.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Strips the length marker: for the 3-byte lead 0xE2, 0x7F >> 3 keeps 0x02, and with 0x80 and
    // 0x93 after it the code becomes 0x2013.
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // The least value each length may carry: C0 AF decodes to 0x2F, below 0x80, so it is rejected
    // as overlong.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // The C1 controls, as control as the C0 ones.
    if (code >= 0x80 && code < 0xA0) return false;
    i += length;
  }
  return true;
}

bool isScheduleKey(std::string_view name) {
  return name == key::quietHours || name == key::quietHoursStart || name == key::quietHoursEnd ||
         name == key::quietHoursDays;
}

}  // namespace

bool isValidModeName(std::string_view name) {
  if (name.empty() || name.size() > kLongestModeName) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/') return false;
  return isUtf8(name);
}

std::optional<ModeKey> splitModeKey(std::string_view key) {
  if (!hasPrefix(key, kModePrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kModePrefix.size());
  const size_t slash = rest.find('/');
  // A key with no '/' after the prefix names no setting and is not a mode's.
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(0, slash);
  if (!isValidModeName(name)) return std::nullopt;
  return ModeKey{name, rest.substr(slash + 1)};
}

std::string modeKey(std::string_view mode, std::string_view key) {
  return std::string(kModePrefix) + std::string(mode) + "/" + std::string(key);
}

bool isModeSetting(std::string_view name) {
  for (std::string_view flag : kModeFlagKeys)
    if (flag == name) return true;
  return isScheduleKey(name) || name == key::modeImage || hasPrefix(name, kSilencedPrefix) ||
         hasPrefix(name, kAllowedPrefix);
}

std::string_view activeModeIn(const host::plist::Dictionary& settings) {
  return settings.get(key::activeMode).text().value_or(std::string_view());
}

bool modeFlagIn(const host::plist::Dictionary& settings, std::string_view mode, std::string_view flag) {
  if (!mode.empty())
    if (const std::string own = modeKey(mode, flag); settings.contains(own)) return settings.boolValue(own);
  return settings.boolValue(flag);
}

}  // namespace orvessa::settings
