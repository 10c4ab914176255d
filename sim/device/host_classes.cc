// The home-screen process's own classes. Where the phone has a class inherit a method (view
// controllers inherit loadView and the appearance calls), so does the simulation, so that hooking
// a subclass must leave the superclass alone.
#include "sim/device/host_classes.h"

#include <string>

#include "host/springboard.h"
#include "sim/device/home_screen.h"
#include "sim/platform/runtime/object_state.h"

namespace sim::device {
namespace {

using host::rt::Class;
using host::rt::Object;
using host::rt::Selector;
namespace sb = host::sb;

// Drops the event when no home screen is live, so host methods can run with no recorder attached.
void record(std::string event) {
  if (Recorder* recorder = HomeScreen::current()) recorder->record(std::move(event));
}

// What the screens show follows what the host itself did.
template <typename Change>
void onScreen(Change change) {
  // The change runs only against the live home screen's PhoneState, and only the host methods in
  // this file call it, so the screens change when the host's own method ran and never for a
  // held-back item.
  if (PhoneState* phone = HomeScreen::currentPhone()) change(*phone);
}

// The receiver's runtime class, so methods defined once on UIViewController record under the
// subclass that got them, e.g. "PHInCallRootViewController.loadView".
std::string nameOf(const Object* object) { return std::string(host::rt::className(host::rt::classOf(object))); }

std::string sectionOf(Object* bulletin) {
  // Asked through a message send rather than read off the state, so a replaced sectionID is
  // honoured; an empty answer becomes "(no section)", the form the event lines use.
  const sb::BorrowedString section = sb::sectionID.send(bulletin);
  return std::string(section ? *section : "(no section)");
}

// Every caller checks the answer for null before reading a field.
const HostObject* asHost(const Object* object) { return sim::stateOf<HostObject>(object); }

Class* define(const char* name, Class* superclass = nullptr) { return host::rt::defineClass(name, superclass); }

// Shared by both of SBBulletinBannerController's entry points, so either system version's method
// records and shows the bulletin the same way.
void showBulletinBanner(Object* bulletin) {
  record("bulletin-banner.shown " + sectionOf(bulletin));
  onScreen([&](PhoneState& phone) { phone.banners.push_back(sectionOf(bulletin)); });
}

}  // namespace

void defineHostClasses() {
  // UIApplication is looked up, not defined; every other class here is defined, superclasses
  // before the subclasses given them.
  Class* application = host::rt::getClass("UIApplication");
  Class* springBoard = define("SpringBoard", application);
  sb::applicationDidFinishLaunching.add(springBoard, [](Object*, Selector, Object*) { record("springboard.launched"); });
  sb::applicationSignificantTimeChange.add(springBoard, [](Object*, Selector, Object*) { record("springboard.time-changed"); });
  sb::frontDisplayDidChange.add(springBoard, [](Object*, Selector, Object* display) {
    const HostObject* app = asHost(display);
    // The display is an application object whose sectionID field holds its bundle identifier; with
    // no state or no identifier the event reads "(home screen)".
    record("springboard.front " + (app && app->sectionID ? *app->sectionID : std::string("(home screen)")));
  });
  // The application object links to the application in front; none at the home screen.
  sb::accessibilityFrontMostApplication.add(springBoard, [](Object* self, Selector) -> Object* {
    const HostObject* app = asHost(self);
    // A null answer both at the home screen and for an application object without state.
    return app ? app->link : nullptr;
  });
  Class* sbApplication = define("SBApplication");
  sb::bundleIdentifier.add(sbApplication, [](Object* self, Selector) -> sb::OptionalString {
    const HostObject* app = asHost(self);
    // An application's bundle identifier lives in the sectionID field, the one a bulletin uses for
    // its section.
    return app ? app->sectionID : std::nullopt;
  });

  Class* media = define("SBMediaController");
  sb::setRingerMuted.add(media, [](Object*, Selector, bool muted) {
    record(muted ? "ringer.muted" : "ringer.unmuted");
    // The ringer state changes only when this host method ran.
    onScreen([&](PhoneState& phone) { phone.ringerMuted = muted; });
  });

  Class* telephonyCall = define("TUTelephonyCall");
  sb::initWithCall.add(telephonyCall, [](Object* self, Selector, Object*) -> Object* {
    record("call.object-created");
    // Answers the receiver, a non-nil object; a replacement answering nil ends this road of the
    // call.
    return self;
  });
  Class* callCenter = define("CTCallCenter");
  sb::init.add(callCenter, [](Object* self, Selector) -> Object* {
    // As with initWithCall:, the receiver stands for a made call centre.
    record("call.center-created");
    return self;
  });
  Class* callRef = define("CTCallRef");  // an opaque reference, passed along and asked for its caller
  Class* call = define("CTCall");
  // The class method answers the call for a reference (the one the reference carries; the class
  // itself for a reference that carries none); an instance method of the same name also exists, so
  // that hooking one must not touch the other.
  sb::callForCTCallRef.add(host::rt::classOf(host::rt::classObject(call)), [](Object* self, Selector, Object* ref) -> Object* {
    // This implementation is added to CTCall's metaclass, keeping it apart from the instance
    // method of the same name added below.
    record("call.for-ref");
    const HostObject* state = asHost(ref);
    // The call the reference links to; with no state or no link, the receiver, which is the CTCall
    // class object itself.
    return state && state->link ? state->link : self;
  });
  // The same implementation on the reference and the call, each answering its own address field.
  for (Class* end : {callRef, call})
    sb::callAddress.add(end, [](Object* self, Selector) -> sb::BorrowedString {
      const HostObject* state = asHost(self);
      // No state or no address answers none: a withheld or unknown caller.
      if (!state || !state->address) return std::nullopt;
      // Borrows the stored string, which lives as long as the host object, kept until the process
      // ends.
      return std::string_view(*state->address);
    });
  sb::callForCTCallRef.add(call, [](Object* self, Selector, Object*) -> Object* {
    record("call.instance-for-ref");
    // Its event, call.instance-for-ref, shows whether this instance side was ever reached.
    return self;
  });

  // Defined before the view-controller subclasses below, which inherit init, loadView and the two
  // appearance calls from it instead of having their own.
  Class* viewController = define("UIViewController");
  sb::initWithNibNameBundle.add(viewController, [](Object* self, Selector, Object*, Object*) -> Object* {
    record(nameOf(self) + ".init");
    return self;
  });
  sb::loadView.add(viewController, [](Object* self, Selector) { record(nameOf(self) + ".loadView"); });
  sb::viewWillAppear.add(viewController, [](Object* self, Selector, bool) { record(nameOf(self) + ".viewWillAppear"); });
  sb::viewDidAppear.add(viewController, [](Object* self, Selector, bool) { record(nameOf(self) + ".viewDidAppear"); });

  Class* inCall = define("PHInCallRootViewController", viewController);
  // The only method PHInCallRootViewController has of its own.
  sb::willAppearInRemoteViewController.add(inCall, [](Object*, Selector, Object*) { record("incall.willAppearInRemote"); });

  Class* lockScreenList = define("SBLockScreenNotificationListController");
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.add(
      lockScreenList, [](Object*, Selector, Object*, Object* bulletin, uint64_t, bool lightsAndSirens, Object*) {
        // The flag as received: a tweak that lets a bulletin through must pass it on unchanged.
        record("lockscreen.listed " + sectionOf(bulletin) + (lightsAndSirens ? "" : " without lights-and-sirens"));
        // Listed only when the host's own method ran; the lights-and-sirens flag does not change
        // what the list holds.
        onScreen([&](PhoneState& phone) { phone.lockScreen.push_back(sectionOf(bulletin)); });
      });
  sb::playSoundForBulletinIfPossible.add(lockScreenList,
                                         [](Object*, Selector, Object* bulletin) { record("sound.bulletin " + sectionOf(bulletin)); });

  Class* lockScreen = define("SBLockScreenViewController", viewController);
  sb::suppressesNotificationCenter.add(lockScreen, [](Object*, Selector) {
    // The scenario's setting from the live home screen's answers; false when no home screen is
    // live.
    const HostAnswers* answers = HomeScreen::currentAnswers();
    return answers && answers->suppressesCentre;
  });

  Class* banners = define("SBBannerController");
  sb::presentBannerForContextReason.add(banners, [](Object*, Selector, Object* context, int64_t) {
    // The section is reached context, item, pull-down notification, each a message send, so a
    // replacement of any of the three changes the section recorded; the reason argument is not
    // read.
    std::string section = sectionOf(sb::pullDownNotification.send(sb::item.send(context)));
    record("banner.presented " + section);
    onScreen([&](PhoneState& phone) { phone.banners.push_back(section); });
  });
  sb::playSoundForContext.add(banners, [](Object*, Selector, Object* context) {
    // The same chain as for presenting, but only the sound is recorded.
    record("sound.banner " + sectionOf(sb::pullDownNotification.send(sb::item.send(context))));
  });

  Class* centreList = define("SBBulletinObserverViewController", viewController);
  sb::observerAddBulletinForFeed.add(centreList, [](Object*, Selector, Object*, Object* bulletin, uint64_t) {
    record("centre.listed " + sectionOf(bulletin));
    // The centre's list grows only when this host method ran.
    onScreen([&](PhoneState& phone) { phone.notificationCentre.push_back(sectionOf(bulletin)); });
  });
  // No methods of its own: its loadView is UIViewController's and records
  // "SBBulletinRootViewController.loadView".
  define("SBBulletinRootViewController", viewController);

  Class* bulletinBanners = define("SBBulletinBannerController");
  // Both selectors are defined on this class, the reply variant ignoring its flag and reply, so
  // whichever one a driver sends finds a host implementation.
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.add(
      bulletinBanners, [](Object*, Selector, Object*, Object* bulletin, uint64_t, bool, Object*) { showBulletinBanner(bulletin); });
  sb::observerAddBulletinForFeed.add(bulletinBanners,
                                     [](Object*, Selector, Object*, Object* bulletin, uint64_t) { showBulletinBanner(bulletin); });

  Class* mediaControls = define("MPUSystemMediaControlsViewController", viewController);
  sb::nowPlayingControllerPlaybackStateDidChange.add(mediaControls, [](Object*, Selector, Object*, bool playing) {
    record(playing ? "playback.started" : "playback.stopped");
    // The playing flag follows the argument the host received.
    onScreen([&](PhoneState& phone) { phone.playing = playing; });
  });

  // Bulletins and banners: what the tweak reads off them.
  Class* bulletin = define("BBBulletin");
  sb::sectionID.add(bulletin, [](Object* self, Selector) -> sb::BorrowedString {
    const HostObject* state = asHost(self);
    // No state or no section answers none, which sectionOf turns into "(no section)".
    return state && state->sectionID ? sb::BorrowedString(*state->sectionID) : std::nullopt;
  });
  sb::senderAddress.add(bulletin, [](Object* self, Selector) -> sb::BorrowedString {
    const HostObject* state = asHost(self);
    // A bulletin not from a person answers none.
    return state && state->sender ? sb::BorrowedString(*state->sender) : std::nullopt;
  });
  sb::isTimeSensitive.add(bulletin, [](Object* self, Selector) -> bool {
    const HostObject* state = asHost(self);
    // False for a bulletin without state.
    return state && state->timeSensitive;
  });
  Class* bannerContext = define("SBUIBannerContext");
  sb::item.add(bannerContext, [](Object* self, Selector) -> Object* {
    const HostObject* context = asHost(self);
    // The context's link field holds its item; the item's link below holds its pull-down
    // notification.
    return context ? context->link : nullptr;
  });
  Class* bannerItem = define("SBBulletinBannerItem");
  sb::pullDownNotification.add(bannerItem, [](Object* self, Selector) -> Object* {
    const HostObject* item = asHost(self);
    return item ? item->link : nullptr;
  });
}

}  // namespace sim::device
