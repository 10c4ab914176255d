/*
 * Draws one step's phone as HTML for the storyboard and the live page, and also draws the step's
 * details panel and the text helpers both use. drawPhoneHtml reads a StepView's PhoneView and uses
 * screenShown to pick the screen in front. Inside the screen element it stacks the status bar,
 * that screen, missed calls, the banner, the centre and the front alert, then adds a caption
 * outside. The live flag adds the alert's picker choices and the data-step attributes that name
 * the step a control sends. Data- attributes repeat the state in words, so scripts and tests can
 * read it without reading the drawing.
 */
#include "sim/views/phone_view.h"

#include "sim/views/assets.h"

#include "sim/language/vocabulary.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/status_bar_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace sim::cli {
namespace {

// Rounds to whole seconds, treats negatives as 0, and names only the nonzero units, adding seconds
// when everything else is zero: 3725 gives "1 h 2 min 5 s", 3600 gives "1 h", and 0.4 gives "0 s".
std::string duration(double seconds) {
  long total = std::lround(std::max(0.0, seconds));
  long hours = total / 3600, minutes = total % 3600 / 60, rest = total % 60;
  std::string text;
  if (hours) text += std::to_string(hours) + " h";
  if (minutes) text += (text.empty() ? "" : " ") + std::to_string(minutes) + " min";
  if (rest || text.empty()) text += (text.empty() ? "" : " ") + std::to_string(rest) + " s";
  return text;
}

// The signal, the battery and the two icon images, drawn small.
constexpr std::string_view kBattery =
    "<svg class=\"battery\" viewBox=\"0 0 26 12\" width=\"24\" height=\"11\" aria-hidden=\"true\">"
    "<rect x=\"0.5\" y=\"0.5\" width=\"22\" height=\"11\" rx=\"2.5\" fill=\"none\" stroke=\"currentColor\"/>"
    "<rect x=\"2\" y=\"2\" width=\"19\" height=\"8\" rx=\"1.5\" fill=\"currentColor\"/>"
    "<rect x=\"23.5\" y=\"4\" width=\"2\" height=\"4\" rx=\"1\" fill=\"currentColor\"/></svg>";

constexpr std::string_view kTimer =
    "<svg viewBox=\"0 0 12 12\" width=\"11\" height=\"11\" aria-hidden=\"true\"><circle cx=\"6\" cy=\"6.5\" r=\"4.8\" "
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.2\"/><path d=\"M6 3.8V6.5l1.8 1.2M4.5 .6h3\" "
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.2\"/></svg>";

// Of the two compared names, one draws the crescent alone and the other adds a red dot; any other
// name draws a boxed question mark. The name goes escaped into title and data-image, so an unknown
// image can still be read.
std::string iconImage(const std::string& image) {
  // A crescent: quiet mode. With a dot: something was held back meanwhile.
  const std::string moon =
      "<path d=\"M10.5 1.5a6.5 6.5 0 1 0 5 10.6A5.2 5.2 0 0 1 10.5 1.5z\" fill=\"currentColor\"/>";
  std::string drawing;
  if (image == "Orvessa")
    drawing = moon;
  else if (image == "Noti")
    drawing = moon + "<circle cx=\"15\" cy=\"4\" r=\"3.2\" fill=\"#ff3b30\" stroke=\"#fff\" stroke-width=\"1\"/>";
  else
    drawing = "<rect x=\"1.5\" y=\"1.5\" width=\"15\" height=\"13\" rx=\"3\" fill=\"none\" stroke=\"currentColor\"/>"
              "<text x=\"9\" y=\"11.5\" font-size=\"9\" text-anchor=\"middle\" fill=\"currentColor\">?</text>";
  return "<span class=\"sb-icon\" title=\"" + escapeHtml(image) + "\" data-image=\"" + escapeHtml(image) +
         "\"><svg viewBox=\"0 0 19 16\" width=\"19\" height=\"16\" aria-hidden=\"true\">" + drawing + "</svg></span>";
}

// A steady colour for an app, from its identifier.
int appHue(std::string_view identifier) {
  // Hashes each byte in turn (xor, then multiply, wrapping at 32 bits) and takes the result mod
  // 360 as the hue. The same identifier therefore gets the same colour on every step and every
  // run.
  uint32_t hash = 2166136261u;
  for (unsigned char c : identifier) hash = (hash ^ c) * 16777619u;
  return static_cast<int>(hash % 360);
}

// Keeps the part after the last dot: "x.y.mail" gives "mail". With no dot, or with a trailing dot
// as in "x.y.", the whole identifier is kept.
std::string appName(const std::string& section) {
  size_t dot = section.rfind('.');
  std::string name = dot == std::string::npos || dot + 1 >= section.size() ? section : section.substr(dot + 1);
  return name.empty() ? section : name;
}

// The tile's letter is the first byte of the readable name. An empty name, a byte of 0x80 or more
// (part of a multi-byte character), or a backslash is drawn as "?", and lower-case ASCII is made
// upper: "x.y.mail" gives "M".
std::string appTile(const std::string& section) {
  std::string letter = readable(appName(section)).substr(0, 1);
  if (letter.empty() || static_cast<unsigned char>(letter[0]) >= 0x80 || letter[0] == '\\') letter = "?";
  if (letter[0] >= 'a' && letter[0] <= 'z') letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
  // Dark enough that the white letter is readable on every hue (yellow is the lightest).
  return "<span class=\"app-tile\" style=\"background:hsl(" + std::to_string(appHue(section)) + ",55%,30%)\">" +
         escapeHtml(letter) + "</span>";
}

// A bulletin, a banner or an item of the centre.
std::string notificationCard(const char* kind, const std::string& section) {
  // kind goes into the class unescaped, and every caller here passes a literal; the section is
  // escaped both in data-section and on the small line, and its last part is the bold name.
  return "<li class=\"" + std::string(kind) + "\" data-section=\"" + escapeHtml(section) + "\">" + appTile(section) +
         "<span class=\"card-text\"><b>" + escapeHtml(appName(section)) + "</b><small>" + escapeHtml(section) +
         "</small></span></li>";
}

// The newest few of a list, oldest first, with how many came before them.
// `items` are the newest of the list; `before` came earlier and are only counted.
std::string cardList(const char* listClass, const char* kind, const std::vector<std::string>& items, size_t before,
                     size_t shown) {
  // data-count holds the full count, earlier ones included. Only the last `shown` items are drawn,
  // and those cut off here are added to `before` in the "earlier" line. With before 3, 7 items and
  // shown 5, from is 2: the line says "5 earlier", items 2..6 follow, and data-count is 10.
  std::string out = "<ul class=\"" + std::string(listClass) + "\" data-count=\"" + std::to_string(before + items.size()) + "\">";
  size_t from = items.size() > shown ? items.size() - shown : 0;
  if (before + from) out += "<li class=\"earlier\">" + std::to_string(before + from) + " earlier</li>";
  for (size_t i = from; i < items.size(); ++i) out += notificationCard(kind, items[i]);
  return out + "</ul>";
}

// The leading space lets attributes chain straight onto an open tag; the value is always escaped.
std::string attribute(std::string_view name, const std::string& value) {
  return " " + std::string(name) + "=\"" + escapeHtml(value) + "\"";
}

// Only the live page's controls name a step to send; the storyboard gets no attribute at all.
std::string stepAttribute(bool live, const std::string& step) { return live ? attribute("data-step", step) : ""; }

// data-icon separates an absent icon (none offered) from a hidden one. Alignment 1 puts a shown
// icon on the left after the carrier, and any other value puts it on the right before the
// percentage. A hidden icon is not drawn, but its image name still goes into data-icon-image.
std::string drawStatusBar(const PhoneView& phone) {
  const std::optional<StatusIcon>& icon = phone.icon;
  const bool shown = icon && icon->visible;
  const bool left = shown && icon->alignment == 1;
  std::string out = "<div class=\"statusbar\"";
  out += attribute("data-icon", !icon ? "absent" : icon->visible ? "shown" : "hidden");
  if (icon) out += attribute("data-icon-image", icon->image);
  if (shown) out += attribute("data-icon-side", left ? "left" : "right");
  out += ">";
  out += "<span class=\"sb-left\"><span class=\"signal\">\u25cf\u25cf\u25cf\u25cb\u25cb</span> <span class=\"carrier\">Carrier</span>";
  if (left) out += " " + iconImage(icon->image);
  out += "</span><span class=\"sb-clock\">" + escapeHtml(phone.clockShown) + "</span><span class=\"sb-right\">";
  if (!phone.modeShown.empty()) out += "<span class=\"sb-mode\">" + escapeHtml(phone.modeShown) + "</span> ";
  if (shown && !left) out += iconImage(icon->image) + " ";
  out += "<span class=\"percent\">100%</span> " + std::string(kBattery) + "</span></div>";
  return out;
}

// Draws only the front alert (the oldest, on top) and counts the rest beneath it. data-buttons
// joins the readable button titles with commas, and the dialog's name falls back to "alert" when
// the title is empty.
std::string drawAlert(const std::vector<AlertOnScreen>& alerts, bool live) {
  if (alerts.empty()) return "";
  const AlertOnScreen& alert = alerts.front();
  std::string buttons;
  for (size_t i = 0; i < alert.buttons.size(); ++i) buttons += (i ? "," : "") + readable(alert.buttons[i]);
  // A screen reader names the dialog by its title; an alert without one still needs a name.
  std::string out = "<div class=\"alert-layer\"><div class=\"alert\" role=\"dialog\"" +
                    attribute("aria-label", alert.title.empty() ? "alert" : alert.title) + attribute("data-title", alert.title) +
                    attribute("data-buttons", buttons) + ">";
  out += "<div class=\"alert-body\"><b class=\"alert-title\">" + escapeHtml(alert.title) + "</b>";
  if (!alert.message.empty()) out += "<p class=\"alert-message\">" + escapeHtml(alert.message) + "</p>";
  // The picker shows the alert's count-down as hours and minutes, and data-seconds keeps it
  // rounded to whole seconds. Only the live page gets the fixed choices, and each choice sends an
  // "alert countdown" step.
  if (alert.countDown) {
    out += "<div class=\"picker\" data-seconds=\"" + std::to_string(std::lround(*alert.countDown)) + "\">";
    out += "<span class=\"picker-value\">" + pickerText(*alert.countDown) + "</span>";
    if (live) {
      out += "<span class=\"picker-choices\">";
      for (const char* choice : {"15m", "30m", "1h", "1h30m", "2h", "4h"})
        out += "<button type=\"button\" class=\"picker-choice\"" + stepAttribute(live, std::string("alert countdown ") + choice) +
               ">" + choice + "</button>";
      out += "</span>";
    }
    out += "</div>";
  }
  out += "</div><div class=\"alert-buttons\">";
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    // A cancelIndex outside 0..size-1 marks no button as cancel, so every button then gets the
    // plain class.
    bool cancel = static_cast<int64_t>(i) == alert.cancelIndex;
    out += "<button type=\"button\" class=\"alert-button" + std::string(cancel ? " cancel" : "") + "\"" +
           attribute("data-index", std::to_string(i)) + stepAttribute(live, "alert press " + std::to_string(i)) + ">" +
           escapeHtml(alert.buttons[i]) + "</button>";
  }
  out += "</div></div>";
  if (alerts.size() > 1) out += "<div class=\"alerts-beneath\">" + std::to_string(alerts.size() - 1) + " more beneath</div>";
  return out + "</div>";
}

