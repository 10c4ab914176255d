#include "sim/programs/live_steps.h"

#include <sstream>

#include "host/plist.h"
#include "sim/language/names.h"
#include "sim/language/vocabulary.h"
#include "sim/programs/saved_steps.h"

namespace sim::cli {
namespace {

constexpr const char* kOutside = "(another process)";

// The settings file as a `settings` step that writes it again, or nothing when a value is of a
// kind that step cannot write (a date, data, an array, a dictionary, a string holding a quote or a
// backslash) or a key the step would refuse. A value the step would type otherwise is written
// with its type: -string:ture for a flag holding text, -bool:true for positionType holding a flag.
std::optional<std::string> settingsStep() {
  std::optional<host::plist::Dictionary> dict = host::plist::readDictionary(kSettingsSystemPath);
  if (!dict) return std::nullopt;
  std::vector<std::string> words = {"settings"};
  bool writable = true;
  dict->forEach([&](std::string_view key, host::plist::ValueRef value) {
    using Type = SettingValue::Type;
    std::string text = value.describe();
    std::optional<Type> type;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      text = text.substr(1, text.size() - 2);
      if (text.find('\\') == std::string::npos) type = Type::String;
    } else if (text == "true" || text == "false") {
      type = Type::Bool;
    } else if (ValueOrProblem number = settingValue({}, Type::Integer, text); number.value) {
      type = Type::Integer;
    } else if (ValueOrProblem real = settingValue({}, Type::Real, text); real.value) {
      type = Type::Real;
    }
    if (!type || key.find('=') != std::string_view::npos || key.empty() || unknownKeyProblem(key)) writable = false;
    const ValueOrProblem plain = scenarioSettingValue(key, text);
    if (type && (!plain.value || plain.value->type != *type || scenarioTypedValue(text))) {
      static const char* const kTyped[] = {"-bool:", "-int:", "-float:", "-string:"};
      text = kTyped[static_cast<int>(*type)] + text;
    }
    words.push_back(scenarioWord(key) + "=" + scenarioWord(text));
  });
  if (!writable) return std::nullopt;
  return scenarioLine(words);
}

}  // namespace

std::string replyJson(std::string_view result, const std::string& line, const std::string& message,
                      const std::string& expected, const std::string& actual) {
  std::string json = "{\"result\":" + jsonString(result) + ",\"line\":" + jsonString(line);
  if (!message.empty()) json += ",\"message\":" + jsonString(message);
  if (result == "failed") json += ",\"expected\":" + jsonString(expected) + ",\"actual\":" + jsonString(actual);
  return json + "}";
}

LiveSteps::LiveSteps(Session& session, const FilesFolder* files) : session_(session), outside_(session) {
  session_.addObserver(this);
  trace_.beginScenario("live");
  session_.addObserver(&trace_);
  // Every step here arrives over the network, from the page: it reads files only where the owner
  // said, unlike the steps of a scenario file the owner runs.
  session_.limitSettingsSources(files);
}

LiveSteps::~LiveSteps() {
  session_.removeObserver(&trace_);
  session_.removeObserver(this);
}

void LiveSteps::begin() {
  scenario_.push_back("# orvessa-sim serve: the steps taken in the browser");
  if (host::plist::fileExists(kSettingsSystemPath)) {
    if (std::optional<std::string> line = settingsStep())
      scenario_.push_back(*line);
    else
      scenario_.push_back("# the settings file held values a 'settings' step cannot write: put it in place with 'settings from FILE'");
  }
  runLine("start");
}

