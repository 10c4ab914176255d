#include "sim/language/vocabulary.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "settings/change_signal.h"
#include "settings/settings_file.h"

namespace sim::cli {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace settings = orvessa::settings;

}  // namespace

size_t editDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: a swap of two neighbours ("chnage") costs one edit.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty() || word.size() > 200) return std::nullopt;
  const std::string folded = lower(word);
  std::optional<std::string> best;
  size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const size_t distance = editDistance(folded, lower(candidate));
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // Near enough: one edit in a short word, two in a longer one, a third of a long one.
  const size_t allowed = std::max<size_t>(word.size() <= 4 ? 1 : 2, word.size() / 3);
  if (!best || bestDistance > allowed) return std::nullopt;
  return best;
}

std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates) {
  std::optional<std::string> guess = nearest(word, candidates);
  return guess ? " (did you mean '" + shown(*guess) + "'?)" : std::string();
}

const std::vector<KnownKey>& knownKeys() {
  namespace key = settings::key;
  static const std::vector<KnownKey> keys = {
      {key::isOrvessaActive, "bool", "quiet mode is on"},
      {key::hideLS, "bool", "silenced apps' bulletins are held back from the lock screen"},
      {key::inNoti, "bool", "silenced apps' banners are held back"},
      {key::noNotiNC, "bool", "silenced apps' bulletins are kept out of the notification centre"},
      {key::hideNC, "bool", "the lock screen suppresses the notification centre while quiet"},
      {key::playSound, "bool", "a bulletin held back from the lock screen still plays its sound"},
      {key::playSound2, "bool", "a banner held back still plays its sound"},
      {key::noIcon, "bool", "the status-bar icon shows while quiet mode is on"},
      {key::iconNoti, "bool", "with noIcon: held-back bulletins are marked (listItem:) and the icon reads Noti"},
      {key::positionType, "int", "the icon's place, read at launch: 0 right, 1 left, any other value no icon"},
      {key::vibrateEnabled, "bool", "the toggle and the switch vibrate when they change quiet mode"},
      {key::checkApp, "bool", "an app not yet answered that comes to the front is asked whether to silence it"},
      {key::inCall, "bool", "quiet mode keeps calls away (the front-app pass arms inCallDetectEnabled)"},
      {key::inCallDetectEnabled, "bool", "calls are kept away now while quiet (written by the tweak)"},
      {key::enableInApp, "bool", "in-app mode: quiet while an app marked inAppVesk: is in front"},
      {key::isOrvessaInAppActive, "bool", "an inAppVesk: app is in front now (written by the tweak)"},
      {key::inNotiInApp, "bool", "in in-app mode, bulletin banners are held back"},
      {key::inCallInApp, "bool", "in in-app mode, calls are kept away"},
      {key::ringerMuted, "bool", "the ringer switch turns quiet mode on (muted) and off"},
      {key::videoDetect, "bool", "media playback is followed (isVideoDetectEnabled)"},
      {key::isVideoDetectEnabled, "bool", "media is playing: bulletin banners and calls are held back (written by the tweak)"},
  };
  return keys;
}

const std::vector<KnownKey>& keyFamilies() {
  static const std::vector<KnownKey> families = {
      {settings::kSilencedPrefix, "bool", "APP: true silences the app; false: answered no, not asked again"},
      {settings::kInAppPrefix, "bool", "APP: true: the app in front turns in-app mode on"},
      {settings::kMarkerPrefix, "bool", "SECTION: a held-back bulletin's mark (written by the tweak)"},
  };
  return families;
}

bool isKnownKey(std::string_view key) {
  for (const KnownKey& known : knownKeys())
    if (known.key == key) return true;
  for (const KnownKey& family : keyFamilies())
    if (key.size() > family.key.size() && key.starts_with(family.key)) return true;
  return false;
}

