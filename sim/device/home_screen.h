// The simulated home-screen process: the host classes that the tweak replaces, with default
// behaviour that records what the phone does, and the loader that brings the tweak in.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/runtime.h"
#include "settings/snapshot.h"
#include "sim/platform/process/platform_events.h"
#include "sim/platform/runtime/object_state.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/toggle_events.h"

namespace sim::device {

// What the phone did, one line per event, oldest first. An event is a name, then for bulletins
// and banners a space and the section identifier ("(no section)" when there is none). Scenario
// files match these names, so they stay as they are:
//
// Recorded by the host classes' own behaviour (the tweak let the call through):
//   springboard.launched                 springboard.front <app>   springboard.relaunch
//   springboard.time-changed             the application object heard the clock was set
//   lockscreen.listed <section>          the lock-screen list took the bulletin
//   sound.bulletin <section>             the lock-screen list played a bulletin's sound
//   banner.presented <section>           SBBannerController presented a banner
//   sound.banner <section>               SBBannerController played a banner's sound
//   centre.listed <section>              the notification centre's list took the bulletin
//   bulletin-banner.shown <section>      SBBulletinBannerController showed the bulletin
//   SBBulletinRootViewController.loadView   the notification centre's root view loaded
//   call.center-created  call.for-ref  call.object-created   (call.instance-for-ref: the
//                                        instance method of the same name, never used by the phone)
//   PHInCallRootViewController.init / .loadView / .viewWillAppear / .viewDidAppear
//   incall.willAppearInRemote            the in-call screen's handling of those calls
//   ringer.muted  ringer.unmuted         playback.started  playback.stopped
//
// Recorded by the drivers below when the host's own method never ran (the tweak held it back):
//   lockscreen.held-back <section>  banner.held-back <section>  centre.held-back <section>
//   bulletin-banner.held-back <section>
//   call.center-refused  call.ref-refused  call.object-refused  incall.refused   (nil answered)
//   lockscreen.centre-suppressed  lockscreen.centre-allowed   (suppressesNotificationCenter)
//
// Recorded from the platform, as the process calls it (the tweak's calls among them), so that
// their order against the host's own events shows:
//   prefs.set any-host|current-host KEY true|false|nil    prefs.synchronize any-host|current-host
//   posted change|translator|respring|NAME
//   file.written settings|translator|current-host|PATH   (current-host: the domain's current-host store)
//
// Recorded by the drivers for the toggle event, the alerts and the front app:
//   toggle.handled  toggle.unhandled     the toggle-event service delivered an event to the tweak's
//                                        listener, which marked it handled or did not
//   toggle.aborted                       it delivered an event's abort to the listener
//   toggle.unheard                       no listener is registered under the tweak's name
//   alert.shown <title>                  an input put a new alert on the screen
//   alert.answered <button title>        the user pressed that button of the alert on screen
//   device.locked  device.unlocked       the user locked or unlocked the phone
//   (springboard.front, above, is SpringBoard's own frontDisplayDidChange:)
class Recorder {
 public:
  void record(std::string event) {
    sim::noteRecorded(event);  // a trace of the run sees it among the platform's events
    events_.push_back(std::move(event));
  }
  const std::vector<std::string>& events() const { return events_; }
  // How many recorded events start with `prefix`.
  size_t count(std::string_view prefix) const;
  // The same, among the events from index `from` on.
  size_t countSince(size_t from, std::string_view prefix) const;
  void clear() { events_.clear(); }