void LiveSteps::stepDone(const StepOutcome& outcome) {
  // What arrived from another process between steps shows as a step of its own.
  if (isOutside(outcome.step)) {
    lastStep_ = outcome.step;
    lastError_.clear();
    lastChecks_.clear();
    if (outcome.view) lastView_ = *outcome.view;
    // Saved as the steps that make the same change, so that the scenario replays it.
    std::vector<std::string> made = outside_.take();
    if (made.empty()) made.push_back("# another process changed the phone");
    for (const std::string& line : made) {
      steps_.push_back({line, "outside"});
      scenario_.push_back(line);
    }
    return;
  }
  if (outcome.kind == StepOutcome::Kind::Expectation) {
    CheckLine check;
    check.where = outcome.step.where();
    check.text = stepText(outcome.step);
    check.failed = outcome.failed;
    check.error = outcome.error;
    check.expected = outcome.expected;
    check.actual = outcome.actual;
    check.message = outcome.message;
    lastChecks_.push_back(std::move(check));
  } else if (outcome.view || outcome.error) {
    lastStep_ = outcome.step;
    lastChecks_.clear();
    lastError_ = outcome.error ? outcome.message : std::string();
    if (outcome.view) lastView_ = *outcome.view;
  }
  currentMessage_ = outcome.message;
  currentExpected_ = outcome.expected;
  currentActual_ = outcome.actual;
}

StepReply LiveSteps::runLine(const std::string& line) {
  if (line.find_first_of("\r\n") != std::string::npos)
    return {200, replyJson("refused", line, "one step a request: the line holds a line break")};
  // The parser resolves the line; the session runs what it resolved.
  Script script = parseScript(line, "live");
  if (!script.ok()) return {200, replyJson("refused", line, script.errors.front().message)};
  if (script.steps.empty()) return {200, replyJson("refused", line, "the line holds no step")};
  Step step = std::move(script.steps.front());
  step.line = ++nextLine_;
  currentMessage_.clear();
  currentExpected_.clear();
  currentActual_.clear();
  const StepResult result = session_.run(step);
  const std::string name = result == StepResult::Passed ? "passed" : result == StepResult::Failed ? "failed" : "error";
  steps_.push_back({line, name});
  // A step that could not run is not worth saving: the scenario would stop at it. A failed
  // expectation is kept as the shell's save keeps it, so that the save replays green.
  if (result == StepResult::Failed) scenario_.push_back(failedExpectationLine(currentActual_, line));
  else if (result == StepResult::Passed) scenario_.push_back(line);
  if (result == StepResult::Error) return {200, replyJson("refused", line, currentMessage_)};
  return {200, replyJson(name, line, currentMessage_, currentExpected_, currentActual_)};
}

void LiveSteps::serveOutside() {
  Step step;
  step.file = "live";
  step.words = {kOutside};
  step.text = kOutside;
  outside_.serve(step);
}

std::string LiveSteps::scenarioText() const {
  std::string text;
  for (const std::string& line : scenario_) text += line + "\n";
  return text;
}

std::string LiveSteps::stateJson() {
  StepView shown = lastView_.value_or(StepView{});
  shown.phone = session_.phoneNow();
  std::ostringstream json;
  json << "{\"phone\":" << jsonString(drawPhoneHtml(shown, /*live=*/true));
  json << ",\"details\":"
       << jsonString(lastStep_.words.empty() ? std::string()
                                             : drawStepDetails(lastStep_, lastView_ ? &*lastView_ : nullptr, lastChecks_,
                                                               lastError_));
  json << ",\"steps\":[";
  for (size_t i = 0; i < steps_.size(); ++i)
    json << (i ? "," : "") << "{\"line\":" << jsonString(steps_[i].line) << ",\"result\":" << jsonString(steps_[i].result)
         << "}";
  json << "],\"file\":{";
  bool first = true;
  for (const auto& [key, value] : shown.phone.file) {
    json << (first ? "" : ",") << jsonString(key) << ":" << jsonString(value);
    first = false;
  }
  json << "},\"fileExists\":" << (shown.phone.fileExists ? "true" : "false");
  json << ",\"running\":" << (shown.phone.running ? "true" : "false");
  json << ",\"alert\":" << (shown.phone.alerts.empty() ? "false" : "true");
  json << ",\"device\":" << jsonString(session_.deviceRoot().string());
  json << "}";
  return json.str();
}

}  // namespace sim::cli
