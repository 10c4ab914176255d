/*
 * Draws the phone, its settings snapshot and its settings-file changes as plain text for the text
 * report, boxed and aligned for a terminal. Every outside text passes through shown() before it is
 * placed, and Style wraps pieces in dim, bold, green or red. marksOf records list totals and
 * screen state after a step; drawScreens later compares those marks with the phone to print only
 * what changed. drawPhone gives the whole picture at once, and it and drawAlert share the alert
 * drawing with the pages through pickerText.
 */
#include "sim/views/render.h"

#include <cmath>
#include <sstream>

#include "host/plist.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/status_bar_view.h"
#include "sim/views/phone_view.h"

namespace sim::cli {
namespace {

// Columns a text takes: UTF-8 continuation bytes take none.
size_t width(const std::string& text) {
  // A byte counts unless it has the form 10xxxxxx, so "café" (c3 a9 for the é) is 4 columns; every
  // code point counts as one column, however wide it is drawn.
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
// `newest` is the list's tail, `earlier` how many came before it.
std::string listLine(const std::vector<std::string>& newest, size_t earlier, size_t seen, const Style& style) {
  // Index i runs over the whole list and reads newest[i - earlier], so newest must hold at least
  // the last four items, or all of them. Example: earlier 2, five in newest, total 7, from 3: it
  // prints "… " then newest[1..4], and with seen 5 the last two are bold.
  const size_t total = earlier + newest.size();
  if (total == 0) return style.dim("(empty)");
  std::string line;
  const size_t from = total > 4 ? total - 4 : 0;
  if (from) line += style.dim("\u2026 ");
  for (size_t i = from; i < total; ++i) {
    const std::string item = "[" + shown(newest[i - earlier]) + "]";
    line += (i > from ? "  " : "") + (i >= seen ? style.bold(item) : item);
  }
  return line;
}

std::string frontText(const std::optional<std::string>& front) {
  return front ? shown(*front) : std::string("the home screen");
}

std::string callerText(const std::optional<std::string>& caller) {
  // An empty caller string reads as unknown, the same as no caller at all.
  return caller && !caller->empty() ? shown(*caller) : std::string("an unknown caller");
}

std::string callText(PhoneView::Call call, const std::optional<std::string>& caller) {
  switch (call) {
    case PhoneView::Call::Ringing: return "ringing from " + callerText(caller);
    case PhoneView::Call::Missed: return "missed from " + callerText(caller) + " (kept away)";
    case PhoneView::Call::None: break;
  }
  // Call::None, and any value the switch does not name, reads as "none".
  return "none";
}

// The missed calls still on screen, the newest last: "[+15551234567] [an unknown caller]".
std::string missedText(const std::vector<std::optional<std::string>>& missed, size_t earlier, const Style& style) {
  if (missed.empty()) return style.dim("(none)");
  // Calls that have dropped off the list are only counted, as "2 more, then", before the ones
  // still kept.
  std::string line = earlier ? style.dim(std::to_string(earlier) + " more, then ") : std::string();
  for (size_t i = 0; i < missed.size(); ++i) line += (i ? "  [" : "[") + callerText(missed[i]) + "]";
  return line;
}

std::string bannerUpText(const std::optional<std::string>& banner, const Style& style) {
  return banner ? "[" + shown(*banner) + "]" : style.dim("(none)");
}

}  // namespace

std::string virtualTimeText(double seconds) {
  // NaN, infinity and negative times read as zero. Example: 90061.5 gives "+1d1h1m1s (90061.5 s)",
  // 86400 gives "+1d0h0m (86400 s)" and 0 gives "+0m (0 s)". Minutes are always written, and hours
  // whenever a day has passed.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const long long whole = static_cast<long long>(seconds);
  std::string text = "+";
  if (whole >= 86400) text += std::to_string(whole / 86400) + "d";
  if (whole >= 3600) text += std::to_string(whole % 86400 / 3600) + "h";
  text += std::to_string(whole % 3600 / 60) + "m";
  if (whole % 60) text += std::to_string(whole % 60) + "s";
  std::ostringstream exact;
  // Default stream precision is six significant digits, so 1234567 s prints as 1.23457e+06 in the
  // brackets.
  exact << seconds;
  return text + " (" + exact.str() + " s)";
}

std::string drawStatusBar(const std::optional<StatusIcon>& icon, const std::string& clock, const Style& style) {
  constexpr size_t kWidth = 44;
  std::string iconText;
  if (icon && icon->visible) iconText = "(" + (icon->image.empty() ? std::string("?") : shown(icon->image)) + ")";
  std::string left = "\u25cf\u25cf\u25cf\u25cb\u25cb Carrier", right = "100%";
  const std::string& centre = clock;
  if (!iconText.empty()) {
    // Alignment 1 puts the icon beside the carrier; any other value puts it before the battery.
    if (icon->alignment == 1)
      left += " " + iconText;
    else
      right = iconText + " " + right;
  }
  const size_t used = width(left) + width(centre) + width(right);
  // When the parts leave room, the gap pads the line to 42 columns, 46 with its borders. Example:
  // carrier 13, clock "9:41" 4 and "100%" 4 make 21, so the gap is 21, with 10 spaces before the
  // clock and 11 after. Otherwise the gap is 2 and the box grows.
  const size_t gap = used + 4 < kWidth ? kWidth - used - 2 : 2;
  const std::string line = left + std::string(gap / 2, ' ') + centre + std::string(gap - gap / 2, ' ') + right;
  std::string highlighted = line;
  if (!iconText.empty()) {
    // Bold is added after the layout and the borders are measured on the plain line, so styling
    // bytes never change the widths; only the first match of the icon text is made bold.
    size_t at = highlighted.find(iconText);
    if (at != std::string::npos) highlighted.replace(at, iconText.size(), style.bold(iconText));
  }
  std::string bar = "\u250c" + repeated("\u2500", width(line) + 2) + "\u2510\n";
  bar += "\u2502 " + highlighted + " \u2502\n";
  bar += "\u2514" + repeated("\u2500", width(line) + 2) + "\u2518\n";
  // The box alone cannot tell a missing item from a hidden one, so a dim line below says which,
  // with the hidden image's name.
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
    // isOrvessaActive already shows as quiet mode, so it is skipped here; flag.field is a pointer
    // to a bool member of the snapshot.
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
  // Padded names keep the four list colons in one column.
  list("inAppApps   ", snapshot.inAppApps);
  list("markerKeys  ", snapshot.markerKeys);
  return out.str();
}

ScreenMarks marksOf(const PhoneView& phone) {
  const device::PhoneState& screens = phone.screens;
  // Totals add the earlier counts, so an item that left the kept tail still counts and later lists
  // can bold only newer arrivals; the last field, true, marks these marks as taken.
  return {phone.lockScreenEarlier + screens.lockScreen.size(),
          phone.centreEarlier + screens.notificationCentre.size(),
          phone.bannerCount(),
          screens.ringerMuted,
          screens.playing,
          phone.frontApp,
          screens.locked,
          phone.centreOpen,
          phone.call,
          phone.caller,
          phone.missedCalls,
          phone.missedEarlier,
          phone.bannerUp,
          true};
}

std::string drawScreens(const ScreenMarks& before, const PhoneView& phone, const Style& style) {
  // The first look at a home screen shows every list it has afresh.
  const bool same = before.seen;
  const device::PhoneState& after = phone.screens;
  std::ostringstream out;
  auto list = [&](const char* label, const std::vector<std::string>& newest, size_t earlier, size_t seen) {
    const size_t total = earlier + newest.size();
    if (same && total == seen) return;
    if (!same && total == 0) return;
    // With seen marks, a list whose total is unchanged is skipped and items from the old total on
    // are bold; if the total fell below the old mark, every item is bold.
    out << "    " << label << listLine(newest, earlier, same && seen <= total ? seen : 0, style) << "\n";
  };
  list("lock screen ", after.lockScreen, phone.lockScreenEarlier, before.lockScreen);
  list("centre      ", after.notificationCentre, phone.centreEarlier, before.centre);
  list("banners     ", after.banners, phone.bannersEarlier, before.banners);
  if (before.ringerMuted != after.ringerMuted) out << "    ringer      " << (after.ringerMuted ? "muted" : "on") << "\n";
  if (before.playing != after.playing) out << "    playback    " << (after.playing ? "playing" : "stopped") << "\n";
  if (before.front != phone.frontApp) out << "    front app   " << frontText(phone.frontApp) << "\n";
  if (!same || before.locked != after.locked) out << "    lock state  " << (after.locked ? "locked" : "unlocked") << "\n";
  if (before.centreOpen != phone.centreOpen) out << "    pull-down   " << (phone.centreOpen ? "open" : "closed") << "\n";
  // An ongoing call is printed again when its caller changes, not only when its state does.
  if (before.call != phone.call || (phone.call != PhoneView::Call::None && before.caller != phone.caller))
    out << "    call        " << callText(phone.call, phone.caller) << "\n";
  if (before.missedCalls != phone.missedCalls || before.missedEarlier != phone.missedEarlier)
    out << "    missed      " << missedText(phone.missedCalls, phone.missedEarlier, style) << "\n";
  if (before.bannerUp != phone.bannerUp) out << "    banner up   " << bannerUpText(phone.bannerUp, style) << "\n";
  return out.str();
}

std::string drawPhone(const PhoneView& view, const Style& style) {
  std::ostringstream out;
  out << drawStatusBar(view.icon, view.clockShown, style);
  if (!view.modeShown.empty()) out << "  mode          " << shown(view.modeShown) << "\n";
  out << "  date          " << view.dateShown << "\n";
  out << "  virtual time  " << virtualTimeText(view.clock) << "\n";
  if (!view.running) {
    out << "  " << style.dim("the home screen is not running ('start')") << "\n";
  } else {
    const device::PhoneState& phone = view.screens;
    const size_t lockScreen = view.lockScreenEarlier + phone.lockScreen.size();
    const size_t centre = view.centreEarlier + phone.notificationCentre.size();
    out << "  lock state    " << (phone.locked ? "locked" : "unlocked") << (view.centreOpen ? ", notification centre pulled down" : "")
        << (view.call != PhoneView::Call::None ? ", call " + callText(view.call, view.caller) : std::string()) << "\n";
    if (!view.missedCalls.empty())
      out << "  missed calls  " << missedText(view.missedCalls, view.missedEarlier, style) << "\n";
    out << "  front app     " << frontText(view.frontApp) << "\n";
    // Passing the full total as seen leaves every item plain, since this is the whole picture
    // rather than a change.
    out << "  lock screen   " << listLine(phone.lockScreen, view.lockScreenEarlier, lockScreen, style) << "\n";
    out << "  centre        " << listLine(phone.notificationCentre, view.centreEarlier, centre, style) << "\n";
    // Only the last banner is named; bannerCount() gives how many were shown in all.
    out << "  banner        "
        << (phone.banners.empty() ? style.dim("(none yet)")
                                  : "[" + shown(phone.banners.back()) + "]" +
                                        style.dim("  (" + std::to_string(view.bannerCount()) + " shown in all)"))
        << "\n";
    out << "  banner up     " << bannerUpText(view.bannerUp, style) << "\n";
    out << "  held back     lock screen " << phone.lockScreenHeldBack << ", centre " << phone.centreHeldBack << ", banners "
        << phone.bannersHeldBack << "\n";
    out << "  ringer        " << (phone.ringerMuted ? "muted" : "on") << "    playback  "
        << (phone.playing ? "playing" : "stopped") << "\n";
  }
  out << "  alert\n" << drawAlert(view.alerts, style);
  return out.str();
}

std::string drawAlert(const std::vector<AlertOnScreen>& alerts, const Style& style) {
  if (alerts.empty()) return "    alert    " + style.dim("(none on screen)") + "\n";
  const AlertOnScreen& alert = alerts.front();  // the one on top; later ones wait beneath it
  std::vector<std::string> lines = {style.bold(shown(alert.title)), shown(alert.message)};
  // The picker line appears only when the alert has a count-down, in pickerText's hours and
  // minutes, the same reading the pages use.
  if (alert.countDown) lines.push_back("count-down  " + pickerText(*alert.countDown));
  std::string buttons;
  // Buttons are numbered from 0 in their order on the alert.
  for (size_t i = 0; i < alert.buttons.size(); ++i)
    buttons += (i ? "  " : "") + std::string("[") + std::to_string(i) + " " + shown(alert.buttons[i]) + "]";
  lines.push_back(buttons);
  std::ostringstream out;
  // The title line opens with a corner and the rest hang from a bar, so the alert reads as one
  // block.
  for (size_t i = 0; i < lines.size(); ++i) out << "    " << (i == 0 ? "\u250f " : "\u2503 ") << lines[i] << "\n";
  if (alerts.size() > 1) out << "    " << style.dim("(" + std::to_string(alerts.size() - 1) + " more alert(s) beneath)") << "\n";
  return out.str();
}

std::vector<std::string> diffEntries(const FileEntries& before, const FileEntries& after, const Style& style) {
  std::vector<std::string> lines;
  // Keys new in after print in green with +, changed values as old -> new; removed keys follow, in
  // red, in before's own order.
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