 private:
  std::vector<std::string> events_;
};

// The state of a host object (bulletins, banner contexts and the rest), which owns its object of
// the runtime; HomeScreen keeps both until the process ends.
struct HostObject : sim::ObjectState {
  std::optional<std::string> sectionID;  // bulletins and pull-down notifications
  std::optional<std::string> address;    // calls and call references: the other party, if known
  std::optional<std::string> sender;     // a bulletin from a person: the sender's address, as for a caller
  bool timeSensitive = false;            // a bulletin its app marked time-sensitive
  host::rt::Object* link = nullptr;       // a banner context's item, an item's pull-down notification
  std::string label;                      // for the record
};

// What the phone's screens show now: only what the tweak let through reaches them.
struct PhoneState {
  std::vector<std::string> lockScreen;          // sections of the listed bulletins, oldest first
  std::vector<std::string> notificationCentre;  // the same for the notification centre's list
  std::vector<std::string> banners;             // banners and bulletin banners shown, oldest first
  double bannerShownAt = 0;                     // the virtual clock when the newest banner came
  // What the tweak held back from each surface: the user sees only how many, never the item.
  size_t lockScreenHeldBack = 0, centreHeldBack = 0, bannersHeldBack = 0;
  bool ringerMuted = false;
  bool playing = false;
  bool locked = true;  // the phone starts locked; a relaunch of the home screen leaves this as it was
};

// What one new message became on each surface it went to: true when the host's own method ran.
struct MessageOutcome {
  bool lockScreen = false, centre = false, banner = false;
  bool toLockScreen = false, toBanner = false;  // which surfaces it went to: the lock screen while locked
};

// What became of one incoming call. Each road runs on its own; a nil answer ends its road.
struct CallOutcome {
  bool callCenter = false;    // CTCallCenter init answered an object
  bool callForRef = false;    // +[CTCall callForCTCallRef:] answered an object
  bool callObject = false;    // TUTelephonyCall initWithCall: answered an object
  bool inCallScreen = false;  // PHInCallRootViewController initWithNibName:bundle: answered one
  int inCallScreenCalls = 0;  // of loadView and the three appearance calls, how many it handled
};

// How the host's own methods answer where the phone's answer depends on its state: inputs a
// scenario sets. They stay through relaunches.
struct HostAnswers {
  bool suppressesCentre = false;  // what SBLockScreenViewController's suppressesNotificationCenter answers
  bool lightsAndSirens = true;    // the playLightsAndSirens: argument of the bulletins delivered
};

class HomeScreen {
 public:
  // Attaches a simulated home-screen process to the device at `root` and defines its classes.
  // The tweak is not loaded yet.
  explicit HomeScreen(std::filesystem::path root, std::string tweakPath = ORVESSA_TWEAK_PATH);
  ~HomeScreen();
  HomeScreen(const HomeScreen&) = delete;
  HomeScreen& operator=(const HomeScreen&) = delete;

  // Loads the tweak as the phone's loader would: its load-time initialiser runs now. False with
  // a message in lastError() when the library cannot be loaded.
  bool loadTweak();
  // The end of the launch: SpringBoard's applicationDidFinishLaunching:.
  void finishLaunching();
  // loadTweak, then finishLaunching.
  bool boot();
  // Serves the main run loop until idle; performs a relaunch that was asked for meanwhile.
  // Returns the number of callbacks run.
  int runLoop();
  // Ends the process and starts it afresh: classes, objects, tweak, launch.
  bool relaunch();
  int launches() const { return launches_; }

  // The tweak's snapshot, as the tweak offered it for inspection; null when it offered none.
  const orvessa::settings::SettingsSnapshot* snapshot() const;
  bool tweakLoaded() const { return tweak_ != nullptr; }
  void* tweakHandle() const { return tweak_; }
  const std::string& lastError() const { return lastError_; }

  Recorder& recorder() { return recorder_; }
  host::rt::Object* application() const { return application_; }
  // The one instance of a host class the process keeps (controllers); made on first use.
  host::rt::Object* instance(std::string_view className);
  // A new bulletin of the given section (none: a bulletin without a section identifier).
  host::rt::Object* makeBulletin(std::optional<std::string> sectionID, std::string label = {});

  // Whether the tweak replaced `selector` on the class (or its metaclass): the implementation in
  // force is not the host's own.
  bool isReplaced(std::string_view className, std::string_view selector, bool classMethod = false) const;

