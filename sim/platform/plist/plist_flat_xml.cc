// The flat XML form and its splice: see plist_flat_xml.h.
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/plist/plist_flat_xml.h"

#include <plist/plist.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace sim::internal {
namespace {

// The text as libplist writes it: every byte as it is but these, written as references (a raw
// carriage return would read back as a line feed).
void appendFlatText(std::string& out, std::string_view text, TextForms& forms) {
  static const auto escapes = [] {
    std::array<const char*, 256> table{};
    table['&'] = "&amp;";
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['\r'] = "&#13;";
    return table;
  }();
  const TextForms these = textForms(text);
  forms.valid = forms.valid && these.valid;
  forms.xml = forms.xml && these.xml;
  if (!forms.xml) return;  // the bytes will not be used
  const char* at = text.data();
  const char* run = at;
  for (const char* end = at + text.size(); at != end; ++at) {
    const char* entity = escapes[static_cast<unsigned char>(*at)];
    if (!entity) continue;
    out.append(run, static_cast<size_t>(at - run));
    out.append(entity);
    run = at + 1;
  }
  out.append(run, static_cast<size_t>(at - run));
}

// Where the entry whose key text starts at `at` (its "\t<key>") ends in `bytes`; npos when what
// follows is not one of the flat form's values.
size_t entryEnd(std::string_view bytes, size_t valueAt) {
  const std::string_view rest = bytes.substr(valueAt);
  for (std::string_view fixed : {std::string_view("<true/>\n"), std::string_view("<false/>\n")})
    if (rest.starts_with(fixed)) return valueAt + fixed.size();
  auto closedBy = [&](std::string_view open, std::string_view close) -> size_t {
    if (!rest.starts_with(open)) return std::string_view::npos;
    // Text inside has every '<' escaped, so the first one closes the element.
    const size_t lt = rest.find('<', open.size());
    if (lt == std::string_view::npos || !rest.substr(lt).starts_with(close)) return std::string_view::npos;
    return valueAt + lt + close.size();
  };
  const size_t string = closedBy("<string>", "</string>\n");
  return string != std::string_view::npos ? string : closedBy("<integer>", "</integer>\n");
}

// The body's bounds when `written` has the flat form's head and tail.
std::optional<std::pair<size_t, size_t>> flatBody(std::string_view written) {
  const size_t bodyAt = kFlatXmlHead.size() + kFlatXmlOpen.size();
  if (written.size() <= bodyAt + kFlatXmlClose.size() || !written.starts_with(kFlatXmlHead) ||
      written.substr(kFlatXmlHead.size()).substr(0, kFlatXmlOpen.size()) != kFlatXmlOpen ||
      !written.ends_with(kFlatXmlClose))
    return std::nullopt;
  return std::pair(bodyAt, written.size() - kFlatXmlClose.size());
}

// Where `needle`, which occurs at most once, starts in `text` at or after `from`; npos when absent.
// Searched a window at a time from the front and the back in turn: the keys edited most are the
// options a file starts with and the markers appended at its end, and a file of 10,000 apps is
// several hundred kilobytes to walk for either.
size_t findFromBothEnds(std::string_view text, size_t from, std::string_view needle) {
  constexpr size_t kWindow = 16 << 10;
  if (needle.empty() || text.size() < from + needle.size()) return std::string_view::npos;
  auto search = [&](size_t start, size_t end) -> size_t {  // a match starting in [start, end)
    const size_t length = std::min(text.size(), end + needle.size() - 1) - start;
    const void* found = memmem(text.data() + start, length, needle.data(), needle.size());
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
  };
  size_t front = from, back = text.size() - needle.size() + 1;  // starts still to search: [front, back)
  while (front < back) {
    const size_t frontEnd = std::min(back, front + kWindow);
    if (const size_t at = search(front, frontEnd); at != std::string_view::npos) return at;
    front = frontEnd;
    if (front >= back) break;
    const size_t backStart = back - std::min(back - front, kWindow);
    if (const size_t at = search(backStart, back); at != std::string_view::npos) return at;
    back = backStart;
  }
  return std::string_view::npos;
}

// Where the entry of `key` starts in the body [bodyAt, bodyEnd) and where its value starts; npos
// when it is absent. "\t<key>KEY</key>\n\t" starts the key's entry and nothing else: '<' is
// escaped in every text. False when the key is not a text XML carries.
bool findEntry(std::string_view written, size_t bodyAt, size_t bodyEnd, std::string_view key, std::string& needle,
               size_t& from, size_t& valueAt) {
  TextForms forms{true, true};
  needle = "\t<key>";
  appendFlatText(needle, key, forms);
  needle += "</key>\n\t";
  if (!forms.valid || !forms.xml) return false;
  from = findFromBothEnds(written.substr(0, bodyEnd), bodyAt, needle);
  valueAt = from != std::string_view::npos ? from + needle.size() : std::string_view::npos;
  return true;
}

struct Cut {
  size_t from, to;
  std::string replacement;
};

}  // namespace

