// Runs scenario steps against one simulated device and reports what the phone did.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <sys/types.h>
#include <string>

#include "sim/device/home_screen.h"
#include "sim/device/switch_panel.h"
#include "sim/files/files_folder.h"
#include "sim/language/commands.h"
#include "sim/language/script.h"
#include "sim/language/style.h"
#include "sim/platform/files/device_lock.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/device_config.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/session/step_view.h"

namespace sim::cli {

struct SessionOptions {
  // How the programs report on the session (the session itself only tells its observers).
  Style style;
  bool quiet = false;           // print only failures and errors
  std::filesystem::path device;  // empty: a temporary device, removed at the end
  // A temporary device's writes are not flushed to the disk (nothing of it outlives the run)
  // unless this asks for it; a kept device's always are.
  bool durable = false;
  // When set, a signal number there (a handler wrote it) ends a script after the current step.
  const volatile std::sig_atomic_t* stopSignal = nullptr;
};

// Another simulator runs this device's home screen: one device has one home screen at a time.
struct DeviceBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class StepResult { Passed, Failed, Error };

// What became of one expectation or one step that could not run, for reports (JUnit XML).
struct Outcome {
  std::string file;
  int line = 0;
  std::string step;     // as written
  StepResult result = StepResult::Passed;
  std::string expected, actual;  // a failed expectation
  std::string message;           // an error
  double seconds = 0;
};

class Session {
 public:
  // What the steps did is told to the observers (addObserver), the text report among them.
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one parsed step: an input, a setting-up step, or an expectation. Failures and errors
  // are told to the observers with the step (its file and line) and kept in outcomes().
  StepResult run(const Step& step);
  // Runs a whole script, stopping at the first error, or after the current step once a signal
  // came (see SessionOptions::stopSignal; cut() then says so). Returns the worst result.
  StepResult runScript(const Script& script);
  // The signal that cut the script short, or 0 when it ran to its end (or to an error).
  int cut() const { return cut_; }

  // Whether the scenario holds the run loop: the shell then leaves it alone while it waits.
  bool loopHeld() const { return loopHeld_; }
  // App identifiers the session has met (inputs, the settings file), for the shell's completion.
  std::vector<std::string> knownApps() const;

  const std::vector<Outcome>& outcomes() const { return outcomes_; }
  int expectationsChecked() const { return checked_; }
  int expectationsFailed() const { return failed_; }
  int stepsRun() const { return steps_; }
  const std::filesystem::path& deviceRoot() const { return root_; }
  bool temporaryDevice() const { return temporary_; }

  // Told after every step; not owned. Without observers a step's view is not gathered.
  void addObserver(StepObserver* observer) { observers_.push_back(observer); }
  void removeObserver(StepObserver* observer) { std::erase(observers_, observer); }
  // The phone as it stands now, gathered as a step's report gathers it.
  PhoneView phoneNow();
  // The device's clock face `later` seconds from now (its local time: "22:05"), as the status bar,
  // the lock screen and `expect clock` show it.
  std::string clockFace(double later = 0) const;
  // Between steps: serves the home screen's run loop, unless a step holds it, so that what other
  // processes posted arrives. When anything ran, it is reported as the step `asStep`. Answers
  // whether anything ran.
  bool serveIdle(const Step& asStep);
  // From now on `settings from` reads only below `folder`, and with none reads nothing: for steps
  // that the owner did not write (the live page's). Not owned.
  void limitSettingsSources(const FilesFolder* folder) {
    sourcesLimited_ = true;
    sourceFolder_ = folder;
  }

  // An expectation's verdict: nothing when it holds.
  struct Failure {
    std::string expected;
    std::string actual;
  };
  using Check = std::optional<Failure>;

