// Text from outside never reaches a terminal or a page as a character that hides, reorders or
// drives what follows it, and never as one XML 1.0 forbids; what a reader can see stays as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/language/outside_text.h"

namespace {

std::string utf8(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string escape(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%04X}", code);
  return text;
}

// Every class of character a reader cannot see, or that changes how the rest of the line shows,
// by some of its members (the bidirectional and C1 controls whole, below).
TEST(OutsideText, EscapesWhatHidesOrReordersTextAndWhatXmlForbids) {
  const struct {
    const char* what;
    uint32_t code;
  } escaped[] = {
      {"soft hyphen (Cf)", 0x00AD},
      {"Arabic letter mark (Cf)", 0x061C},
      {"zero width space (Cf)", 0x200B},
      {"zero width joiner (Cf)", 0x200D},
      {"left-to-right mark (Cf)", 0x200E},
      {"line separator (Zl)", 0x2028},
      {"paragraph separator (Zp)", 0x2029},
      {"word joiner (Cf)", 0x2060},
      {"function application (Cf)", 0x2061},
      {"invisible times (Cf)", 0x2062},
      {"invisible separator (Cf)", 0x2063},
      {"invisible plus (Cf)", 0x2064},
      {"byte order mark (Cf)", 0xFEFF},
      {"interlinear annotation anchor (Cf)", 0xFFF9},
      {"private use (Co)", 0xE000},
      {"private use, plane 15 (Co)", 0xF0000},
      {"private use, plane 16 (Co)", 0x10FFFD},
      {"unassigned (Cn)", 0x0378},
      {"unassigned, plane 3 (Cn)", 0x3FFFD},
      {"non-character U+FDD0", 0xFDD0},
      {"non-character U+FDEF", 0xFDEF},
      {"non-character U+FFFE", 0xFFFE},
      {"non-character U+FFFF", 0xFFFF},
      {"non-character U+1FFFE", 0x1FFFE},
      {"non-character U+10FFFF", 0x10FFFF},
      {"language tag (Cf)", 0xE0001},
      {"tag space (Cf)", 0xE0020},
      {"tag letter (Cf)", 0xE0061},
      {"cancel tag (Cf)", 0xE007F},
  };
  for (const auto& c : escaped) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sim::cli::shown("a" + utf8(c.code) + "b"), "a" + escape(c.code) + "b");
  }
  const struct {
    const char* what;
    std::string text;
  } kept[] = {
      {"Latin with accents", "caf\xc3\xa9 na\xc3\xafve"},
      {"a combining accent (Mn)", "e\xcc\x81"},
      {"check mark", "\xe2\x9c\x93"},
      {"a phone, outside the first plane", "\xf0\x9f\x93\xb1"},
      {"an emoji with its variation selector (Mn)", "\xe2\x9d\xa4\xef\xb8\x8f"},
      {"CJK", "\xe6\xbc\xa2\xe5\xad\x97"},
      {"Arabic letters", "\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a"},
      {"no-break and ideographic spaces (Zs)", "a\xc2\xa0" "b\xe3\x80\x80" "c"},
      {"a Hangul jamo just below the surrogates", "\xed\x9f\xbb"},
      {"the replacement character", "\xef\xbf\xbd"},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sim::cli::shown(c.text), c.text);
  }
}

// A terminal acts on C1 controls (U+009B starts a control sequence as ESC [ does) and the
// bidirectional controls reorder the rest of the line; each comes out as an escape.
TEST(OutsideText, EveryC1AndBidirectionalControlIsEscaped) {
  std::vector<uint32_t> controls;
  for (uint32_t code = 0x80; code <= 0x9F; ++code) controls.push_back(code);
  for (uint32_t code = 0x202A; code <= 0x202E; ++code) controls.push_back(code);  // embeddings, overrides
  for (uint32_t code = 0x2066; code <= 0x2069; ++code) controls.push_back(code);  // isolates
  for (uint32_t code : controls) {
    SCOPED_TRACE(escape(code));
    EXPECT_EQ(sim::cli::shown("x" + utf8(code) + "y"), "x" + escape(code) + "y");
    EXPECT_EQ(sim::cli::shownInMarkup(utf8(code)), escape(code));
  }
}

// Whatever the code point, what shownInMarkup() leaves is text XML 1.0 allows, with no control
// or bidirectional control in it: checked by lists of its own, not by the categories the escaping
// uses, over all of Unicode.
TEST(OutsideText, NoCodePointLeavesACharacterXmlForbidsOrAControl) {
  auto forbidden = [](uint32_t c) {
    const bool xmlChar = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                         (c >= 0x10000 && c <= 0x10FFFF);
    const bool nonCharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return !xmlChar || nonCharacter || control || bidi;
  };
  size_t reported = 0;
  for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string markup = sim::cli::shownInMarkup(utf8(code));
    // Decode what came out (it is valid UTF-8, or the first check says so).
    for (size_t at = 0; at < markup.size();) {
      const auto lead = static_cast<unsigned char>(markup[at]);
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      uint32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
      for (size_t i = 1; i < length && at + i < markup.size(); ++i) point = point << 6 | (markup[at + i] & 0x3F);
      if (forbidden(point) && reported++ < 10) ADD_FAILURE() << escape(code) << " leaves " << escape(point);
      at += length;
    }
  }
  EXPECT_EQ(reported, 0u);
}

// Bytes that are not UTF-8 (a surrogate's encoding, an overlong form, a cut sequence) come out one
// byte at a time, as the escapes a scenario takes.
TEST(OutsideText, InvalidUtf8IsShownByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"\xed\xbf\xbf", "\\xED\\xBF\\xBF"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"ab\xe2\x81", "ab\\xE2\\x81"},
      {"\x80z", "\\x80z"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(sim::cli::shown(text), expected);
}

}  // namespace