constexpr std::string_view kPhoneGlyph =
    "<svg class=\"glyph\" viewBox=\"0 0 16 16\" width=\"16\" height=\"16\" aria-hidden=\"true\"><path d=\"M4.2 1.5l2 2.6"
    "c.4.5.3 1.1-.1 1.5L5 6.6c.8 1.7 2.2 3.1 3.9 3.9l1-1.1c.4-.4 1-.5 1.5-.1l2.6 2c.5.4.6 1.1.1 1.6l-1 1.1c-.7.7-1.8.9-2.7.5"
    "C6.1 13.1 2.9 9.9 1.4 5.6c-.4-.9-.2-2 .5-2.7l1-1c.5-.5 1.2-.4 1.3-.4z\" fill=\"currentColor\"/></svg>";

constexpr std::string_view kSpeaker =
    "<svg viewBox=\"0 0 16 16\" width=\"14\" height=\"14\" aria-hidden=\"true\"><path d=\"M2 6h3l4-3.5v11L5 10H2z\" "
    "fill=\"currentColor\"/><path d=\"M11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.5a6 6 0 0 1 0 9\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\"1.4\" stroke-linecap=\"round\"/></svg>";

// The screen the phone's state puts in front: a ringing call over everything, then the
// notification centre pulled down, then the lock screen, the app in front, the home screen.
std::string screenShown(const PhoneView& phone) {
  // The returned word is also used as the screen element's class suffix and as the data-screen
  // value.
  if (phone.call == PhoneView::Call::Ringing) return "call";
  if (phone.centreOpen) return "centre";
  if (phone.screens.locked) return "locked";
  return phone.frontApp ? "app" : "home";
}

