/*
 * Plays the home-screen process of a simulated device. start attaches the process, defines the
 * host classes and makes the application object. boot loads the tweak library and sends the launch
 * message. Each input method then drives one host call as a turn of the main thread and reports
 * whether the phone's screens changed. While a HomeScreen is live, the static accessors reach its
 * recorder, phone state and answers, so host-class code can record and change them. Platform calls
 * are recorded as event strings, with the tweak's own files and notifications under short names.
 * Host objects must outlive the process's classes, and the tweak's library must outlive both.
 */
#include "sim/device/home_screen.h"

#include <dlfcn.h>

#include <algorithm>

#include "host/device.h"
#include "host/springboard.h"
#include "listener/orvessa_listener.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "sim/device/host_classes.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/process/turn.h"
#include "sim/platform/runtime/object_state.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/toggle_events.h"

namespace sim::device {
namespace {
// Set by start and cleared by stop of the same instance. The current* accessors return null while
// it is null.
HomeScreen* liveHomeScreen = nullptr;

// A platform call as the record shows it: the tweak's own files and notifications by short name.
std::string recordedCall(const std::string& call) {
  namespace settings = orvessa::settings;
  // Turns a known path or notification name into a short name: the settings path after
  // "file.written " becomes "file.written settings". Any other detail is returned as it is.
  auto named = [](std::string_view head, std::string_view detail) -> std::string_view {
    if (head == "file.written ") {
      if (detail == settings::kSettingsPath) return "settings";
      if (detail == settings::kTranslatorPath) return "translator";
      // The current-host file name is built from the device's host id each time it is checked.
      if (detail == "/var/mobile/Library/Preferences/ByHost/" + std::string(settings::kDomain) + "." +
                        sim::deviceConfig().hostId + ".plist")
        return "current-host";
    } else if (head == "posted ") {
      if (detail == settings::kChangeNotification) return "change";
      if (detail == settings::kTranslatorNotification) return "translator";
      if (detail == settings::kRespringNotification) return "respring";
    }
    return detail;
  };
  // Only calls that begin with one of the two heads are rewritten. Every other call is recorded
  // exactly as given.
  for (std::string_view head : {"file.written ", "posted "})
    if (call.starts_with(head)) return std::string(head) + std::string(named(head, std::string_view(call).substr(head.size())));
  return call;
}
}  // namespace

size_t Recorder::count(std::string_view prefix) const {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                           [&](const std::string& event) { return event.starts_with(prefix); }));
}

size_t Recorder::countSince(size_t from, std::string_view prefix) const {
  // A mark at or past the end counts zero, so a mark taken just before a quiet step gives 0.
  if (from >= events_.size()) return 0;
  return static_cast<size_t>(std::count_if(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end(),
                                           [&](const std::string& event) { return event.starts_with(prefix); }));
}

Recorder* HomeScreen::current() { return liveHomeScreen ? &liveHomeScreen->recorder_ : nullptr; }
PhoneState* HomeScreen::currentPhone() { return liveHomeScreen ? &liveHomeScreen->phone_ : nullptr; }
const HostAnswers* HomeScreen::currentAnswers() { return liveHomeScreen ? &liveHomeScreen->answers_ : nullptr; }

HomeScreen::HomeScreen(std::filesystem::path root, std::string tweakPath)
    : root_(std::move(root)), tweakPath_(std::move(tweakPath)) {
  // Constructing only starts the process. The tweak is not loaded until boot or loadTweak is
  // called.
  start();
}

HomeScreen::~HomeScreen() { stop(); }

void HomeScreen::start() {
  // Attaching comes first, so the watcher, the classes and the application object all belong to
  // this process.
  sim::attachProcess(root_, "SpringBoard");
  liveHomeScreen = this;
  // The watcher is installed again on each start, so recording carries on after a relaunch.
  sim::watchPlatformCalls([this](const std::string& call) { recorder_.record(recordedCall(call)); });
  lastAlertSeen_ = 0;  // a new process starts with an empty screen
  defineHostClasses();
  auto app = std::make_unique<HostObject>();
  // The "SpringBoard" class exists only after defineHostClasses, so that call must come first.
  application_ = sim::makeObject(host::rt::getClass("SpringBoard"), *app);
  objects_.push_back(std::move(app));
  sim::setSharedApplication(application_);
}

