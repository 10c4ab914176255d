#include "sim/views/trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "sim/files/atomic_file.h"
#include "sim/language/commands.h"
#include "sim/language/names.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/process/platform_events.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/device_clock.h"
#include "sim/views/json_number.h"
#include "sim/views/phone_view.h"

namespace sim::cli {
namespace {

constexpr double kTick = 1000;        // trace microseconds a step takes
constexpr double kShortestSlot = 1;   // per event: a busy step grows rather than squeeze them to nothing
constexpr size_t kMostArrows = 64;    // per delivery, and posts made outside per name and step
constexpr size_t kPostsKept = 4096;   // per name: arrows start from the newest this many posts

// Fixed tracks first, then one for each tool, however often it ran.
constexpr int kScenarioTrack = 0, kHomeTrack = 1, kPanelTrack = 2, kOtherTrack = 3, kPaneTrack = 10, kSwitchToolTrack = 11;

std::string number(double value) { return jsonNumber(value); }

// An event's args: the device's virtual time when it happened, then `more` ("\"key\":value,…").
std::string argsAt(double clock, const std::string& more = {}) {
  return "{\"virtualTime\":" + number(clock) + (more.empty() ? "" : "," + more) + "}";
}

// "lockscreen.listed com.example" is of category "lockscreen".
std::string categoryOf(std::string_view line) {
  const size_t end = line.find_first_of(". ");
  return std::string(line.substr(0, end == std::string_view::npos ? line.size() : end));
}

// Who a step asks to act beside the home screen: a tool run as a process of its own (each run a
// slice on the tool's track), or the switch panel inside this one.
struct Actor {
  const char* name = nullptr;
  bool eachRun = false;
  int sortIndex = kPanelTrack;
};
Actor actorOf(const Step& step) {
  // A line only reported (another process's post) was never a step of the table.
  if (!step.resolved) return {};
  switch (step.resolved->id()) {
    case StepId::PaneSet:
    case StepId::PaneRemove:
    case StepId::PanePost:
    case StepId::Respring:
      return {"settings pane (orvessa-prefs)", true, kPaneTrack};
    case StepId::SwitchProcess:
      return {"switch (orvessa-switch)", true, kSwitchToolTrack};
    case StepId::Switch:
    case StepId::SwitchApply:
      return {"switch panel", false};
    default:
      return {};
  }
}

}  // namespace

Trace::Trace(size_t mostEvents) : mostEvents_(mostEvents) {
  watchPlatformEvents([this](const PlatformEvent& event) { heard(event); });
  track("scenario", kScenarioTrack);
}

Trace::~Trace() { watchPlatformEvents(nullptr); }

void Trace::heard(const PlatformEvent& event) {
  // The record's "posted" lines come again as posts, with their numbers.
  if (event.kind == PlatformEvent::Kind::Recorded && event.text.starts_with("posted ")) return;
  pending_.push_back({event.kind, std::string(event.process), std::string(event.actor), std::string(event.text),
                      event.first, event.last, event.seconds, event.clock, event.ownHand});
}

int Trace::track(const std::string& name, int sortIndex) {
  auto [at, added] = tracks_.try_emplace(name, nextTrack_);
  if (!added) return at->second;
  const int pid = nextTrack_++;
  const std::string head = "{\"ph\":\"M\",\"pid\":" + std::to_string(pid) + ",\"tid\":1,\"ts\":0,";
  // The names are events too, and count against the cap like any other.
  for (const std::string& event : {head + "\"name\":\"process_name\",\"args\":{\"name\":" + jsonString(name) + "}}",
                                   head + "\"name\":\"process_sort_index\",\"args\":{\"sort_index\":" + std::to_string(sortIndex) + "}}",
                                   head + "\"name\":\"thread_name\",\"args\":{\"name\":" + jsonString(name) + "}}"})
    if (keep()) metadata_ += (metadata_.empty() ? "" : ",\n") + event;
  return pid;
}

int Trace::trackOf(const Happened& happened) {
  if (!happened.actor.empty()) return track(happened.actor, kPanelTrack);
  if (happened.ownHand || happened.process == "Scenario") return track("scenario", kScenarioTrack);
  if (happened.process == "SpringBoard") return track("home screen (SpringBoard)", kHomeTrack);
  return track(happened.process, kOtherTrack);
}

bool Trace::keep() {
  if (kept_ >= mostEvents_) {
    ++dropped_;
    return false;
  }
  ++kept_;
  return true;
}

void Trace::add(std::string event) {
  if (keep()) events_ += (events_.empty() ? "" : ",\n") + event;
}

void Trace::instant(int pid, double ts, std::string_view name, std::string_view category, const std::string& args) {
  add("{\"ph\":\"i\",\"s\":\"t\",\"pid\":" + std::to_string(pid) + ",\"tid\":1,\"ts\":" + number(ts) +
      ",\"name\":" + jsonString(name) + ",\"cat\":" + jsonString(category) + (args.empty() ? "" : ",\"args\":" + args) + "}");
}

void Trace::slice(int pid, double ts, double dur, std::string_view name, std::string_view category, const std::string& args) {
  add("{\"ph\":\"X\",\"pid\":" + std::to_string(pid) + ",\"tid\":1,\"ts\":" + number(ts) + ",\"dur\":" + number(dur) +
      ",\"name\":" + jsonString(name) + ",\"cat\":" + jsonString(category) + (args.empty() ? "" : ",\"args\":" + args) + "}");
}

// Both ends of an arrow bind to the slice around them: the post's, and the delivery's ("bp":"e").
void Trace::flow(char phase, int pid, double ts, uint64_t id) {
  add(std::string("{\"ph\":\"") + phase + "\",\"pid\":" + std::to_string(pid) + ",\"tid\":1,\"ts\":" + number(ts) +
      ",\"id\":" + std::to_string(id) + ",\"name\":\"post\",\"cat\":\"notify\"" + (phase == 'f' ? ",\"bp\":\"e\"" : "") + "}");
}

std::vector<Trace::Happened> Trace::postsFromOutside(const std::string& process) {
  std::vector<Happened> made;
  if (!attached()) return made;
  // The names this run posts or observes: posts of others reach no one here.
  std::map<std::string, uint64_t> names;  // each with the number before the first the step delivered
  for (const auto& [name, numbers] : posts_) names.emplace(name, UINT64_MAX);
  for (const auto& [name, number] : counted_) names.emplace(name, UINT64_MAX);
  std::map<std::string, std::vector<uint64_t>> ownPosts;  // made in this OS process during the step
  for (const Happened& happened : pending_) {
    if (happened.kind == PlatformEvent::Kind::Post) ownPosts[happened.text].push_back(happened.first);
    if (happened.kind == PlatformEvent::Kind::Delivery) {
      uint64_t& before = names.try_emplace(happened.text, UINT64_MAX).first->second;
      before = std::min(before, happened.first - 1);
    }
  }
  for (const auto& [name, before] : names) {
    const uint64_t count = postCount(name);
    // A name first seen now: what came before its first delivery is not the trace's to show.
    auto [at, added] = counted_.try_emplace(name, std::min(before, count));
    if (count <= at->second) continue;
    const uint64_t from = std::max(at->second + 1, count >= kMostArrows ? count - kMostArrows + 1 : 1);
    const std::vector<uint64_t>& own = ownPosts[name];
    for (uint64_t n = from; n <= count; ++n)
      if (!posts_[name].contains(n) && std::find(own.begin(), own.end(), n) == own.end())
        made.push_back({PlatformEvent::Kind::Post, process, {}, name, n, n, 0, std::max(lastClock_, 0.0), false});
    at->second = count;
  }
  return made;
}

void Trace::beginScenario(const std::string& name) {
  closeFile();
  file_ = name;
  inFile_ = true;
  fileStart_ = end_ + (end_ > 0 ? kTick : 0);
  end_ = fileStart_;
  lastClock_ = -1;
  posts_.clear();
  counted_.clear();
  pending_.clear();  // the last device's end, the next one's making: no step's
  // What the device counted before the file began is not this trace's to show.
  if (attached())
    for (const char* alias : {"change", "translator", "respring"})
      counted_[notificationName(alias)] = postCount(notificationName(alias));
}

void Trace::closeFile() {
  if (inFile_) slice(track("scenario", kScenarioTrack), fileStart_, end_ - fileStart_, file_, "file");
  inFile_ = false;
}

void Trace::stepDone(const StepOutcome& outcome) {
  const Step& step = outcome.step;
  const bool outside = step.file == "live" && step.line == 0;  // the live page's "another process"
  const Actor actor = outside ? Actor{} : actorOf(step);
  int actorTrack = -1, run = 0;
  std::string process = outside ? "other processes" : "";  // what another OS process did is told as its
  if (actor.eachRun) {
    run = ++runs_[actor.name];
    process = std::string(actor.name) + " run " + std::to_string(run);
    actorTrack = track(actor.name, actor.sortIndex);
  } else if (actor.name) {
    actorTrack = track(actor.name, actor.sortIndex);
  }
  // Posts made by processes of their own come first: the step ran them before the loop served.
  std::vector<Happened> happened = process.empty() ? std::vector<Happened>{} : postsFromOutside(process);
  if (process.empty()) postsFromOutside("other processes").swap(happened);
  happened.insert(happened.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();

  const double clockNow = attached() ? loop::now() : std::max(lastClock_, 0.0);
  // On the step clock: the step's events evenly across it, in the order they happened.
  const double start = end_;
  const double slot = std::max(kTick / static_cast<double>(happened.size() + 2), kShortestSlot);
  const double end = start + slot * static_cast<double>(happened.size() + 2);
  double actorLast = start;  // the actor's last event
  for (size_t i = 0; i < happened.size(); ++i) {
    const Happened& h = happened[i];
    const double ts = start + slot * static_cast<double>(i + 1);
    const bool fromTool = h.process == process && !process.empty();
    const int pid = fromTool ? (actorTrack >= 0 ? actorTrack : track(process, kOtherTrack)) : trackOf(h);
    if (pid == actorTrack) actorLast = ts;
    switch (h.kind) {
      case PlatformEvent::Kind::Recorded:
        instant(pid, ts, h.text, categoryOf(h.text), argsAt(h.clock));
        break;
      case PlatformEvent::Kind::Call:
        instant(pid, ts, h.text, "own hand", argsAt(h.clock));
        break;
      case PlatformEvent::Kind::Post: {
        auto& numbers = posts_[h.text];
        numbers[h.first] = {pid, ts};
        if (numbers.size() > kPostsKept) numbers.erase(numbers.begin());
        counted_[h.text] = std::max(counted_[h.text], h.first);
        slice(pid, ts, slot / 2, "post " + shortName(h.text), "post", argsAt(h.clock, "\"number\":" + std::to_string(h.first)));
        break;
      }
      case PlatformEvent::Kind::Delivery: {
        slice(pid, ts, slot / 2, "deliver " + shortName(h.text), "delivery",
              argsAt(h.clock, "\"first\":" + std::to_string(h.first) + ",\"last\":" + std::to_string(h.last)));
        const auto numbers = posts_.find(h.text);
        if (numbers == posts_.end()) break;
        // An arrow of its own for each delivery: the format pairs one start with one end, so a
        // post that woke two observers starts two arrows.
        const uint64_t from = h.last - std::min<uint64_t>(h.last - h.first, kMostArrows - 1);
        for (auto post = numbers->second.lower_bound(from); post != numbers->second.end() && post->first <= h.last; ++post) {
          const uint64_t id = nextFlow_++;
          flow('s', post->second.pid, post->second.ts, id);
          flow('f', pid, ts, id);
        }
        break;
      }
      case PlatformEvent::Kind::Sound:
        instant(pid, ts, h.first == 4095 ? "vibration" : "sound " + std::to_string(h.first), "sound", argsAt(h.clock));
        break;
      case PlatformEvent::Kind::TimerArmed:
        instant(pid, ts, "timer armed", "timer", argsAt(h.clock, "\"seconds\":" + number(h.seconds)));
        break;
      case PlatformEvent::Kind::TimerFired:
        instant(pid, ts, "timer fired", "timer", argsAt(h.clock));
        break;
    }
  }
  if (actorTrack >= 0) {
    // The actor's part of the step: up to its last event, and a third of the step at least.
    const double actorEnd = std::min(std::max(actorLast + slot * 0.75, start + kTick / 3), end);
    std::string more = "\"step\":" + jsonString(stepText(step));
    if (run) more += ",\"run\":" + std::to_string(run);
    slice(actorTrack, start, actorEnd - start, run ? "run " + std::to_string(run) + ": " + stepText(step) : stepText(step), "run",
          argsAt(clockNow, more));
    if (actor.eachRun && outcome.view && outcome.view->fileBefore != outcome.view->phone.file)
      instant(actorTrack, start + slot / 2, "settings file changed", "file", argsAt(clockNow));
  }
  const char* result = outcome.error ? "error" : outcome.failed ? "failed" : "passed";
  std::string args = "\"file\":" + jsonString(step.file) + ",\"line\":" + std::to_string(step.line) +
                     ",\"result\":\"" + result + "\"";
  if (attached()) args += ",\"deviceTime\":" + jsonString(localDateText(wallClockNow(), deviceConfig().timeZone));
  if (outcome.view && !outcome.view->phone.modeShown.empty()) args += ",\"mode\":" + jsonString(outcome.view->phone.modeShown);
  if (outcome.error) args += ",\"message\":" + jsonString(outcome.message);
  if (outcome.failed) args += ",\"expected\":" + jsonString(outcome.expected) + ",\"actual\":" + jsonString(outcome.actual);
  const char* category = outcome.kind == StepOutcome::Kind::Expectation ? "expectation"
                         : outcome.kind == StepOutcome::Kind::Input     ? "input"
                                                                        : "narration";
  slice(track("scenario", kScenarioTrack), start, end - start, stepText(step), category, argsAt(clockNow, args));
  end_ = end;
  lastClock_ = clockNow;
}

std::string Trace::json() const {
  std::string out = "{\"displayTimeUnit\":\"ms\",\n\"otherData\":{\"producer\":\"orvessa-sim\",\"clock\":";
  out += jsonString("the run's steps in microseconds: each step 1 ms (1 us an event when it has more), whatever "
                    "virtual time it took; the device's virtual time in seconds is each event's args.virtualTime");
  // The slice of the file still running is written here, and counts like any other event.
  const bool fileOpen = inFile_ && kept_ < mostEvents_;
  out += ",\"eventsLeftOut\":" + std::to_string(dropped_ + (inFile_ && !fileOpen)) + "},\n\"traceEvents\":[\n";
  std::string body = metadata_;
  auto append = [&body](const std::string& part) {
    if (!part.empty()) body += (body.empty() ? "" : ",\n") + part;
  };
  append(events_);
  if (fileOpen)
    append("{\"ph\":\"X\",\"pid\":" + std::to_string(tracks_.at("scenario")) + ",\"tid\":1,\"ts\":" + number(fileStart_) +
           ",\"dur\":" + number(end_ - fileStart_) + ",\"name\":" + jsonString(file_) + ",\"cat\":\"file\"}");
  out += body;
  return out + "\n]}\n";
}

bool Trace::write(const std::filesystem::path& path, std::string* reason) const {
  return writeOutputFile(path, json(), reason);
}

}  // namespace sim::cli