// Held-back items stay out of sight: only how many, so the user knows to look later.
std::string heldBackNote(size_t count) {
  // Nothing at all is drawn when nothing is held back, so no screen carries a "0 held back" note.
  if (!count) return "";
  return "<div class=\"held-back\" data-count=\"" + std::to_string(count) + "\">" + std::to_string(count) +
         " held back by quiet mode</div>";
}

// What goes on across the screens: the count-down, quiet hours' next boundary and playback.
std::string ongoing(const PhoneView& phone) {
  std::string out;
  // Both data-left and the text measure from the device clock to the timer. For a timer already
  // past, the text says "0 s" left while data-left goes negative.
  if (phone.nextTimer) {
    out += "<div class=\"countdown\" data-ends=\"" + escapeHtml(phone.nextTimerShown) + "\" data-left=\"" +
           std::to_string(std::lround(*phone.nextTimer - phone.clock)) + "\">" + std::string(kTimer) +
           " count-down ends <b>" + escapeHtml(phone.nextTimerShown) + "</b><br>" + duration(*phone.nextTimer - phone.clock) +
           " left</div>";
  }
  // The boundary text is escaped both in data-at and in the visible line.
  if (phone.nextBoundary)
    out += "<div class=\"quiet-boundary\"" + attribute("data-at", phone.nextBoundaryText) + ">quiet hours: next boundary <b>" +
           escapeHtml(phone.nextBoundaryText) + "</b></div>";
  if (phone.screens.playing) out += "<div class=\"now-playing\">\u25b6 playing</div>";
  return out;
}