std::optional<std::string> unknownKeyProblem(std::string_view key) {
  if (isKnownKey(key)) return std::nullopt;
  std::vector<std::string> names;
  for (const KnownKey& known : knownKeys()) names.emplace_back(known.key);
  std::string hint = didYouMean(key, names);
  // A misspelt family keeps its identifier: "silenced:com.a" is "Silenced:com.a".
  if (hint.empty())
    if (size_t colon = key.find(':'); colon != std::string_view::npos) {
      std::vector<std::string> prefixes;
      for (const KnownKey& family : keyFamilies()) prefixes.emplace_back(family.key);
      if (auto prefix = nearest(key.substr(0, colon + 1), prefixes))
        hint = " (did you mean '" + *prefix + shown(key.substr(colon + 1)) + "'?)";
    }
  return "unknown settings key '" + shown(key) + "'" + hint;
}

std::string keyReference(size_t indent) {
  std::string out;
  auto line = [&](std::string head, std::string_view type, std::string_view meaning) {
    head += " (" + std::string(type) + ")";
    out += std::string(indent, ' ') + head;
    out += head.size() < 30 ? std::string(30 - head.size(), ' ') : std::string("  ");
    out += std::string(meaning) + "\n";
  };
  for (const KnownKey& known : knownKeys()) line(std::string(known.key), known.type, known.meaning);
  for (const KnownKey& family : keyFamilies())
    line(std::string(family.key) + (family.key == settings::kMarkerPrefix ? "SECTION" : "APP"), family.type, family.meaning);
  return out;
}

std::optional<std::string> unknownNotificationProblem(std::string_view name) {
  const std::vector<std::string> aliases = {"change", "translator", "respring"};
  if (std::find(aliases.begin(), aliases.end(), name) != aliases.end()) return std::nullopt;
  if (name == settings::kChangeNotification || name == settings::kTranslatorNotification ||
      name == settings::kRespringNotification)
    return std::nullopt;
  if (name.find('.') != std::string_view::npos) return std::nullopt;
  return "unknown notification '" + shown(name) + "'" + didYouMean(name, aliases) +
         "; names of your own are reverse-domain names with a dot, com.example.name";
}

std::optional<std::string> unknownEventProblem(std::string_view event) {
  const std::string_view head = event.substr(0, event.find(' '));
  static const std::vector<std::string> heads = {
      "springboard.launched", "springboard.front", "springboard.relaunch", "lockscreen.listed", "lockscreen.held-back",
      "lockscreen.centre-suppressed", "lockscreen.centre-allowed", "sound.bulletin", "sound.banner", "banner.presented",
      "banner.held-back", "centre.listed", "centre.held-back", "bulletin-banner.shown", "bulletin-banner.held-back",
      "call.center-created", "call.for-ref", "call.instance-for-ref", "call.object-created", "call.center-refused",
      "call.ref-refused", "call.object-refused", "incall.refused", "incall.willAppearInRemote", "ringer.muted",
      "ringer.unmuted", "playback.started", "playback.stopped", "toggle.handled", "toggle.unhandled", "toggle.aborted",
      "toggle.unheard", "alert.shown", "alert.answered", "prefs.set", "prefs.synchronize", "posted", "file.written",
      "SBBulletinRootViewController.loadView", "PHInCallRootViewController.init", "PHInCallRootViewController.loadView",
      "PHInCallRootViewController.viewWillAppear", "PHInCallRootViewController.viewDidAppear"};
  if (std::find(heads.begin(), heads.end(), head) != heads.end()) {
    if (head.starts_with("prefs.")) {
      const std::string_view rest = event.substr(std::min(event.size(), head.size() + 1));
      if (!rest.starts_with("any-host") && !rest.starts_with("current-host"))
        return "'" + shown(head) + "' is followed by any-host or current-host";
    }
    return std::nullopt;
  }
  // A view controller's own methods, by class.
  for (std::string_view method : {".init", ".loadView", ".viewWillAppear", ".viewDidAppear"})
    if (head.ends_with(method) && head.size() > method.size() && std::isupper(static_cast<unsigned char>(head[0])) &&
        head.find(' ') == std::string_view::npos)
      return std::nullopt;
  return "the phone records no event '" + shown(head) + "'" + didYouMean(head, heads) +
         " (the events are listed in sim/device/home_screen.h)";
}

}  // namespace sim::cli
