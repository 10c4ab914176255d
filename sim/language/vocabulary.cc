/*
 * Checks words given to the tools against what the simulator knows, and suggests a near spelling
 * when a word fails. editDistance, taken on case-folded text, feeds nearest. didYouMean wraps
 * nearest's pick into a hint that the notification and event checks append to their messages.
 * Those checks return nothing for an accepted word and a message otherwise. The recorded event
 * heads live in one static list that the event check and completion both read. isSystemVersion
 * stands apart, matching dotted runs of digits.
 */
#include "sim/language/vocabulary.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#include "settings/change_signal.h"
#include "settings/settings_file.h"

namespace sim::cli {
namespace {

// Each char goes through unsigned char so that bytes above 127 never reach std::tolower as
// negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace settings = orvessa::settings;

}  // namespace

// d[i][j] holds the cost of turning the first i characters of a into the first j of b. For "ab" to
// "ba", plain edits give 2, but the swap case gives d[0][0] + 1 = 1.
size_t editDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: a swap of two neighbours ("chnage") costs one edit.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Turning a prefix into the empty string costs one deletion per character, and the reverse costs
  // one insertion per character.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours that appear in the opposite order count as one edit, taken from the cell
      // two back on both sides.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates) {
  // An empty word never matches anything. A word over 200 characters is refused, which bounds the
  // word's side of the quadratic table.
  if (word.empty() || word.size() > 200) return std::nullopt;
  const std::string folded = lower(word);
  std::optional<std::string> best;
  size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const size_t distance = editDistance(folded, lower(candidate));
    // The comparison is strict, so on a tie the earlier candidate is kept and candidate order
    // decides.
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // Near enough: one edit in a short word, two in a longer one, a third of a long one.
  const size_t allowed = std::max<size_t>(word.size() <= 4 ? 1 : 2, word.size() / 3);
  // For "chnage" (6 letters), allowed is max(2, 6/3) = 2, and its distance 1 to "change" passes.
  // For a 12-letter word, allowed is max(2, 4) = 4.
  if (!best || bestDistance > allowed) return std::nullopt;
  return best;
}

std::string didYouMean(std::string_view word, const std::vector<std::string>& candidates) {
  std::optional<std::string> guess = nearest(word, candidates);
  return guess ? " (did you mean '" + shown(*guess) + "'?)" : std::string();
}

std::optional<std::string> unknownNotificationProblem(std::string_view name) {
  // Names are accepted in this order: an exact alias (case counts), a system name, then any name
  // holding a dot. Suggestions are drawn from the aliases only.
  const std::vector<std::string> aliases = {"change", "translator", "respring"};
  if (std::find(aliases.begin(), aliases.end(), name) != aliases.end()) return std::nullopt;
  if (name == settings::kChangeNotification || name == settings::kTranslatorNotification ||
      name == settings::kRespringNotification)
    return std::nullopt;
  if (name.find('.') != std::string_view::npos) return std::nullopt;
  return "unknown notification '" + shown(name) + "'" + didYouMean(name, aliases) +
         "; names of your own are reverse-domain names with a dot, com.example.name";
}

const std::vector<std::string>& recordedEventNames() {
  static const std::vector<std::string> heads = {
      "springboard.launched", "springboard.front", "springboard.relaunch", "springboard.time-changed",
      "lockscreen.listed", "lockscreen.held-back",
      "lockscreen.centre-suppressed", "lockscreen.centre-allowed", "sound.bulletin", "sound.banner", "banner.presented",
      "banner.held-back", "centre.listed", "centre.held-back", "bulletin-banner.shown", "bulletin-banner.held-back",
      "call.center-created", "call.for-ref", "call.instance-for-ref", "call.object-created", "call.center-refused",
      "call.ref-refused", "call.object-refused", "incall.refused", "incall.willAppearInRemote", "ringer.muted",
      "ringer.unmuted", "playback.started", "playback.stopped", "toggle.handled", "toggle.unhandled", "toggle.aborted",
      "toggle.unheard", "alert.shown", "alert.answered", "device.locked", "device.unlocked", "prefs.set",
      "prefs.synchronize", "posted", "file.written",
      "SBBulletinRootViewController.loadView", "PHInCallRootViewController.init", "PHInCallRootViewController.loadView",
      "PHInCallRootViewController.viewWillAppear", "PHInCallRootViewController.viewDidAppear"};
  return heads;
}

std::optional<std::string> unknownEventProblem(std::string_view event) {
  // The head is the text up to the first space, or the whole event when it has no space.
  const std::string_view head = event.substr(0, event.find(' '));
  const std::vector<std::string>& heads = recordedEventNames();
  if (std::find(heads.begin(), heads.end(), head) != heads.end()) {
    if (head.starts_with("prefs.")) {
      // The std::min keeps the substr start in range when the event is just the head. rest is then
      // empty and fails the host check.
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
  // A near match gets a short hint. With none, the message lists every known head instead.
  if (std::string hint = didYouMean(head, heads); !hint.empty()) return "the phone records no event '" + shown(head) + "'" + hint;
  std::string listed;
  for (const std::string& known : heads) listed += (listed.empty() ? "" : ", ") + known;
  return "the phone records no event '" + shown(head) + "' (it records " + listed +
         ", and CLASS.init, .loadView, .viewWillAppear, .viewDidAppear of a view controller)";
}

}  // namespace sim::cli

namespace sim::cli {

bool isSystemVersion(std::string_view text) {
  // Between one and four runs of 1–4 digits each, joined by dots. "10" matches, while "8." and
  // "8.4.1.2.3" do not, since regex_match must cover the whole text.
  static const std::regex version(R"([0-9]{1,4}(\.[0-9]{1,4}){0,3})");
  return std::regex_match(text.begin(), text.end(), version);
}

}  // namespace sim::cli