// Ongoing items sit above the bulletins. At most five of the newest bulletins are drawn, the rest
// are counted as earlier, and the number held back follows the list.
std::string drawLockScreen(const PhoneView& phone) {
  std::string out = "<div class=\"lockscreen\"><div class=\"ls-time\">" + escapeHtml(phone.clockShown) + "</div>";
  if (!phone.modeShown.empty()) out += "<div class=\"ls-mode\">" + escapeHtml(phone.modeShown) + "</div>";
  out += "<div class=\"ls-label\">lock screen</div>";
  out += ongoing(phone);
  out += cardList("bulletins", "bulletin", phone.screens.lockScreen, phone.lockScreenEarlier, 5);
  out += heldBackNote(phone.screens.lockScreenHeldBack);
  out += "<div class=\"ls-hint\">slide to unlock</div></div>";
  return out;
}

// The apps the phone has met, as the home screen's icons: those the settings name and those that
// posted, in a steady order.
std::vector<std::string> homeApps(const PhoneView& phone) {
  // Keeps at most 12 icons, each app once, and the first to arrive wins. Up to 32 entries come
  // from each settings list, then each app that posted to a screen, skipping "(no section)". The
  // sort runs after the cap, so arrival order decides which 12 appear and the sort only orders
  // them alphabetically.
  std::vector<std::string> apps;
  auto add = [&](const std::string& app) {
    if (apps.size() < 12 && std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(app);
  };
  if (phone.settings) {
    // The first few of each list: a drawing needs no more, however long the lists are.
    for (const auto* list : {&phone.settings->silencedApps, &phone.settings->answeredApps, &phone.settings->inAppApps})
      for (size_t i = 0; i < list->size() && i < 32; ++i) add(std::string((*list)[i]));
  }
  for (const auto* list : {&phone.screens.lockScreen, &phone.screens.notificationCentre, &phone.screens.banners})
    for (const std::string& app : *list)
      if (app != "(no section)") add(app);
  std::sort(apps.begin(), apps.end());
  return apps;
}

// The dock holds one fixed phone glyph labelled "Home screen", not an app of the grid.
std::string drawHomeScreen(const PhoneView& phone) {
  std::string out = "<div class=\"homescreen\">" + ongoing(phone) + "<ul class=\"app-grid\">";
  for (const std::string& app : homeApps(phone))
    out += "<li class=\"app-icon\"" + attribute("data-app", app) + ">" + appTile(app) + "<span class=\"app-label\">" +
           escapeHtml(appName(app)) + "</span></li>";
  out += "</ul><div class=\"dock\"><span class=\"dock-app\">" + std::string(kPhoneGlyph) + "</span><span class=\"dock-label\">"
         "Home screen</span></div></div>";
  return out;
}

// --app-hue passes the app's hue to the style sheet; the tile and the names are drawn twice, in
// the top bar and in the body.
std::string drawAppScreen(const std::string& app, const PhoneView& phone) {
  return "<div class=\"appscreen\"" + attribute("data-app", app) + " style=\"--app-hue:" + std::to_string(appHue(app)) +
         "\"><div class=\"app-bar\">" + appTile(app) + "<span class=\"card-text\"><b>" + escapeHtml(appName(app)) +
         "</b><small>" + escapeHtml(app) + "</small></span></div>" + ongoing(phone) +
         "<div class=\"app-body\">" + appTile(app) + "<b>" + escapeHtml(appName(app)) + "</b><small>" + escapeHtml(app) +
         "</small><span>in front</span></div></div>";
}

// The caller as the network gave it; a call without one says so.
std::string callerText(const std::optional<std::string>& caller) {
  // An empty caller text is treated the same as no caller.
  return caller && !caller->empty() ? escapeHtml(*caller) : std::string("unknown caller");
}

std::string drawCallScreen(const PhoneView& phone) {
  return "<div class=\"callscreen\"><div class=\"call-label\">incoming call</div><div class=\"call-who\">" +
         callerText(phone.caller) + "</div>"
         "<div class=\"call-buttons\"><span class=\"call-decline\">Decline</span><span class=\"call-accept\">Accept"
         "</span></div></div>";
}

// before stays empty for an addition and after stays empty for a removal.
struct FileChange {
  char kind;  // '+', '-', '~'
  std::string key, before, after;
};

// The same changes, in the same order, as the text report's diff.
std::vector<FileChange> fileChanges(const FileEntries& before, const FileEntries& after) {
  // Additions and changes come first, in key order because the maps are sorted, and removals
  // follow in key order. Before {a:1, b:2} and after {b:3, c:4} give ~b, +c, -a.
  std::vector<FileChange> changes;
  for (const auto& [key, value] : after) {
    auto old = before.find(key);
    if (old == before.end())
      changes.push_back({'+', key, "", value});
    else if (old->second != value)
      changes.push_back({'~', key, old->second, value});
  }
  for (const auto& [key, value] : before)
    if (!after.count(key)) changes.push_back({'-', key, value, ""});
  return changes;
}

}  // namespace

