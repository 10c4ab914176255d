// The trace of a run opens in the trace viewers: every event carries the fields its phase needs,
// each process has a named track, and a post is joined by an arrow to the delivery it woke, also
// when another process made it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "sim/language/script.h"
#include "sim/session/session.h"
#include "sim/views/trace.h"

namespace {

using nlohmann::json;

// Runs each text as a scenario file of its own on a fresh device, all into one trace.
json traceOf(const std::vector<std::pair<std::string, std::string>>& files, size_t mostEvents = sim::cli::Trace::kMostEvents) {
  sim::cli::Trace trace(mostEvents);
  for (const auto& [name, text] : files) {
    const sim::cli::Script script = sim::cli::parseScript(text, name);
    EXPECT_TRUE(script.ok()) << name;
    sim::cli::Session session(sim::cli::SessionOptions{});
    trace.beginScenario(name);
    session.addObserver(&trace);
    EXPECT_NE(session.runScript(script), sim::cli::StepResult::Error) << name;
  }
  return json::parse(trace.json());
}

// What the format requires of each phase, as the viewers read it. Empty when all holds.
std::vector<std::string> shapeProblems(const json& trace) {
  std::vector<std::string> problems;
  if (!trace.is_object() || !trace.contains("traceEvents") || !trace["traceEvents"].is_array()) return {"no traceEvents array"};
  if (trace.value("displayTimeUnit", "") != "ms") problems.push_back("displayTimeUnit is not ms");
  std::map<uint64_t, std::string> flowStarts;  // id: category
  for (const json& event : trace["traceEvents"]) {
    const std::string shown = event.dump();
    for (const char* field : {"name", "ph", "pid", "tid", "ts"})
      if (!event.contains(field)) problems.push_back(shown + " lacks " + field);
    if (!event.value("name", json()).is_string() || !event.value("ph", json()).is_string() ||
        !event.value("ts", json()).is_number() || !event.value("pid", json()).is_number_integer() ||
        !event.value("tid", json()).is_number_integer()) {
      problems.push_back(shown + ": a field of the wrong type");
      continue;
    }
    const std::string ph = event["ph"];
    if (ph == "X" && !(event.contains("dur") && event["dur"].is_number() && event["dur"].get<double>() > 0))
      problems.push_back(shown + ": a complete slice without a positive dur");
    if (ph == "M" && !(event.contains("args") && event["args"].is_object())) problems.push_back(shown + ": metadata without args");
    if (ph == "s" || ph == "f") {
      if (!event.contains("id") || !event.contains("cat")) {
        problems.push_back(shown + ": a flow without id or cat");
        continue;
      }
      const uint64_t id = event["id"];
      if (ph == "s") flowStarts[id] = event["cat"];
      else if (!flowStarts.contains(id)) problems.push_back(shown + ": a flow end with no start before it");
      else if (flowStarts[id] != event["cat"]) problems.push_back(shown + ": a flow end of another category than its start");
      if (ph == "f" && event.value("bp", "") != "e") problems.push_back(shown + ": a flow end not bound to its enclosing slice");
    }
    if (ph != "X" && ph != "M" && ph != "s" && ph != "f" && ph != "i") problems.push_back(shown + ": an unexpected phase");
  }
  return problems;
}

// Track names by pid.
std::map<int, std::string> tracks(const json& trace) {
  std::map<int, std::string> names;
  for (const json& event : trace["traceEvents"])
    if (event["ph"] == "M" && event["name"] == "process_name") names[event["pid"]] = event["args"]["name"];
  return names;
}

std::optional<int> trackNamed(const json& trace, std::string_view prefix) {
  for (const auto& [pid, name] : tracks(trace))
    if (name.starts_with(prefix)) return pid;
  return std::nullopt;
}

std::vector<json> eventsWhere(const json& trace, const std::function<bool(const json&)>& wanted) {
  std::vector<json> found;
  for (const json& event : trace["traceEvents"])
    if (wanted(event)) found.push_back(event);
  return found;
}

bool within(const json& inner, const json& outer) {
  const double ts = inner["ts"];
  const double from = outer["ts"], to = from + outer["dur"].get<double>();
  return inner["pid"] == outer["pid"] && ts >= from && ts <= to;
}

// Where the post that starts inside `step` on `posterTrack` lands: the delivery slice whose span
// holds the arrow's end. None when there is no such arrow.
std::optional<json> deliveryOfPostIn(const json& trace, const json& step, int posterTrack, const std::string& postName) {
  for (const json& post : eventsWhere(trace, [&](const json& e) { return e["ph"] == "X" && e["name"] == postName && e["pid"] == posterTrack; })) {
    const double ts = post["ts"];
    if (ts < step["ts"].get<double>() || ts > step["ts"].get<double>() + step["dur"].get<double>()) continue;
    for (const json& start : eventsWhere(trace, [&](const json& e) { return e["ph"] == "s" && within(e, post); }))
      for (const json& end : eventsWhere(trace, [&](const json& e) { return e["ph"] == "f" && e["id"] == start["id"]; }))
        for (const json& delivery : eventsWhere(trace, [&](const json& e) { return e["ph"] == "X" && e["cat"] == "delivery"; }))
          if (within(end, delivery)) return delivery;
  }
  return std::nullopt;
}

json stepNamed(const json& trace, const std::string& text) {
  const auto steps = eventsWhere(trace, [&](const json& e) { return e["ph"] == "X" && e["name"] == text && e["cat"] != "run"; });
  EXPECT_EQ(steps.size(), 1u) << text;
  return steps.empty() ? json() : steps.front();
}

constexpr const char* kToggleScenario =
    "settings isOrvessaActive=false vibrateEnabled=true\n"
    "start\n"
    "toggle\n"
    "expect snapshot isOrvessaActive true\n"
    "switch off\n"
    "expect snapshot isOrvessaActive false\n"
    "pane set hideLS true\n"
    "advance 2m\n";

TEST(Trace, EveryEventHasTheFieldsItsPhaseNeedsAndEachProcessItsTrack) {
  const json trace = traceOf({{"toggle.scn", kToggleScenario}});
  const std::vector<std::string> problems = shapeProblems(trace);
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
  std::set<std::string> names;
  for (const auto& [pid, name] : tracks(trace)) names.insert(name);
  for (const char* wanted : {"scenario", "home screen (SpringBoard)", "switch panel", "settings pane (orvessa-prefs)"})
    EXPECT_TRUE(names.contains(wanted)) << wanted;
  // Steps lie end to end on the step clock, each a millisecond whatever virtual time it took, in
  // the order they ran; the virtual clock's two minutes are in the last one's args. The file's
  // slice holds them all.
  const auto steps = eventsWhere(trace, [](const json& e) { return e["ph"] == "X" && e.value("args", json::object()).contains("line"); });
  ASSERT_EQ(steps.size(), 8u);
  for (size_t i = 1; i < steps.size(); ++i)
    EXPECT_NEAR(steps[i]["ts"].get<double>(), steps[i - 1]["ts"].get<double>() + steps[i - 1]["dur"].get<double>(), 0.002);
  for (const json& step : steps) EXPECT_DOUBLE_EQ(step["dur"].get<double>(), 1000) << step.dump();
  EXPECT_DOUBLE_EQ(steps.back()["args"]["virtualTime"].get<double>() - steps[steps.size() - 2]["args"]["virtualTime"].get<double>(), 120);
  const json file = stepNamed(trace, "toggle.scn");
  for (const json& step : steps) EXPECT_TRUE(within(step, file)) << step.dump();
}

TEST(Trace, APostIsJoinedToTheDeliveryItWokeOnTheHomeScreen) {
  const json trace = traceOf({{"toggle.scn", kToggleScenario}});
  const std::optional<int> home = trackNamed(trace, "home screen");
  const std::optional<int> panel = trackNamed(trace, "switch panel");
  const std::optional<int> pane = trackNamed(trace, "settings pane (orvessa-prefs)");
  ASSERT_TRUE(home && panel && pane);
  // The switch panel's request posts on the panel's track; the post wakes the home screen.
  const std::optional<json> switched = deliveryOfPostIn(trace, stepNamed(trace, "switch off"), *panel, "post change");
  ASSERT_TRUE(switched) << "no arrow from the switch's post";
  EXPECT_EQ((*switched)["pid"], *home);
  EXPECT_EQ((*switched)["name"], "deliver change");
  // The pane, a process of its own, posts on its own track; the arrow ends on the home screen's.
  const std::optional<json> paned = deliveryOfPostIn(trace, stepNamed(trace, "pane set hideLS true"), *pane, "post change");
  ASSERT_TRUE(paned) << "no arrow from the pane's post";
  EXPECT_EQ((*paned)["pid"], *home);
  // The toggle posts nothing; what it did shows on the home screen's track: the record and the vibration.
  const json toggle = stepNamed(trace, "toggle");
  for (const char* event : {"toggle.handled", "vibration", "file.written settings"}) {
    const auto found = eventsWhere(trace, [&](const json& e) { return e["name"] == event && e["pid"] == *home; });
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const json& e) {
      return e["ts"] >= toggle["ts"] && e["ts"] <= toggle["ts"].get<double>() + toggle["dur"].get<double>();
    })) << event;
  }
}