bool appendFlatEntry(std::string& out, std::string_view key, const void* node, TextForms& forms) {
  plist_t value = const_cast<plist_t>(node);
  out += "\t<key>";
  appendFlatText(out, key, forms);
  out += "</key>\n\t";
  switch (plist_get_node_type(value)) {
    case PLIST_BOOLEAN: {
      uint8_t on = 0;
      plist_get_bool_val(value, &on);
      out += on ? "<true/>\n" : "<false/>\n";
      return true;
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* chars = plist_get_string_ptr(value, &length);
      out += "<string>";
      appendFlatText(out, chars ? std::string_view(chars, length) : std::string_view(), forms);
      out += "</string>\n";
      return true;
    }
    case PLIST_UINT: {
      uint64_t number = 0;
      plist_get_uint_val(value, &number);
      // Negative and very large numbers: libplist's own choice of sign.
      if (number > static_cast<uint64_t>(INT64_MAX)) return false;
      char digits[24];
      const int length = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(number));
      out += "<integer>";
      out.append(digits, static_cast<size_t>(length));
      out += "</integer>\n";
      return true;
    }
    default:
      return false;
  }
}

std::optional<std::string> splicedFlatXml(const host::plist::Dictionary& dict, std::string_view written,
                                          const std::vector<host::plist::Dictionary::Edit>& edits) {
  const std::optional<std::pair<size_t, size_t>> body = flatBody(written);
  if (dict.size() == 0 || !body) return std::nullopt;
  const auto [bodyAt, bodyEnd] = *body;
  TextForms forms{true, true};
  std::vector<Cut> cuts;
  std::string added;
  std::string needle;
  for (const host::plist::Dictionary::Edit& edit : edits) {
    const void* now = plist_dict_get_item(const_cast<plist_t>(dict.readNode()), edit.key.c_str());
    if (edit.presentAtMark) {
      size_t from = 0, valueAt = 0;
      if (!findEntry(written, bodyAt, bodyEnd, edit.key, needle, from, valueAt) || valueAt == std::string_view::npos)
        return std::nullopt;
      const size_t to = entryEnd(written, valueAt);
      if (to == std::string_view::npos || to > bodyEnd) return std::nullopt;
      Cut cut{from, to, {}};
      if (now && !edit.movedToEnd && !appendFlatEntry(cut.replacement, edit.key, now, forms)) return std::nullopt;
      cuts.push_back(std::move(cut));
    }
    // In the order they stand at the end (editsSince gives them so).
    if (now && edit.movedToEnd && !appendFlatEntry(added, edit.key, now, forms)) return std::nullopt;
  }
  if (!forms.valid || !forms.xml) return std::nullopt;
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from < b.from; });
  std::string out;
  size_t size = written.size() + added.size();
  for (const Cut& cut : cuts) size = size - (cut.to - cut.from) + cut.replacement.size();
  if (size > kMaxFileBytes || 2 * uint64_t{dict.size()} + 2 > kMaxNodes) return std::nullopt;
  out.reserve(size);
  size_t copied = 0;
  for (const Cut& cut : cuts) {
    if (cut.from < copied) return std::nullopt;  // two edits found the same entry: not a file of ours
    out.append(written.substr(copied, cut.from - copied));
    out += cut.replacement;
    copied = cut.to;
  }
  out.append(written.substr(copied, bodyEnd - copied));
  out += added;
  out += kFlatXmlClose;
  return out;
}

FlatEntry flatEntryOf(std::string_view written, std::string_view key) {
  const std::optional<std::pair<size_t, size_t>> body = flatBody(written);
  std::string needle;
  size_t from = 0, valueAt = 0;
  if (!body || !findEntry(written, body->first, body->second, key, needle, from, valueAt)) return FlatEntry::Unknown;
  if (valueAt == std::string_view::npos) return FlatEntry::Absent;
  const std::string_view value = written.substr(valueAt);
  if (value.starts_with("<true/>\n")) return FlatEntry::True;
  if (value.starts_with("<false/>\n")) return FlatEntry::False;
  return FlatEntry::Other;
}

}  // namespace sim::internal