  // How the session runs one row of the steps table (sim/language/commands.h): a handler a row,
  // in the table's order, listed in step_handlers.cc.
  enum class Flow : uint8_t {
    Input,        // changes the phone or its files; the report shows what changed
    Expectation,  // compares; counted, and a failure names its line
    Narration,    // says or shows, and changes nothing
  };
  enum class Report : uint8_t { Changes, ChangesAndPhone /* the status bar drawn too */, Nothing };
  struct Handler {
    StepId id;
    Flow flow;
    void (Session::*act)(const StepCall&) = nullptr;    // an input or a narration
    Check (Session::*check)(const StepCall&) = nullptr; // an expectation
    bool ownHand = false;  // the scenario writes the files itself: no part of the phone's record
    Report report = Report::Changes;
  };
  static std::span<const Handler> handlers();

 private:
  static const std::array<Handler, kStepCount> kHandlers;

  void runInput(const Handler& handler, const StepCall& call);
  static std::string joinedWords(const Step& step, size_t first);

  // Inputs and setting-up steps (session.cc).
  bool beforeStart();
  void setDeviceVersion(const StepCall& call);
  void setDevicePiece(const StepCall& call);
  void setDeviceTimeZone(const StepCall& call);
  void setDeviceDate(const StepCall& call);
  void setRunningClock(const std::optional<std::string>& problem);
  void writeSettingsKeys(const StepCall& call);
  void setSettingsKey(const StepCall& call);
  void removeSettingsKey(const StepCall& call);
  void changeSettings(const std::string& key, const std::optional<std::string>& value);
  void writeSettingsXml(const StepCall& call);
  void writeSettingsRaw(const StepCall& call);
  void writeSettingsBinary(const StepCall& call);
  void removeSettingsFile(const StepCall& call);
  void setSettingsBundle(const StepCall& call);
  void putSettingsFrom(const StepCall& call);
  void writeTranslatorKeys(const StepCall& call);
  void writeCurrentHostKeys(const StepCall& call);
  void answerSuppressesCentre(const StepCall& call);
  void answerLightsAndSirens(const StepCall& call);
  void startHomeScreen(const StepCall& call);
  void finishLaunch(const StepCall& call);
  void respringFromPane(const StepCall& call);
  // A phone input needs the tweak loaded: false, with the step's error, when it is not.
  bool homeScreenRunning(const StepCall& call);
  std::optional<std::string> sectionOf(const StepCall& call);
  void lockScreenBulletin(const StepCall& call);
  void lockScreenAsks(const StepCall& call);
  void banner(const StepCall& call);
  void bulletinBanner(const StepCall& call);
  void centreBulletin(const StepCall& call);
  void openCentre(const StepCall& call);
  void appToFront(const StepCall& call);
  void homeToFront(const StepCall& call);
  void lockPhone(const StepCall& call);
  void unlockPhone(const StepCall& call);
  void newMessage(const StepCall& call);
  void toggle(const StepCall& call);
  void abortToggle(const StepCall& call);
  void incomingCall(const StepCall& call);
  void coverBanners();  // the screen that just came covers every banner shown so far
  void forgetSeenMissedCalls();
  void moveRinger(const StepCall& call);
  void changePlayback(const StepCall& call);
  void tapSwitch(const StepCall& call);
  void applySwitch(const StepCall& call);
  void askSwitchProcess(const StepCall& call);
  std::optional<AlertOnScreen> alertOnTop();
  bool pressAlert(const AlertOnScreen& alert, int64_t index);
  void pressAlertButton(const StepCall& call);
  void setAlertCountDown(const StepCall& call);
  void startCountDown(const StepCall& call);
  void changeFromPane(const StepCall& call);
  void postFromPane(const StepCall& call);
  void runPaneStep(const StepCall& call, const std::vector<std::string>& args);
  void holdRunLoop(const StepCall& call);
  void serveRunLoopNow(const StepCall& call);
  void releaseRunLoop(const StepCall& call);
  void advanceClock(const StepCall& call);
  // Narration (session.cc).
  void say(const StepCall& call);
  void show(const StepCall& call);
  // Expectations (expectations.cc).
  Check expectFilePresence(const StepCall& call);
  Check expectFileKey(const StepCall& call);
  Check expectFileWritten(const StepCall& call);
  Check expectFileKeys(const StepCall& call);
  Check expectTranslatorKey(const StepCall& call);
  Check expectPrefsKey(const StepCall& call);
  Check expectSnapshot(const StepCall& call);
  Check expectIcon(const StepCall& call);
  Check expectPosts(const StepCall& call);
  Check expectRecorded(const StepCall& call);
  Check expectOrder(const StepCall& call);
  Check expectScreen(const StepCall& call);
  Check expectAlert(const StepCall& call);
  Check expectSwitchState(const StepCall& call);
  Check expectSwitchTitle(const StepCall& call);
  Check expectVibrations(const StepCall& call);
  Check expectTimers(const StepCall& call);
  Check expectLaunches(const StepCall& call);
  Check expectClock(const StepCall& call);
  Check expectHooked(const StepCall& call);