// Prefers the step's own text, trimmed of leading spaces and tabs and of trailing spaces, tabs and
// carriage returns. Only when nothing remains are the words joined with single spaces.
std::string stepText(const Step& step) {
  std::string text = step.text;
  text.erase(0, text.find_first_not_of(" \t"));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) return text;
  for (size_t i = 0; i < step.words.size(); ++i) text += (i ? " " : "") + step.words[i];
  return text;
}

// Always shows both units and drops leftover seconds: 5400 gives "1 h 30 min", and 90 gives "0 h 1
// min".
std::string pickerText(double seconds) {
  const long total = std::lround(std::max(0.0, seconds));
  return std::to_string(total / 3600) + " h " + std::to_string(total % 3600 / 60) + " min";
}

std::string readable(std::string_view raw) { return shown(raw); }

std::string escapeHtml(std::string_view raw) { return shownInMarkup(raw); }

// Works on readable(raw) rather than raw, so only quotes, backslashes and the three markup
// characters are rewritten; bytes above 0x7F pass through as they are.
std::string jsonString(std::string_view raw) {
  std::string out = "\"";
  for (char c : readable(raw)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // Never a "</script>" or "<!--" inside a script element.
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;  // readable() leaves no control character
    }
  }
  return out + "\"";
}

// The outer element's attributes restate the phone in words. data-quiet stays "unknown" until the
// tweak offers a snapshot, and data-front-app is empty when the home screen is in front.
std::string drawPhoneHtml(const StepView& view, bool live) {
  const PhoneView& phone = view.phone;
  const device::PhoneState& screens = phone.screens;
  std::string out = "<div class=\"phone\"";
  out += attribute("data-running", phone.running ? "yes" : "no");
  out += attribute("data-front-app", phone.frontApp.value_or(""));
  out += attribute("data-ringer", screens.ringerMuted ? "muted" : "on");
  out += attribute("data-playback", screens.playing ? "playing" : "stopped");
  out += attribute("data-quiet", !phone.hasSnapshot ? "unknown" : phone.quietMode ? "on" : "off");
  out += attribute("data-centre", phone.centreOpen ? "open" : "closed");
  out += attribute("data-clock", phone.clockShown);
  const std::string screen = screenShown(phone);
  const bool vibrated = view.vibrations > 0;
  // A sound is any event recorded during this step whose name starts with "sound."; like
  // vibrations, it marks only this step, not a lasting state.
  const bool sounded = std::any_of(view.recorded.begin(), view.recorded.end(),
                                   [](const std::string& event) { return event.starts_with("sound."); });
  out += attribute("data-screen", screen);
  out += attribute("data-locked", phone.screens.locked ? "yes" : "no");
  out += attribute("data-call", phone.call == PhoneView::Call::Ringing  ? "ringing"
                                : phone.call == PhoneView::Call::Missed ? "missed"
                                                                        : "none");
  out += attribute("data-vibrated", vibrated ? "yes" : "no");
  out += attribute("data-sound", sounded ? "yes" : "no");
  out += ">";
  // The shake class is set only on a step that vibrated, so the next step without vibrations is
  // drawn still.
  out += "<div class=\"phone-body" + std::string(vibrated ? " shake" : "") + "\">";
  if (sounded) out += "<div class=\"speaker-mark\" title=\"a sound played\">" + std::string(kSpeaker) + "</div>";
  // The button's step flips the switch from where it stands now: a muted switch sends "ringer
  // unmute", an unmuted one sends "ringer mute".
  out += "<button type=\"button\" class=\"ringer-switch" + std::string(screens.ringerMuted ? " muted" : "") + "\"" +
         attribute("title", screens.ringerMuted ? "ringer switch: muted" : "ringer switch: ringing") +
         // Its name says what pressing it does, for a reader that cannot see its colour.
         attribute("aria-label", screens.ringerMuted ? "ringer switch: muted (press to unmute)"
                                                     : "ringer switch: ringing (press to mute)") +
         stepAttribute(live, screens.ringerMuted ? "ringer unmute" : "ringer mute") + "></button>";
  // The screen-<word> class tells the style sheet which screen is in front. A phone whose home
  // screen is not running gets "off" and none of the layers.
  out += "<div class=\"screen" + std::string(phone.running ? " screen-" + screen : " off") + "\">";
  if (!phone.running) {
    // This branch also closes the screen and phone-body elements, which the other branch closes
    // after the alert.
    out += "<div class=\"off-text\">the home screen is not running</div></div></div>";
  } else {
    out += drawStatusBar(phone);
    // A ringing call wins over everything; otherwise the lock screen, the app and the home screen
    // follow the order screenShown uses. The open centre is drawn as an overlay further down, not
    // as a screen here.
    if (screen == "call")
      out += drawCallScreen(phone);
    else if (phone.screens.locked)
      out += drawLockScreen(phone);
    else if (phone.frontApp)
      out += drawAppScreen(*phone.frontApp, phone);
    else
      out += drawHomeScreen(phone);
    // Missed calls overlay any screen except a ringing call, newest first; missedEarlier counts
    // those beyond the kept tail.
    if (!phone.missedCalls.empty() && screen != "call") {
      // The newest on top, as the lock screen lists what came while it was closed.
      out += "<div class=\"missed-calls\" role=\"status\">";
      for (auto missed = phone.missedCalls.rbegin(); missed != phone.missedCalls.rend(); ++missed)
        out += "<div class=\"missed-call\">" + std::string(kPhoneGlyph) +
               "<span class=\"card-text\"><b>Missed call</b><span class=\"missed-who\">" + callerText(*missed) +
               "</span><small>kept away by quiet mode</small></span></div>";
      if (phone.missedEarlier)
        out += "<div class=\"missed-earlier\">" + std::to_string(phone.missedEarlier) + " more missed calls</div>";
      out += "</div>";
    }
    // The banner is drawn on any screen, a ringing call included, for as long as bannerUp is set.
    if (phone.bannerUp) out += "<ul class=\"banner-slot\">" + notificationCard("banner", *phone.bannerUp) + "</ul>";
    // The centre overlays the drawn screen except during a ringing call. "No notifications"
    // appears only when no item is kept and none is counted as earlier.
    if (phone.centreOpen && screen != "call") {
      out += "<div class=\"centre\" role=\"region\" aria-label=\"Notification Centre\"><div class=\"centre-grabber\"></div>"
             "<div class=\"centre-title\">Notification Centre</div>";
      out += cardList("centre-list", "centre-item", screens.notificationCentre, phone.centreEarlier, 6);
      if (screens.notificationCentre.empty() && phone.centreEarlier == 0)
        out += "<div class=\"centre-empty\">No notifications</div>";
      out += heldBackNote(screens.centreHeldBack);
      out += "</div>";
    }
    // The alert comes last, so it is drawn over every other layer, including a ringing call.
    out += drawAlert(phone.alerts, live);
    out += "</div></div>";
  }
  // The caption sits outside the screen, so it is drawn even while the home screen is off; the
  // quiet-mode part appears only while it runs.
  out += "<div class=\"caption\">";
  out += "<span>ringer " + std::string(screens.ringerMuted ? "<b>muted</b>" : "on") + "</span>";
  out += "<span>playback " + std::string(screens.playing ? "<b>playing</b>" : "stopped") + "</span>";
  if (phone.running)
    out += "<span>quiet mode " + std::string(!phone.hasSnapshot ? "?" : phone.quietMode ? "<b>on</b>" : "off") + "</span>";
  // An absent icon adds nothing here; only an icon that is there but not visible is noted.
  if (phone.icon && !phone.icon->visible) out += "<span>icon hidden</span>";
  out += "</div></div>";
  return out;
}