// Several files make one trace, one after another: each file's slice holds its own steps and
// begins after the one before ends, though each device's clock starts again at zero.
TEST(Trace, ScenarioFilesFollowOneAnother) {
  const json trace = traceOf({{"one.scn", kToggleScenario}, {"two.scn", "start\nswitch on\nadvance 1m\n"}});
  EXPECT_TRUE(shapeProblems(trace).empty());
  const json one = stepNamed(trace, "one.scn"), two = stepNamed(trace, "two.scn");
  EXPECT_GT(two["ts"].get<double>(), one["ts"].get<double>() + one["dur"].get<double>());
  const auto starts = eventsWhere(trace, [](const json& e) { return e["ph"] == "X" && e["name"] == "start"; });
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(within(starts[0], one));
  EXPECT_TRUE(within(starts[1], two));
  // The second file's arrows start and end within it too.
  const std::optional<int> panel = trackNamed(trace, "switch panel");
  ASSERT_TRUE(panel);
  const std::optional<json> delivered = deliveryOfPostIn(trace, stepNamed(trace, "switch on"), *panel, "post change");
  ASSERT_TRUE(delivered);
  const double end = two["ts"].get<double>() + two["dur"].get<double>();
  EXPECT_TRUE((*delivered)["ts"] >= two["ts"] && (*delivered)["ts"] <= end);
}

