// Text from outside (an identifier, a key, a value, a title, a file name) as the tools print it:
// one function for the terminal, one for every report and page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sim::cli {

// Text from outside as it may be printed, by every tool and page: valid UTF-8 stays; line breaks
// and tabs become \n and \t, other C0 controls, DEL and bytes that are not valid UTF-8 (surrogates
// among them) \xHH (the escapes scenario steps take), and every other character a reader cannot
// see or that reorders what follows it \u{XXXX}: C1 controls, format characters (bidirectional
// marks and isolates, joiners, tags), line and paragraph separators, private-use and unassigned
// code points (the non-characters U+FFFE, U+FFFF, U+FDD0... among them). No escape sequence ever
// reaches the terminal.
std::string shown(std::string_view text);
// shown(), then escaped for XML and HTML text and attributes: what is left is a character XML 1.0
// allows. Every report and page (JUnit, storyboard, live page) goes through it.
std::string shownInMarkup(std::string_view text);

// Whether shown() writes the code point as \u{XXXX} (or, below U+0080, as \xHH): by its Unicode
// category, and whatever XML 1.0 does not allow in a document.
bool escapedCodePoint(uint32_t code);

}  // namespace sim::cli
