/*
 * Builds text pictures of the simulated phone for the command-line tools: a boxed status bar, the
 * settings snapshot as a block or as one line, the screens and sounds that differ between two
 * phone states, the alert on top, and a key-by-key diff of a property-list file. Every function
 * returns a string instead of printing, and all emphasis goes through the Style passed in, so with
 * colour off the text holds no escape codes. readEntries and diffEntries work as a pair: read the
 * file before and after a step, then diff the two maps.
 */
#include "sim/cli/render.h"

#include <sstream>

#include "host/plist.h"

namespace sim::cli {

std::string drawStatusBar(const std::optional<StatusIcon>& icon, const Style& style) {
  constexpr size_t kWidth = 44;
  std::string iconText;
  // An icon with an empty image still shows, as "(?)", so a visible item is never drawn as
  // nothing.
  if (icon && icon->visible) iconText = "(" + (icon->image.empty() ? std::string("?") : icon->image) + ")";
  std::string left = "\u25cf\u25cf\u25cf\u25cb\u25cb Carrier", right = "100%";
  std::string centre = "9:41";
  if (icon && icon->visible) {
    // Alignment 1 puts the icon after the carrier on the left; any other value puts it before the
    // battery on the right.
    if (icon->alignment == 1)
      left += " " + iconText;
    else
      right = iconText + " " + right;
  }
  // Visible width: the dots are one column each but three bytes.
  auto width = [](const std::string& text) {
    size_t columns = 0;
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so each code point is one
    // column: "●" is three bytes, and only its first byte is counted.
    for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
    return columns;
  };
  size_t used = width(left) + width(centre) + width(right);
  // Spreads the spare width around the clock. With no icon, used is 13 + 4 + 4 = 21, so gap is 44
  // - 21 - 2 = 21: 10 spaces before the clock and 11 after, making a 42-column line. When the
  // three parts nearly fill the width, the gap falls to 2.
  size_t gap = used + 4 < kWidth ? kWidth - used - 2 : 2;
  std::string line = left + std::string(gap / 2, ' ') + centre + std::string(gap - gap / 2, ' ') + right;
  // The rule is two columns wider than the line, which matches the space on each side of the line
  // inside the "│" walls, so the corners line up.
  std::string bar = std::string("\u250c") + [&] { std::string s; for (size_t i = 0; i < width(line) + 2; ++i) s += "\u2500"; return s; }() + "\u2510\n";
  std::string highlighted = line;
  if (!iconText.empty()) {
    // Bold is applied only after every width is measured, because escape codes would otherwise
    // count as columns. Only the first match of the icon text is styled.
    size_t at = highlighted.find(iconText);
    if (at != std::string::npos) highlighted.replace(at, iconText.size(), style.bold(iconText));
  }
  bar += "\u2502 " + highlighted + " \u2502\n";
  bar += std::string("\u2514") + [&] { std::string s; for (size_t i = 0; i < width(line) + 2; ++i) s += "\u2500"; return s; }() + "\u2518\n";
  // A missing item and a hidden item draw the same bar, so this note below the box tells the two
  // apart.
  if (!icon)
    bar += style.dim("  no status-bar item") + "\n";
  else if (!icon->visible)
    bar += style.dim("  item present, hidden (image \"" + icon->image + "\")") + "\n";
  return bar;
}

std::string describeSnapshot(const orvessa::settings::SettingsSnapshot& snapshot, const Style& style) {
  std::ostringstream out;
  out << "  quiet mode " << (snapshot.isOrvessaActive ? style.green("ON") : style.red("off"));
  out << "   positionType " << snapshot.positionType << "\n  flags on:";
  bool any = false;
  for (const auto& flag : orvessa::settings::kSnapshotFlags) {
    // isOrvessaActive is already shown as quiet mode. Each other flag is read through its pointer
    // to member and listed only when it is true.
    if (flag.key == "isOrvessaActive" || !(snapshot.*flag.field)) continue;
    out << " " << flag.key;
    any = true;
  }
  if (!any) out << " (none)";
  out << "\n";
  auto list = [&](const char* name, const orvessa::settings::IdentifierList& items) {
    out << "  " << name << ": ";
    if (items.empty()) out << "(empty)";
    for (size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << items.items()[i];
    out << "\n";
  };
  list("silencedApps", snapshot.silencedApps);
  list("answeredApps", snapshot.answeredApps);
  // The padded labels line up the colons of all four lists.
  list("inAppApps   ", snapshot.inAppApps);
  list("markerKeys  ", snapshot.markerKeys);
  return out.str();
}

std::string drawScreens(const device::PhoneState& before, const device::PhoneState& after, const Style& style) {
  std::ostringstream out;
  auto list = [&](const char* label, const std::vector<std::string>& was, const std::vector<std::string>& now) {
    // An unchanged list prints nothing, which is why the result is empty when no screen changed.
    if (was == now) return;
    out << "    " << label;
    if (now.empty()) out << style.dim("(empty)");
    // The newest few, newest last: enough to see what just arrived.
    size_t from = now.size() > 4 ? now.size() - 4 : 0;
    if (from) out << style.dim("\u2026 ");
    // An entry counts as new, and is drawn bold, when its index is past the end of the old list.
    for (size_t i = from; i < now.size(); ++i) out << (i > from ? "  " : "") << "[" << (i >= was.size() ? style.bold(now[i]) : now[i]) << "]";
    out << "\n";
  };
  list("lock screen ", before.lockScreen, after.lockScreen);
  list("centre      ", before.notificationCentre, after.notificationCentre);
  list("banners     ", before.banners, after.banners);
  if (before.ringerMuted != after.ringerMuted) out << "    ringer      " << (after.ringerMuted ? "muted" : "on") << "\n";
  if (before.playing != after.playing) out << "    playback    " << (after.playing ? "playing" : "stopped") << "\n";
  return out.str();
}

std::string drawAlert(const std::vector<AlertOnScreen>& alerts, const Style& style) {
  if (alerts.empty()) return "    alert    " + style.dim("(none on screen)") + "\n";
  const AlertOnScreen& alert = alerts.front();  // the one on top; later ones wait beneath it
  std::vector<std::string> lines = {style.bold(alert.title), alert.message};
  if (alert.countDown) {
    long total = static_cast<long>(*alert.countDown);
    // The count-down is taken as seconds: 5400 shows as "1 h 30 min", and any leftover seconds are
    // dropped.
    lines.push_back("count-down  " + std::to_string(total / 3600) + " h " + std::to_string(total % 3600 / 60) + " min");
  }
  std::string buttons;
  for (size_t i = 0; i < alert.buttons.size(); ++i) buttons += (i ? "  " : "") + std::string("[") + std::to_string(i) + " " + alert.buttons[i] + "]";
  lines.push_back(buttons);
  std::ostringstream out;
  // The first line, the bold title, gets the heavy corner, and each later line gets the heavy bar.
  for (size_t i = 0; i < lines.size(); ++i) out << "    " << (i == 0 ? "\u250f " : "\u2503 ") << lines[i] << "\n";
  if (alerts.size() > 1) out << "    " << style.dim("(" + std::to_string(alerts.size() - 1) + " more alert(s) beneath)") << "\n";
  return out.str();
}

std::string snapshotLine(const orvessa::settings::SettingsSnapshot& snapshot) {
  std::string line = snapshot.isOrvessaActive ? "quiet ON" : "quiet off";
  std::string flags;
  for (const auto& flag : orvessa::settings::kSnapshotFlags)
    if (flag.key != "isOrvessaActive" && snapshot.*flag.field) flags += " " + std::string(flag.key);
  line += " \u00b7 flags" + (flags.empty() ? std::string(" (none)") : flags);
  line += " \u00b7 position " + std::to_string(snapshot.positionType);
  line += " \u00b7 silenced " + std::to_string(snapshot.silencedApps.size());
  line += " \u00b7 answered " + std::to_string(snapshot.answeredApps.size());
  line += " \u00b7 in-app " + std::to_string(snapshot.inAppApps.size());
  line += " \u00b7 markers " + std::to_string(snapshot.markerKeys.size());
  if (snapshot.promptPending) line += " \u00b7 prompt pending";
  return line;
}

// A file that is absent or cannot be read gives an empty map, so a diff against it shows every key
// as added or removed.
FileEntries readEntries(std::string_view systemPath) {
  FileEntries entries;
  if (auto dict = host::plist::readDictionary(systemPath))
    dict->forEach([&](std::string_view key, host::plist::ValueRef value) { entries[std::string(key)] = value.describe(); });
  return entries;
}

std::string diffEntries(const FileEntries& before, const FileEntries& after, const Style& style) {
  std::ostringstream out;
  // The first pass over the new entries finds added and changed keys. The second pass over the old
  // entries finds removed keys. Output within each pass follows the map's sorted key order.
  for (const auto& [key, value] : after) {
    auto old = before.find(key);
    if (old == before.end())
      out << style.green("  + " + key + " = " + value) << "\n";
    else if (old->second != value)
      out << "  ~ " << key << " = " << old->second << " -> " << value << "\n";
  }
  for (const auto& [key, value] : before)
    if (!after.count(key)) out << style.red("  - " + key) << "\n";
  return out.str();
}

}  // namespace sim::cli