// Shows the step line, then any error. The file diff, posts, vibrations, record and changed
// snapshot appear only when view is non-null. Check lines follow whenever checks were passed in.
std::string drawStepDetails(const Step& step, const StepView* view, const std::vector<CheckLine>& checks,
                            std::string_view error) {
  std::ostringstream out;
  out << "<div class=\"details\">";
  out << "<div class=\"step-line\"><span class=\"where\">" << escapeHtml(step.where()) << "</span> <code class=\"step\">"
      << escapeHtml(stepText(step)) << "</code></div>";
  if (!error.empty()) out << "<div class=\"step-error\">error: " << escapeHtml(error) << "</div>";
  if (view) {
    if (!view->answer.empty()) out << "<div class=\"answer\">" << escapeHtml(view->answer) << "</div>";
    std::vector<FileChange> changes = fileChanges(view->fileBefore, view->phone.file);
    if (!changes.empty()) {
      out << "<div class=\"label\">settings file</div><ul class=\"file-changes\">";
      for (const FileChange& change : changes) {
        const char* kind = change.kind == '+' ? "added" : change.kind == '-' ? "removed" : "changed";
        out << "<li class=\"" << kind << "\"" << attribute("data-key", change.key) << ">" << change.kind << " <b>"
            << escapeHtml(change.key) << "</b>";
        // An addition shows its new value and a change shows old → new; a removal shows the key
        // alone.
        if (change.kind == '+') out << " = " << escapeHtml(change.after);
        if (change.kind == '~') out << " = " << escapeHtml(change.before) << " \u2192 " << escapeHtml(change.after);
        out << "</li>";
      }
      out << "</ul>";
    }
    if (!view->posted.empty()) {
      out << "<div class=\"posted\">posted ";
      for (size_t i = 0; i < view->posted.size(); ++i)
        out << (i ? ", " : "") << escapeHtml(view->posted[i].first) << " \u00d7" << view->posted[i].second;
      out << "</div>";
    }
    if (view->vibrations) out << "<div class=\"vibrated\">vibrated \u00d7" << view->vibrations << "</div>";
    if (!view->recorded.empty()) {
      // The record starts open when it holds at most 8 events and collapsed when it holds more.
      out << "<details class=\"record\"" << (view->recorded.size() <= 8 ? " open" : "") << "><summary>the phone recorded "
          << view->recorded.size() << "</summary><ol>";
      for (const std::string& event : view->recorded) out << "<li>" << escapeHtml(event) << "</li>";
      out << "</ol></details>";
    }
    if (view->snapshotChanged) out << "<div class=\"snapshot\">" << escapeHtml(view->phone.snapshot) << "</div>";
  }
  if (!checks.empty()) {
    out << "<ul class=\"checks\">";
    for (const CheckLine& check : checks) {
      // For the class, an error wins over a failure, and both draw a cross. A check with an anchor
      // gets it as its id, so it can be the target of a link.
      const char* kind = check.error ? "check error" : check.failed ? "check failed" : "check passed";
      out << "<li class=\"" << kind << "\"" << (check.anchor.empty() ? "" : attribute("id", check.anchor)) << ">"
          << (check.failed || check.error ? "\u2717 " : "\u2713 ") << "<span class=\"check-text\">" << escapeHtml(check.text)
          << "</span>";
      if (check.failed)
        out << "<div class=\"expected\">expected: " << escapeHtml(check.expected) << "</div><div class=\"actual\">actual: "
            << escapeHtml(check.actual) << "</div>";
      if (check.error) out << "<div class=\"actual\">error: " << escapeHtml(check.message) << "</div>";
      out << " <span class=\"where\">" << escapeHtml(check.where) << "</span></li>";
    }
    out << "</ul>";
  }
  out << "</div>";
  return out.str();
}

// The storyboard's and live page's phones share these styles from the embedded asset.
std::string_view phoneStyles() { return assets::kPhoneCss; }

}  // namespace sim::cli
