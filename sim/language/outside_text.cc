#include "sim/language/outside_text.h"

#include <cstdio>
#include <utf8proc.h>

namespace sim::cli {
namespace {

// The characters an XML 1.0 document may hold at all.
bool xmlAllows(uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

bool nonCharacter(uint32_t code) { return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE; }

}  // namespace

bool escapedCodePoint(uint32_t code) {
  if (!xmlAllows(code) || nonCharacter(code) || code == 0x7F) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code))) {
    case UTF8PROC_CATEGORY_CC:  // controls, C0 and C1
    case UTF8PROC_CATEGORY_CF:  // format: bidirectional marks and isolates, joiners, tags, U+2060...
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CO:  // private use: what it looks like is up to a font
    case UTF8PROC_CATEGORY_CN:  // unassigned, non-characters
    case UTF8PROC_CATEGORY_CS:
      return true;
    default:
      return false;
  }
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (size_t at = 0; at < text.size();) {
    utf8proc_int32_t code = -1;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    char escaped[16];
    if (length <= 0 || code < 0) {
      // Not valid UTF-8 (a stray or cut byte, an overlong form, a surrogate): the byte alone.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[at]);
      out += escaped;
      ++at;
      continue;
    }
    const auto point = static_cast<uint32_t>(code);
    if (point == '\n') {
      out += "\\n";  // a line break must not split a line of the report
    } else if (point == '\t') {
      out += "\\t";
    } else if (!escapedCodePoint(point)) {
      out.append(text.substr(at, static_cast<size_t>(length)));
    } else if (point < 0x80) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", point);
      out += escaped;
    } else {
      std::snprintf(escaped, sizeof escaped, "\\u{%04X}", point);
      out += escaped;
    }
    at += static_cast<size_t>(length);
  }
  return out;
}

std::string shownInMarkup(std::string_view text) {
  std::string out;
  for (char c : shown(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace sim::cli