void HomeScreen::stop() {
  // The process ends: its objects and classes go before the tweak's code does, since they may
  // point into it.
  sim::endProcess();
  // These maps hold pointers into objects_. They are cleared with it, so no stale pointer survives
  // into the next start.
  applications_.clear();
  instances_.clear();
  objects_.clear();
  application_ = nullptr;
  if (tweak_) {
    // The library is closed last, because the objects and classes released above may still point
    // into its code.
    dlclose(tweak_);
    tweak_ = nullptr;
  }
  if (liveHomeScreen == this) liveHomeScreen = nullptr;
}

bool HomeScreen::loadTweak() {
  // Loading a second time reuses the open handle.
  if (tweak_) return true;
  // RTLD_NOW resolves every symbol at once, so a missing symbol fails here rather than later in a
  // call. RTLD_LOCAL keeps the tweak's symbols out of global lookup.
  tweak_ = dlopen(tweakPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!tweak_) {
    const char* error = dlerror();
    lastError_ = error ? error : "cannot load " + tweakPath_;
    return false;
  }
  return true;
}

void HomeScreen::finishLaunching() {
  const sim::Turn turn;
  // Each launch is counted. relaunch keeps this count across the new process.
  ++launches_;
  host::rt::Message<void(host::rt::Object*)>("applicationDidFinishLaunching:").send(application_, application_);
}

bool HomeScreen::boot() {
  if (!loadTweak()) return false;
  finishLaunching();
  return true;
}

int HomeScreen::runLoop() {
  // Each relaunch the tweak requests restarts the process and serves the loop again. New alerts
  // are noted once, at the end. The result is the total run over every pass.
  int ran = sim::loop::runUntilIdle();
  while (sim::relaunchRequested()) {
    relaunch();
    ran += sim::loop::runUntilIdle();
  }
  noteNewAlerts();
  return ran;
}

bool HomeScreen::relaunch() {
  // stop and start do not touch the count; it is saved so that boot adds one to it: launches 1
  // becomes 2 after a relaunch. The event goes into the recorder, which lives across the restart.
  int launches = launches_;
  recorder_.record("springboard.relaunch");
  stop();
  start();
  launches_ = launches;
  return boot();
}

const orvessa::settings::SettingsSnapshot* HomeScreen::snapshot() const {
  // Null until the tweak is loaded. After that, it is whatever the process offers under the
  // inspection name.
  if (!tweak_) return nullptr;
  return static_cast<const orvessa::settings::SettingsSnapshot*>(sim::offered(orvessa::settings::kSnapshotInspectionName));
}

host::rt::Object* HomeScreen::instance(std::string_view className) {
  host::rt::Class* cls = host::rt::getClass(className);
  if (!cls) return nullptr;
  // One shared object per class, made on first use and kept until stop. An unknown class name
  // gives null.
  host::rt::Object*& kept = instances_[cls];
  if (!kept) {
    auto object = std::make_unique<HostObject>();
    kept = sim::makeObject(cls, *object);
    object->label = "(instance)";
    objects_.push_back(std::move(object));
  }
  return kept;
}

host::rt::Object* HomeScreen::newObject(std::string_view className, std::string label) {
  auto object = std::make_unique<HostObject>();
  // Unlike instance, every call makes a fresh object. It is owned by objects_ until stop.
  sim::makeObject(host::rt::getClass(className), *object);
  object->label = std::move(label);
  objects_.push_back(std::move(object));
  return objects_.back()->object();
}

host::rt::Object* HomeScreen::makeBulletin(std::optional<std::string> sectionID, std::string label) {
  host::rt::Object* bulletin = newObject("BBBulletin", std::move(label));
  if (auto* state = sim::stateOf<HostObject>(bulletin)) {
    state->sectionID = std::move(sectionID);
    // The bulletin takes the sender and time-sensitivity of the message being delivered; outside
    // message these are empty and false.
    state->sender = messageSender_;
    state->timeSensitive = messageTimeSensitive_;
  }
  return bulletin;
}

