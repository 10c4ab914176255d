// The settings file's usual shape, a dictionary of booleans, strings and integers, written as XML
// byte for byte as libplist writes it; and the same bytes made from an earlier write's bytes by
// changing only the entries of the keys edited since. Not for use outside sim/platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plist.h"
#include "sim/platform/plist/plist_files.h"

namespace sim::internal {

inline constexpr std::string_view kFlatXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
inline constexpr std::string_view kFlatXmlOpen = "<dict>\n";
inline constexpr std::string_view kFlatXmlClose = "</dict>\n</plist>\n";

// Appends one entry, "\t<key>KEY</key>\n\t<VALUE>\n", and notes what its texts can be carried in
// (`forms`: both stay true only while every text is valid UTF-8 that XML carries). False, with
// nothing to trust in `out`, when the value (a plist_t) is not one the flat form writes.
bool appendFlatEntry(std::string& out, std::string_view key, const void* value, TextForms& forms);

// The bytes of a whole flat write of `dict` as it stands now, made from `written`, the bytes of a
// flat write of the same dictionary at an earlier mark, and `edits`, the keys edited since that
// mark: each edited entry is replaced in place or cut out, and the keys added since go before the
// closing tags in the order they stand. Nothing when the result would not be exactly what a whole
// write gives, or cannot be known to be: `written` is not of the flat shape, an edited key present
// at the mark is not found in it, a value is not flat, a text is not one XML carries, the
// dictionary is or was empty, or the result passes the reader's bounds. The caller then
// serialises the whole dictionary.
std::optional<std::string> splicedFlatXml(const host::plist::Dictionary& dict, std::string_view written,
                                          const std::vector<host::plist::Dictionary::Edit>& edits);

// The bytes of this process's last flat write of the file at the system path `path`, while the
// file is still that write (plist_writer.cc); nullptr otherwise. Valid until the next write.
const std::string* bytesOfOwnFlatWrite(std::string_view path);

// What the flat bytes `written` hold for `key`. Unknown when the bytes are not of the flat shape
// or the key is not a text XML carries; the caller must then read the file.
enum class FlatEntry { Unknown, Absent, True, False, Other };
FlatEntry flatEntryOf(std::string_view written, std::string_view key);

}  // namespace sim::internal