  int serveRunLoop();
  void ensureScenarioProcess();
  void writeDevice();
  void writeSettingsText(const std::string& text);
  void writeKeyValues(std::string_view path, const Step& step, size_t first);
  // Runs orvessa-prefs; what it wrote on its error stream goes to `complaint`.
  int runPane(const std::vector<std::string>& args, std::string* complaint = nullptr);
  device::SwitchPanel* switchPanel();
  void runSwitchProcess(const std::vector<std::string>& args);
  uint64_t posts(const std::string& name) const;
  void beginInputStep();
  void reportStep(const Step& step, bool drawPhone);
  void notify(const Step& step, StepOutcome::Kind kind, const StepView* view = nullptr);
  void notifyError(const Step& step, StepOutcome::Kind kind, const std::string& message);
  std::optional<std::string> frontApp() const;

  // The settings file as it stands: a replacement by any process gives it another identity.
  struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileIdentity&) const = default;
  };
  static FileIdentity settingsIdentity();
  void putInPlace(const Step& step, const std::string& source);
  void putInPlaceFromFolder(const std::string& source);
  void copyFolderInPlace(const std::filesystem::path& from, std::filesystem::copy_options how);

  SessionOptions options_;
  std::unique_ptr<sim::DeviceLock> lock_;  // a kept device: this simulator runs its home screen
  std::filesystem::path root_;
  bool temporary_ = false;
  int cut_ = 0;
  DeviceConfig config_;
  std::unique_ptr<device::HomeScreen> home_;
  std::unique_ptr<device::SwitchPanel> panel_;  // in whichever simulated process is attached
  std::string error_;  // set by a step that cannot run
  device::HostAnswers answers_;  // given to every home screen this session starts
  bool loopHeld_ = false;        // the steps do not serve the home screen's run loop

  // What the last input step changed.
  std::map<std::string, uint64_t> postsBefore_;
  std::set<std::string> watchedNames_;
  size_t recordedMark_ = 0;
  PhoneView last_;  // the phone as the last report showed it
  bool centreOpen_ = false;
  PhoneView::Call call_ = PhoneView::Call::None;  // the call of the last input step, if it brought one
  std::optional<std::string> caller_;             // its caller
  std::vector<std::optional<std::string>> missedCalls_;  // still on the lock screen (newest kScreenTail)
  size_t missedEarlier_ = 0;
  // The banners a screen that came since covered (the lock screen, the call screen): in which home
  // screen's life, and how many it had shown by then. An earlier banner never covers either.
  std::pair<int, size_t> bannersCovered_ = {0, 0};
  int centreOpenedAt_ = 0;  // the launch it was opened in: a relaunch closes it
  std::set<std::string> apps_;  // identifiers met, for completion
  // How often each section shows on each screen, counted on from where the last look stopped (the
  // lists only grow while one home screen lives), so a check costs the same however long the run.
  struct ScreenIndex {
    const void* list = nullptr;
    size_t seen = 0;
    std::map<std::string, size_t> counts;
  };
  ScreenIndex screenIndex_[3];
  uint64_t vibrationsBefore_ = 0;
  FileIdentity settingsBefore_;
  std::string stepNote_;  // an answer the step itself gives (a state query)
  bool sourcesLimited_ = false;
  const FilesFolder* sourceFolder_ = nullptr;

  std::vector<Outcome> outcomes_;
  int checked_ = 0, failed_ = 0, steps_ = 0;
  std::vector<StepObserver*> observers_;
};

}  // namespace sim::cli