host::rt::Object* HomeScreen::makeBannerContext(std::optional<std::string> section) {
  host::rt::Object* item = newObject("SBBulletinBannerItem");
  if (auto* state = sim::stateOf<HostObject>(item)) state->link = makeBulletin(std::move(section));
  host::rt::Object* context = newObject("SBUIBannerContext");
  // The host reaches the bulletin through this chain: context links to banner item, and banner
  // item links to bulletin.
  if (auto* state = sim::stateOf<HostObject>(context)) state->link = item;
  return context;
}

bool HomeScreen::isReplaced(std::string_view className, std::string_view selector, bool classMethod) const {
  host::rt::Class* cls = host::rt::getClass(className);
  // A class method is looked up on the class's metaclass.
  if (classMethod) cls = host::rt::classOf(host::rt::classObject(cls));
  host::rt::Imp imp = host::rt::lookup(cls, host::rt::selector(selector));
  if (!imp || !tweak_) return false;
  Dl_info info{};
  // dladdr finds the file that holds the implementation. If it cannot, the method does not count
  // as replaced.
  if (!dladdr(reinterpret_cast<void*>(imp), &info) || !info.dli_fname) return false;
  // The implementation in force lives in the tweak's library, not in the host's code.
  void* owner = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY);
  bool replaced = owner == tweak_;
  if (owner) dlclose(owner);
  return replaced;
}

// --- The phone's inputs -------------------------------------------------------------------------
// Each is one call of the system into the process: one turn of its main thread.

namespace sb = host::sb;

bool HomeScreen::ranOrRecord(bool ran, std::string_view event, const std::optional<std::string>& section) {
  // Records only when the input had no effect, as "<event> <section>"; with no section it reads,
  // for example, "banner.held-back (no section)".
  if (!ran) recorder_.record(std::string(event) + " " + (section ? *section : std::string("(no section)")));
  return ran;
}

bool HomeScreen::lockScreenBulletin(std::optional<std::string> section) {
  const sim::Turn turn;
  // The bulletin counts as listed only if the lock-screen list grew during this one call.
  size_t before = phone_.lockScreen.size();
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.send(instance("SBLockScreenNotificationListController"),
                                                                  nullptr, makeBulletin(section), 0, answers_.lightsAndSirens, nullptr);
  const bool listed = ranOrRecord(phone_.lockScreen.size() > before, "lockscreen.held-back", section);
  if (!listed) ++phone_.lockScreenHeldBack;
  return listed;
}

bool HomeScreen::banner(std::optional<std::string> section) {
  const sim::Turn turn;
  size_t before = phone_.banners.size();
  sb::presentBannerForContextReason.send(instance("SBBannerController"), makeBannerContext(section), 0);
  return bannerOutcome(ranOrRecord(phone_.banners.size() > before, "banner.held-back", section));
}

bool HomeScreen::bulletinBanner(std::optional<std::string> section) {
  const sim::Turn turn;
  size_t before = phone_.banners.size();
  host::rt::Object* controller = instance("SBBulletinBannerController");
  host::rt::Object* bulletin = makeBulletin(section);
  // Version 8.2 and later use the longer selector with lights and sirens: "9.0" takes this branch,
  // and "8.1" takes the older one.
  if (host::device::compareNumeric(host::device::systemVersion(), "8.2") >= 0)
    sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.send(controller, nullptr, bulletin, 0, answers_.lightsAndSirens,
                                                                    nullptr);
  else
    sb::observerAddBulletinForFeed.send(controller, nullptr, bulletin, 0);
  return bannerOutcome(ranOrRecord(phone_.banners.size() > before, "bulletin-banner.held-back", section));
}

bool HomeScreen::centreBulletin(std::optional<std::string> section) {
  const sim::Turn turn;
  size_t before = phone_.notificationCentre.size();
  sb::observerAddBulletinForFeed.send(instance("SBBulletinObserverViewController"), nullptr, makeBulletin(section), 0);
  const bool listed = ranOrRecord(phone_.notificationCentre.size() > before, "centre.held-back", section);
  if (!listed) ++phone_.centreHeldBack;
  return listed;
}

