#include "sim/views/render.h"

#include <cmath>
#include <sstream>

#include "host/plist.h"
#include "sim/views/phone_view.h"
#include "sim/language/vocabulary.h"

namespace sim::cli {
namespace {

// Columns a text takes: UTF-8 continuation bytes take none.
size_t width(const std::string& text) {
  size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

std::string repeated(const char* piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A list of a screen, its newest few last, those after `seen` in bold: enough to see what arrived.
std::string listLine(const std::vector<std::string>& items, size_t seen, const Style& style) {
  if (items.empty()) return style.dim("(empty)");
  std::string line;
  const size_t from = items.size() > 4 ? items.size() - 4 : 0;
  if (from) line += style.dim("\u2026 ");
  for (size_t i = from; i < items.size(); ++i) {
    const std::string item = "[" + shown(items[i]) + "]";
    line += (i > from ? "  " : "") + (i >= seen ? style.bold(item) : item);
  }
  return line;
}

std::string frontText(const std::optional<std::string>& front) {
  return front ? shown(*front) : std::string("the home screen");
}

}  // namespace

std::string virtualTimeText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const long long whole = static_cast<long long>(seconds);
  std::string text = "+";
  if (whole >= 86400) text += std::to_string(whole / 86400) + "d";
  if (whole >= 3600) text += std::to_string(whole % 86400 / 3600) + "h";
  text += std::to_string(whole % 3600 / 60) + "m";
  if (whole % 60) text += std::to_string(whole % 60) + "s";
  std::ostringstream exact;
  exact << seconds;
  return text + " (" + exact.str() + " s)";
}

std::string drawStatusBar(const std::optional<StatusIcon>& icon, double seconds, const Style& style) {
  constexpr size_t kWidth = 44;
  std::string iconText;
  if (icon && icon->visible) iconText = "(" + (icon->image.empty() ? std::string("?") : shown(icon->image)) + ")";
  std::string left = "\u25cf\u25cf\u25cf\u25cb\u25cb Carrier", right = "100%";
  const std::string centre = clockText(seconds);
  if (!iconText.empty()) {
    if (icon->alignment == 1)
      left += " " + iconText;
    else
      right = iconText + " " + right;
  }
  const size_t used = width(left) + width(centre) + width(right);
  const size_t gap = used + 4 < kWidth ? kWidth - used - 2 : 2;
  const std::string line = left + std::string(gap / 2, ' ') + centre + std::string(gap - gap / 2, ' ') + right;
  std::string highlighted = line;
  if (!iconText.empty()) {
    size_t at = highlighted.find(iconText);
    if (at != std::string::npos) highlighted.replace(at, iconText.size(), style.bold(iconText));
  }
  std::string bar = "\u250c" + repeated("\u2500", width(line) + 2) + "\u2510\n";
  bar += "\u2502 " + highlighted + " \u2502\n";
  bar += "\u2514" + repeated("\u2500", width(line) + 2) + "\u2518\n";
  if (!icon)
    bar += style.dim("  no status-bar item") + "\n";
  else if (!icon->visible)
    bar += style.dim("  item present, hidden (image \"" + shown(icon->image) + "\")") + "\n";
  return bar;
}

std::string describeSnapshot(const orvessa::settings::SettingsSnapshot& snapshot, const Style& style) {
  std::ostringstream out;
  out << "  quiet mode " << (snapshot.isOrvessaActive ? style.green("ON") : style.red("off"));
  out << "   positionType " << snapshot.positionType << "\n  flags on:";
  bool any = false;
  for (const auto& flag : orvessa::settings::kSnapshotFlags) {
    if (flag.key == "isOrvessaActive" || !(snapshot.*flag.field)) continue;
    out << " " << flag.key;
    any = true;
  }
  if (!any) out << " (none)";
  out << "\n";
  auto list = [&](const char* name, const orvessa::settings::IdentifierList& items) {
    out << "  " << name << ": ";
    if (items.empty()) out << "(empty)";
    for (size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << shown(items[i]);
    out << "\n";
  };
  list("silencedApps", snapshot.silencedApps);
  list("answeredApps", snapshot.answeredApps);
  list("inAppApps   ", snapshot.inAppApps);
  list("markerKeys  ", snapshot.markerKeys);
  return out.str();
}

ScreenMarks marksOf(const device::PhoneState& phone, std::optional<std::string> front) {
  return {phone.lockScreen.size(), phone.notificationCentre.size(), phone.banners.size(), phone.ringerMuted,
          phone.playing, std::move(front), &phone};
}

std::string drawScreens(const ScreenMarks& before, const device::PhoneState& after, const std::optional<std::string>& front,
                        const Style& style) {
  // Another home screen (a relaunch keeps its screens, a new start does not) is seen afresh.
  const bool same = before.phone == &after;
  std::ostringstream out;
  auto list = [&](const char* label, const std::vector<std::string>& now, size_t seen) {
    if (same && now.size() == seen) return;
    if (!same && now.empty()) return;
    out << "    " << label << listLine(now, same && seen <= now.size() ? seen : 0, style) << "\n";
  };
  list("lock screen ", after.lockScreen, before.lockScreen);
  list("centre      ", after.notificationCentre, before.centre);
  list("banners     ", after.banners, before.banners);
  if (before.ringerMuted != after.ringerMuted) out << "    ringer      " << (after.ringerMuted ? "muted" : "on") << "\n";
  if (before.playing != after.playing) out << "    playback    " << (after.playing ? "playing" : "stopped") << "\n";
  if (before.front != front) out << "    front app   " << frontText(front) << "\n";
  return out.str();
}

std::string drawPhone(const std::optional<StatusIcon>& icon, double seconds, const device::PhoneState* phone,
                      const std::optional<std::string>& front, const std::vector<AlertOnScreen>& alerts, const Style& style) {
  std::ostringstream out;
  out << drawStatusBar(icon, seconds, style);
  out << "  virtual time  " << virtualTimeText(seconds) << "\n";
  if (!phone) {
    out << "  " << style.dim("the home screen is not running ('start')") << "\n";
  } else {
    out << "  front app     " << frontText(front) << "\n";
    out << "  lock screen   " << listLine(phone->lockScreen, phone->lockScreen.size(), style) << "\n";
    out << "  centre        " << listLine(phone->notificationCentre, phone->notificationCentre.size(), style) << "\n";
    out << "  banner        "
        << (phone->banners.empty() ? style.dim("(none yet)")
                                   : "[" + shown(phone->banners.back()) + "]" +
                                         style.dim("  (" + std::to_string(phone->banners.size()) + " shown in all)"))
        << "\n";
    out << "  ringer        " << (phone->ringerMuted ? "muted" : "on") << "    playback  "
        << (phone->playing ? "playing" : "stopped") << "\n";
  }
  out << "  alert\n" << drawAlert(alerts, style);
  return out.str();
}

std::string drawAlert(const std::vector<AlertOnScreen>& alerts, const Style& style) {
  if (alerts.empty()) return "    alert    " + style.dim("(none on screen)") + "\n";
  const AlertOnScreen& alert = alerts.front();  // the one on top; later ones wait beneath it
  std::vector<std::string> lines = {style.bold(shown(alert.title)), shown(alert.message)};
  if (alert.countDown) {
    long total = static_cast<long>(*alert.countDown);
    lines.push_back("count-down  " + std::to_string(total / 3600) + " h " + std::to_string(total % 3600 / 60) + " min");
  }
  std::string buttons;
  for (size_t i = 0; i < alert.buttons.size(); ++i)
    buttons += (i ? "  " : "") + std::string("[") + std::to_string(i) + " " + shown(alert.buttons[i]) + "]";
  lines.push_back(buttons);
  std::ostringstream out;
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

FileEntries readEntries(std::string_view systemPath) {
  FileEntries entries;
  if (auto dict = host::plist::readDictionary(systemPath))
    dict->forEach([&](std::string_view key, host::plist::ValueRef value) { entries[std::string(key)] = value.describe(); });
  return entries;
}

std::vector<std::string> diffEntries(const FileEntries& before, const FileEntries& after, const Style& style) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : after) {
    auto old = before.find(key);
    if (old == before.end())
      lines.push_back(style.green("+ " + shown(key) + " = " + shown(value)));
    else if (old->second != value)
      lines.push_back("~ " + shown(key) + " = " + shown(old->second) + " -> " + shown(value));
  }
  for (const auto& [key, value] : before)
    if (!after.count(key)) lines.push_back(style.red("- " + shown(key)));
  return lines;
}

}  // namespace sim::cli
