#include "sim/programs/outside_steps.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "sim/language/names.h"
#include "sim/language/outside_text.h"
#include "sim/platform/process/notifications.h"
#include "sim/programs/saved_steps.h"

namespace sim::cli {
namespace {

bool readsAsNumber(std::string_view text) {
  long long number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// A value as the file's report describes it, as the word `settings set` stores the same value
// from; nothing when that step stores another kind (it reads true, false and integers as such).
std::optional<std::string> valueWord(const std::string& described) {
  if (described == "true" || described == "false" || readsAsNumber(described)) return described;
  if (described.size() < 2 || described.front() != '"' || described.back() != '"') return std::nullopt;
  std::string raw;
  for (size_t i = 1; i + 1 < described.size(); ++i) {
    if (described[i] == '\\' && i + 2 < described.size()) ++i;  // describe() escapes " and \ so
    raw += described[i];
  }
  if (raw == "true" || raw == "false" || readsAsNumber(raw)) return std::nullopt;
  return scenarioWord(raw);
}

std::string lineOf(const std::vector<std::string>& words, const std::string& instead) {
  return scenarioLine(words).value_or(instead);
}

}  // namespace

std::string scenarioWord(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", c);
      out += text;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<std::string> outsideChangeSteps(const FileEntries& before, const FileEntries& written,
                                            const std::vector<std::pair<std::string, uint64_t>>& posted) {
  std::vector<std::string> steps;
  for (const auto& [key, value] : written) {
    auto old = before.find(key);
    if (old != before.end() && old->second == value) continue;
    const std::string comment = "# another process set " + shown(key) + " to " + shown(value) + ", which no step writes";
    std::optional<std::string> word = valueWord(value);
    steps.push_back(word ? lineOf({"settings", "set", scenarioWord(key), *word}, comment) : comment);
  }
  for (const auto& [key, value] : before)
    if (!written.count(key))
      steps.push_back(lineOf({"settings", "remove", scenarioWord(key)}, "# another process removed " + shown(key)));
  for (const auto& [name, count] : posted) {
    for (uint64_t i = 0; i < count; ++i) {
      if (name == "respring")
        steps.push_back("respring");
      else if (name == "change")
        steps.push_back("pane post");
      else
        steps.push_back(lineOf({"pane", "post", scenarioWord(name)}, "# another process posted " + shown(name)));
    }
  }
  return steps;
}

OutsideChanges::OutsideChanges(Session& session) : session_(session) { session_.addObserver(this); }

OutsideChanges::~OutsideChanges() { session_.removeObserver(this); }

std::vector<std::pair<std::string, uint64_t>> OutsideChanges::postsNow() {
  std::vector<std::pair<std::string, uint64_t>> counts;
  for (const char* name : {"change", "translator", "respring"}) counts.emplace_back(name, postCount(notificationName(name)));
  return counts;
}

bool OutsideChanges::serve(const Step& asStep) {
  // Read before the home screen answers: the other process wrote it, then posted.
  written_ = readEntries(kSettingsSystemPath);
  serving_ = &asStep;
  const bool ran = session_.serveIdle(asStep);
  serving_ = nullptr;
  return ran;
}

std::vector<std::string> OutsideChanges::take() { return std::exchange(steps_, {}); }

void OutsideChanges::stepDone(const StepOutcome& outcome) {
  std::vector<std::pair<std::string, uint64_t>> now = postsNow();
  if (serving_ && &outcome.step == serving_ && outcome.view) {
    const StepView& view = *outcome.view;
    // Posted since the last step, less what the home screen posted itself (its record has those);
    // the post that woke the loop came before the serving began, so counting is the only way.
    std::vector<std::pair<std::string, uint64_t>> theirs;
    for (size_t i = 0; i < now.size(); ++i) {
      const std::string& name = now[i].first;
      const auto own = static_cast<uint64_t>(std::count(view.recorded.begin(), view.recorded.end(), "posted " + name));
      const uint64_t all = now[i].second - postsSeen_[i].second;
      if (all > own) theirs.emplace_back(name, all - own);
    }
    // Unless the home screen wrote the file in answer, the file now is what the other process left
    // (read after it, so a write that came just after the read above is not missed).
    const bool homeWrote = std::count(view.recorded.begin(), view.recorded.end(), "file.written settings") > 0;
    std::vector<std::string> made = outsideChangeSteps(view.fileBefore, homeWrote ? written_ : view.phone.file, theirs);
    steps_.insert(steps_.end(), made.begin(), made.end());
  }
  postsSeen_ = std::move(now);
}

}  // namespace sim::cli