// The cap counts every event the trace holds: the tracks' names and the open file's slice too.
// Whatever the cap, what is kept and what is left out add up to the whole trace.
TEST(Trace, TheCapCountsEveryEventWritten) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"toggle.scn", kToggleScenario}, {"panes.scn", "start\npane set hideLS true\npane set hideLS false\npane set noIcon true\n"}};
  const json whole = traceOf(files);
  ASSERT_EQ(whole["otherData"]["eventsLeftOut"], 0);
  const size_t all = whole["traceEvents"].size();
  for (const size_t cap : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, all / 2, all - 1, all, all + 1}) {
    const json trace = traceOf(files, cap);
    EXPECT_EQ(trace["traceEvents"].size(), std::min(cap, all)) << cap;
    EXPECT_EQ(trace["otherData"]["eventsLeftOut"].get<size_t>(), all - std::min(cap, all)) << cap;
  }
}

// A tool's runs are slices on the tool's one track: more runs, no more tracks.
TEST(Trace, ATrackPerToolHoweverOftenItRuns) {
  auto runs = [](int count) {
    std::string text = "start\n";
    for (int i = 0; i < count; ++i) text += std::string("pane set hideLS ") + (i % 2 ? "false" : "true") + "\nswitch process on\n";
    return traceOf({{"runs.scn", text}});
  };
  const json few = runs(3), many = runs(12);
  EXPECT_EQ(tracks(few), tracks(many));
  const std::optional<int> pane = trackNamed(many, "settings pane (orvessa-prefs)");
  const std::optional<int> tool = trackNamed(many, "switch (orvessa-switch)");
  ASSERT_TRUE(pane && tool);
  for (const int pid : {*pane, *tool})
    EXPECT_EQ(eventsWhere(many, [&](const json& e) { return e["ph"] == "X" && e["cat"] == "run" && e["pid"] == pid; }).size(), 12u);
}

}  // namespace
