// What another process did to the phone (orvessa-prefs, orvessa-switch, a respring from another
// terminal), as the steps that do the same: a scenario saved from the shell or the live page then
// replays what the phone went through, not a comment where it happened.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "sim/session/session.h"
#include "sim/session/step_view.h"

namespace sim::cli {

// A raw key or value as a step's word, which unescape() reads back: backslashes doubled, control
// bytes as \xHH. scenarioLine() then quotes it where it must.
std::string scenarioWord(std::string_view raw);

// The steps for one change: `before` is the settings file as the last step left it, `written` as
// the other process left it, `posted` what it posted (short names, how many times). The file's
// changes come first (`settings set` / `settings remove`, which post nothing), then the posts
// (`respring`, `pane post`). A value no step can write (a real, a date, a string that reads as a
// flag or a number) is a comment saying so.
std::vector<std::string> outsideChangeSteps(const FileEntries& before, const FileEntries& written,
                                            const std::vector<std::pair<std::string, uint64_t>>& posted);

// Serves what other processes posted between steps (Session::serveIdle) and keeps the steps that
// make the same change. Observes the session while it lives; make it before other observers that
// take() in their own stepDone.
class OutsideChanges : public StepObserver {
 public:
  explicit OutsideChanges(Session& session);
  ~OutsideChanges() override;
  OutsideChanges(const OutsideChanges&) = delete;
  OutsideChanges& operator=(const OutsideChanges&) = delete;

  // Session::serveIdle(asStep), reading first the settings file as the other process left it.
  bool serve(const Step& asStep);
  // The steps gathered since the last take, as scenario lines.
  std::vector<std::string> take();

  void stepDone(const StepOutcome& outcome) override;

 private:
  // How often each notification a change is made of has been posted on the device.
  static std::vector<std::pair<std::string, uint64_t>> postsNow();

  Session& session_;
  const Step* serving_ = nullptr;
  FileEntries written_;  // the settings file as found before the home screen answered
  std::vector<std::pair<std::string, uint64_t>> postsSeen_ = postsNow();  // as of the last step
  std::vector<std::string> steps_;
};

}  // namespace sim::cli