bool HomeScreen::bannerOutcome(bool shown) {
  if (shown)
    phone_.bannerShownAt = sim::loop::now();
  else
    ++phone_.bannersHeldBack;
  return shown;
}

bool HomeScreen::lock() {
  // Locking a locked phone records nothing and returns false. unlock works the same way.
  if (phone_.locked) return false;
  phone_.locked = true;
  recorder_.record("device.locked");
  return true;
}

bool HomeScreen::unlock() {
  if (!phone_.locked) return false;
  phone_.locked = false;
  recorder_.record("device.unlocked");
  return true;
}

MessageOutcome HomeScreen::message(std::optional<std::string> section, std::optional<std::string> sender,
                                   bool timeSensitive) {
  // Every bulletin made for this message carries them; none made after it.
  messageSender_ = std::move(sender);
  messageTimeSensitive_ = timeSensitive;
  struct Forget {
    HomeScreen* home;
    // The destructor resets sender and time-sensitivity on every way out of message, so later
    // bulletins carry neither.
    ~Forget() {
      home->messageSender_.reset();
      home->messageTimeSensitive_ = false;
    }
  } forget{this};
  MessageOutcome outcome;
  // A locked phone gets the lock-screen bulletin. An unlocked phone gets the banner path. Both
  // cases also go to the notification centre.
  if (phone_.locked) {
    outcome.toLockScreen = true;
    outcome.lockScreen = lockScreenBulletin(section);
  } else {
    outcome.toBanner = true;
    // The bulletin banner controller takes the bulletin and hands its banner to the banner
    // controller, which presents it: one banner on screen, through both hooked methods.
    const double shownAt = phone_.bannerShownAt;
    // bulletinBanner adds one banner. That banner and its time are taken back, so the one banner()
    // adds is the only one on screen. If the first step held the banner back, banner() is not
    // tried at all.
    if (bulletinBanner(section)) {
      phone_.banners.pop_back();
      phone_.bannerShownAt = shownAt;
      outcome.banner = banner(section);
    }
  }
  outcome.centre = centreBulletin(section);
  return outcome;
}

void HomeScreen::openNotificationCentre() {
  const sim::Turn turn;
  sb::loadView.send(instance("SBBulletinRootViewController"));
}

bool HomeScreen::lockScreenSuppressesCentre() {
  const sim::Turn turn;
  bool suppresses = sb::suppressesNotificationCenter.send(instance("SBLockScreenViewController"));
  recorder_.record(suppresses ? "lockscreen.centre-suppressed" : "lockscreen.centre-allowed");
  return suppresses;
}

CallOutcome HomeScreen::incomingCall(std::optional<std::string> caller) {
  const sim::Turn turn;
  auto answered = [&](host::rt::Object* object, const char* refused) {
    // A null answer from the host counts as refused and records the given event.
    if (!object) recorder_.record(refused);
    return object != nullptr;
  };
  CallOutcome outcome;
  outcome.callCenter = answered(sb::init.send(newObject("CTCallCenter")), "call.center-refused");
  // The reference carries the call the platform made for it; both know the other party.
  host::rt::Object* ref = newObject("CTCallRef", "call reference");
  host::rt::Object* madeCall = newObject("CTCall", "call");
  for (host::rt::Object* end : {ref, madeCall})
    if (auto* state = sim::stateOf<HostObject>(end)) state->address = caller;
  if (auto* state = sim::stateOf<HostObject>(ref)) state->link = madeCall;
  // callForCTCallRef is sent to the CTCall class object, so it is a class method.
  host::rt::Object* call = sb::callForCTCallRef.send(host::rt::classObject(host::rt::getClass("CTCall")), ref);
  outcome.callForRef = answered(call, "call.ref-refused");
  outcome.callObject = answered(sb::initWithCall.send(newObject("TUTelephonyCall"), call), "call.object-refused");
  host::rt::Object* screen = sb::initWithNibNameBundle.send(newObject("PHInCallRootViewController"), nullptr, nullptr);
  outcome.inCallScreen = answered(screen, "incall.refused");
  // The screen is presented only when one was made.
  if (screen) outcome.inCallScreenCalls = presentInCallScreen(screen);
  return outcome;
}