  // The phone's inputs, each as the phone makes the call. Bulletins are new each time; a section
  // of none is a bulletin without a section identifier. Each answers whether the host's own
  // method ran, and records a held-back or refused event when it did not.
  //
  // A bulletin for the lock-screen list (lights and sirens as answers() says). True when listed.
  bool lockScreenBulletin(std::optional<std::string> section);
  // A banner for SBBannerController, its section reached through the context's item and its
  // pull-down notification. True when presented.
  bool banner(std::optional<std::string> section);
  // A bulletin for SBBulletinBannerController, through the method this system version has (the
  // one with a reply from 8.2 on, the one without below). True when shown.
  bool bulletinBanner(std::optional<std::string> section);
  // A bulletin for the notification centre's list. True when listed.
  bool centreBulletin(std::optional<std::string> section);
  // The notification centre opens: its root view loads.
  void openNotificationCentre();
  // The lock screen asks whether it suppresses the notification centre; the answer.
  bool lockScreenSuppressesCentre();
  // A call comes in: a call centre, the call for its reference, the telephony call object, and
  // the in-call screen, made and then presented. The reference and the call answer `caller` as
  // the call's other party (none: withheld or unknown).
  CallOutcome incomingCall(std::optional<std::string> caller = std::nullopt);
  // An existing in-call screen is loaded and appears: loadView,
  // _willAppearInRemoteViewController:, viewWillAppear:, viewDidAppear:. Answers how many of the
  // four the host handled.
  int presentInCallScreen(host::rt::Object* screen);
  // The ringer switch moves; playback starts or stops.
  void ringer(bool muted);
  void playback(bool playing);
  // The user locks or unlocks the phone; false, with nothing recorded, when it already was.
  bool lock();
  bool unlock();
  // A new message for APP, as the phone's own notification system hands it on: while locked to the
  // lock-screen list, while unlocked to the bulletin banner controller (the method this system
  // version has), which hands a banner it takes on to SBBannerController; and to the notification
  // centre's list either way. Each surface through its own hooked method.
  // `sender` and `timeSensitive` mark the message's bulletins (every one of them, on every surface).
  MessageOutcome message(std::optional<std::string> section, std::optional<std::string> sender = std::nullopt,
                         bool timeSensitive = false);
  // The display in front changes: the application with this bundle identifier comes to the front,
  // or with none the home screen returns. The application object answers it as the front
  // application from now on, then SpringBoard's frontDisplayDidChange: is sent, as the phone does.
  void appToFront(std::optional<std::string> bundleId);
  // The bundle identifier of the application in front; none at the home screen.
  std::optional<std::string> frontApp() const;
  // The toggle-event service delivers an event, or an event's abort, to the listener registered
  // under the tweak's name. Answers whether it was delivered and marked handled.
  sim::ToggleEventResult toggleEvent();
  sim::ToggleEventResult abortToggleEvent();
  // The user presses a button of the alert on screen (the oldest, when several wait): by index,
  // numbered from 0 in creation order with the cancel button first, or by its title. False, with
  // nothing recorded, when no alert is on screen or it has no such button. The answer's delegate
  // runs now; what it posts arrives at the next runLoop.
  bool answerAlert(int64_t buttonIndex);
  bool answerAlertWith(std::string_view buttonTitle);

  const PhoneState& phone() const { return phone_; }
  HostAnswers& answers() { return answers_; }
  static const HostAnswers* currentAnswers();  // the live home screen's, for the host classes

  static Recorder* current();      // the recorder of the live home screen, for the host classes
  static PhoneState* currentPhone();  // its screens, for the host classes

 private:
  void start();
  void stop();
  host::rt::Object* newObject(std::string_view className, std::string label = {});
  host::rt::Object* makeBannerContext(std::optional<std::string> section);
  // Records `event` followed by the section when the host's own method did not run.
  bool ranOrRecord(bool ran, std::string_view event, const std::optional<std::string>& section);
  // A banner shown starts its time on screen; one held back is counted.
  bool bannerOutcome(bool shown);
  // Records alert.shown for each alert that came on screen since the last look.
  void noteNewAlerts();

  std::filesystem::path root_;
  std::string tweakPath_;
  void* tweak_ = nullptr;
  std::string lastError_;
  Recorder recorder_;
  PhoneState phone_;
  // What the message in hand says of its bulletins (message()); nothing between messages.
  std::optional<std::string> messageSender_;
  bool messageTimeSensitive_ = false;
  HostAnswers answers_;
  host::rt::Object* application_ = nullptr;
  std::vector<std::unique_ptr<HostObject>> objects_;
  // Found by key rather than by a walk of every object made, which grows with every input.
  std::unordered_map<std::string, host::rt::Object*> applications_;  // by bundle identifier
  std::unordered_map<host::rt::Class*, host::rt::Object*> instances_;  // the one kept per class
  int launches_ = 0;
  uint64_t lastAlertSeen_ = 0;
};

}  // namespace sim::device