int HomeScreen::presentInCallScreen(host::rt::Object* screen) {
  // The mark lets the count below cover only events recorded by these four view messages.
  size_t mark = recorder_.events().size();
  sb::loadView.send(screen);
  sb::willAppearInRemoteViewController.send(screen, nullptr);
  sb::viewWillAppear.send(screen, true);
  sb::viewDidAppear.send(screen, true);
  return static_cast<int>(recorder_.countSince(mark, "PHInCallRootViewController.") + recorder_.countSince(mark, "incall."));
}

void HomeScreen::ringer(bool muted) {
  const sim::Turn turn;
  sb::setRingerMuted.send(instance("SBMediaController"), muted);
}

void HomeScreen::playback(bool playing) {
  const sim::Turn turn;
  sb::nowPlayingControllerPlaybackStateDidChange.send(instance("MPUSystemMediaControlsViewController"), nullptr, playing);
}

void HomeScreen::appToFront(std::optional<std::string> bundleId) {
  const sim::Turn turn;
  host::rt::Object* app = nullptr;
  if (bundleId) {
    // Each bundle id keeps one application object across calls. No bundle id means no front app,
    // and null is sent.
    host::rt::Object*& known = applications_[*bundleId];
    if (!known) {
      known = newObject("SBApplication", *bundleId);
      // The bundle id is moved only after it has served as the key and label.
      if (auto* state = sim::stateOf<HostObject>(known)) state->sectionID = std::move(bundleId);
    }
    app = known;
  }
  if (auto* state = sim::stateOf<HostObject>(application_)) state->link = app;
  sb::frontDisplayDidChange.send(application_, app);
  noteNewAlerts();
}

std::optional<std::string> HomeScreen::frontApp() const {
  return sb::bundleIdentifier.send(sb::accessibilityFrontMostApplication.send(application_));
}

sim::ToggleEventResult HomeScreen::toggleEvent() {
  sim::ToggleEventResult result = sim::sendToggleEvent(orvessa::listener::kListenerName);
  // Three outcomes: not delivered, delivered and handled, or delivered but not handled.
  recorder_.record(!result.delivered ? "toggle.unheard" : result.handled ? "toggle.handled" : "toggle.unhandled");
  noteNewAlerts();
  return result;
}

sim::ToggleEventResult HomeScreen::abortToggleEvent() {
  sim::ToggleEventResult result = sim::sendToggleEvent(orvessa::listener::kListenerName, /*abort=*/true);
  recorder_.record(result.delivered ? "toggle.aborted" : "toggle.unheard");
  return result;
}

bool HomeScreen::answerAlert(int64_t buttonIndex) {
  const std::vector<sim::AlertOnScreen> shown = sim::alertsOnScreen();
  // Only the alert on top can be answered, and only with an index inside its button list.
  if (shown.empty() || buttonIndex < 0 || buttonIndex >= static_cast<int64_t>(shown.front().buttons.size()))
    return false;
  recorder_.record("alert.answered " + shown.front().buttons[static_cast<size_t>(buttonIndex)]);
  sim::answerAlert(shown.front().id, buttonIndex);
  noteNewAlerts();
  return true;
}

bool HomeScreen::answerAlertWith(std::string_view buttonTitle) {
  const std::vector<sim::AlertOnScreen> shown = sim::alertsOnScreen();
  if (shown.empty()) return false;
  const std::vector<std::string>& buttons = shown.front().buttons;
  auto found = std::find(buttons.begin(), buttons.end(), buttonTitle);
  // The first button with that title is chosen. An unknown title answers nothing.
  return found != buttons.end() && answerAlert(found - buttons.begin());
}

void HomeScreen::noteNewAlerts() {
  for (const sim::AlertOnScreen& alert : sim::alertsOnScreen()) {
    // Each alert whose id is above lastAlertSeen_ is recorded, and the mark moves to that id.
    // start resets the mark to 0.
    if (alert.id <= lastAlertSeen_) continue;
    recorder_.record("alert.shown " + alert.title);
    lastAlertSeen_ = alert.id;
  }
}

}  // namespace sim::device
