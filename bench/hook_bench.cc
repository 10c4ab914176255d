// Hook overhead: the lock-screen, banner and call-object messages sent to the home screen with the
// tweak's replacements in force, against the same messages sent to look-alike classes that carry
// the host's own implementations and no replacement (the floor: the message as the phone would
// run it without the tweak). With 10, 1,000 and 10,000 silenced apps.
//
// The host classes record what they do; every case forgets those records every 256 iterations,
// the floor as well, so the two sides pay the same for them.
#include <memory>
#include <optional>
#include <string>

#include "bench/support.h"
#include "host/springboard.h"
#include "sim/platform/runtime/object_state.h"

namespace bench {
namespace {

namespace sb = host::sb;
using host::rt::Object;
using sim::device::HostObject;

const int kAppCounts[] = {10, 1000, 10000};

struct HookWorld : World {
  std::unique_ptr<BootedHome> booted;
  // The replaced classes' instances, and unreplaced look-alikes carrying the host's own methods.
  Object* lockList = nullptr;
  Object* lockListFloor = nullptr;
  Object* banners = nullptr;
  Object* bannersFloor = nullptr;
  Object* telephonyCall = nullptr;
  Object* telephonyCallFloor = nullptr;
  // The host's own implementations, as the device registered them.
  decltype(sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply)::Impl lockListImp = nullptr;
  decltype(sb::presentBannerForContextReason)::Impl bannerImp = nullptr;
  decltype(sb::initWithCall)::Impl initWithCallImp = nullptr;
  // Look-alikes whose implementations do nothing: the message alone, without the simulated host's
  // record-keeping, which a phone does not have.
  Object* lockListBare = nullptr;
  Object* bannersBare = nullptr;
  Object* telephonyCallBare = nullptr;
  // Bulletins and banner contexts of an app that is not silenced and of one that is.
  Object* bulletinPassing = nullptr;
  Object* bulletinHeld = nullptr;
  Object* contextPassing = nullptr;
  Object* contextHeld = nullptr;
  std::vector<std::unique_ptr<HostObject>> owned;
  std::string settingsBytes;  // the settings file as the marker cases found it
  unsigned ticks = 0;

  void tick() {
    if ((++ticks & 255) == 0) booted->forgetRecords();
  }

  Object* make(std::string_view className, Object* link = nullptr) {
    auto object = std::make_unique<HostObject>();
    sim::makeObject(host::rt::getClass(className), *object);
    object->link = link;
    owned.push_back(std::move(object));
    return owned.back()->object();
  }

  Object* bannerContext(const std::string& section) {
    Object* bulletin = booted->home->makeBulletin(section);
    return make("SBUIBannerContext", make("SBBulletinBannerItem", bulletin));
  }

  // A class with no superclass carrying `imp` for `message`, and an instance of it.
  template <typename Message>
  Object* lookAlike(const char* name, const Message& message, typename Message::Impl imp) {
    host::rt::Class* cls = host::rt::defineClass(name, nullptr);
    message.add(cls, imp);
    auto object = std::make_unique<HostObject>();
    sim::makeObject(cls, *object);
    owned.push_back(std::move(object));
    return owned.back()->object();
  }
};

// The world of the case being run, set by its prepare step.
HookWorld* current = nullptr;

// Quiet mode on with the lock-screen and banner options, no sounds for held-back bulletins, no
// call veto; markers (noIcon and iconNoti) as asked.
std::unique_ptr<HookWorld> makeWorld(int apps, bool markers, int modes = 0, bool letsThrough = false) {
  auto world = std::make_unique<HookWorld>();
  HookWorld* w = world.get();
  SettingsShape shape{.trueFlags = {"isOrvessaActive", "hideLS", "inNoti"}, .apps = apps, .modes = modes,
                      .modeLetsThrough = letsThrough};
  if (markers) shape.trueFlags.insert(shape.trueFlags.end(), {"noIcon", "iconNoti"});
  world->booted = std::make_unique<BootedHome>(shape, [w] {
    w->lockListImp = sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.implementationFor(
        host::rt::getClass("SBLockScreenNotificationListController"));
    w->bannerImp = sb::presentBannerForContextReason.implementationFor(host::rt::getClass("SBBannerController"));
    w->initWithCallImp = sb::initWithCall.implementationFor(host::rt::getClass("TUTelephonyCall"));
  });
  sim::device::HomeScreen& home = *world->booted->home;
  world->lockList = home.instance("SBLockScreenNotificationListController");
  world->banners = home.instance("SBBannerController");
  world->telephonyCall = world->make("TUTelephonyCall");
  world->lockListFloor = world->lookAlike("BenchLockScreenList", sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply,
                                          world->lockListImp);
  world->bannersFloor = world->lookAlike("BenchBannerController", sb::presentBannerForContextReason, world->bannerImp);
  world->telephonyCallFloor = world->lookAlike("BenchTelephonyCall", sb::initWithCall, world->initWithCallImp);
  world->lockListBare = world->lookAlike("BenchBareLockScreenList", sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply,
                                         [](Object*, host::rt::Selector, Object*, Object*, uint64_t, bool, Object*) {});
  world->bannersBare = world->lookAlike("BenchBareBannerController", sb::presentBannerForContextReason,
                                        [](Object*, host::rt::Selector, Object*, int64_t) {});
  world->telephonyCallBare = world->lookAlike("BenchBareTelephonyCall", sb::initWithCall,
                                              [](Object* self, host::rt::Selector, Object*) { return self; });
  const std::string passing = "com.example.notsilenced";
  const std::string held = appId(apps / 2);
  world->bulletinPassing = home.makeBulletin(passing);
  world->bulletinHeld = home.makeBulletin(held);
  world->contextPassing = world->bannerContext(passing);
  world->contextHeld = world->bannerContext(held);
  return world;
}

// The call veto is switched in the tweak's snapshot (where a settings load would set it), so that
// both call cases share one world.
void enter(int apps, bool markers, bool callVeto, int modes = 0, bool letsThrough = false) {
  current = &bench::useWorld<HookWorld>(std::string("hook ")
                                            .append(std::to_string(apps))
                                            .append(markers ? " markers" : "")
                                            .append(modes ? " modes" : "")
                                            .append(letsThrough ? " letting through" : ""),
                                        [&] { return makeWorld(apps, markers, modes, letsThrough); });
  const_cast<orvessa::settings::SettingsSnapshot*>(current->booted->home->snapshot())->inCallDetectEnabled = callVeto;
}

void lockScreen(Object* receiver, Object* bulletin) {
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.send(receiver, nullptr, bulletin, 0, true, nullptr);
  current->tick();
}
void banner(Object* receiver, Object* context) {
  sb::presentBannerForContextReason.send(receiver, context, 0);
  current->tick();
}
void telephonyCall(Object* receiver) {
  benchmark::DoNotOptimize(sb::initWithCall.send(receiver, nullptr));
  current->tick();
}

// Calls between forgetting the records: enough to time, few enough to stay in the caches.
constexpr int kBatch = 256;

const struct Register {
  Register() {
    for (int apps : kAppCounts) {
      const std::string n = std::string("/").append(std::to_string(apps));
      auto plain = [apps] { enter(apps, false, false); };
      auto vetoed = [apps] { enter(apps, false, true); };
      // Lock-screen list: the passing bulletin is listed and its sound requested; the held one is
      // dropped.
      addPairedCase("hook/lockscreen/pass-through" + n, plain, [] { lockScreen(current->lockList, current->bulletinPassing); },
                    [] { lockScreen(current->lockListFloor, current->bulletinPassing); }, kBatch);
      addPairedCase("hook/lockscreen/held-back" + n, plain, [] { lockScreen(current->lockList, current->bulletinHeld); },
                    [] { lockScreen(current->lockListFloor, current->bulletinHeld); }, kBatch);
      // Banners: the section is three messages away from the context.
      addPairedCase("hook/banner/pass-through" + n, plain, [] { banner(current->banners, current->contextPassing); },
                    [] { banner(current->bannersFloor, current->contextPassing); }, kBatch);
      addPairedCase("hook/banner/held-back" + n, plain, [] { banner(current->banners, current->contextHeld); },
                    [] { banner(current->bannersFloor, current->contextHeld); }, kBatch);
      // The telephony call object: made while the call veto does not hold, refused while it does.
      addPairedCase("hook/call/pass-through" + n, plain, [] { telephonyCall(current->telephonyCall); },
                    [] { telephonyCall(current->telephonyCallFloor); }, kBatch);
      addPairedCase("hook/call/held-back" + n, vetoed, [] { telephonyCall(current->telephonyCall); },
                    [] { telephonyCall(current->telephonyCallFloor); }, kBatch);
    }
    // Five named modes defined, one of them on: the mode's policy is resolved at the settings load,
    // so each hooked call should cost what it does without modes (the rows above, same app count).
    for (int apps : {10, 1000}) {
      const std::string n = std::string("/").append(std::to_string(apps));
      auto modes = [apps] { enter(apps, false, false, 5); };
      auto modesVetoed = [apps] { enter(apps, false, true, 5); };
      addPairedCase("hook/lockscreen/pass-through/five-modes" + n, modes,
                    [] { lockScreen(current->lockList, current->bulletinPassing); },
                    [] { lockScreen(current->lockListFloor, current->bulletinPassing); }, kBatch);
      addPairedCase("hook/lockscreen/held-back/five-modes" + n, modes, [] { lockScreen(current->lockList, current->bulletinHeld); },
                    [] { lockScreen(current->lockListFloor, current->bulletinHeld); }, kBatch);
      addPairedCase("hook/banner/held-back/five-modes" + n, modes, [] { banner(current->banners, current->contextHeld); },
                    [] { banner(current->bannersFloor, current->contextHeld); }, kBatch);
      addPairedCase("hook/call/held-back/five-modes" + n, modesVetoed, [] { telephonyCall(current->telephonyCall); },
                    [] { telephonyCall(current->telephonyCallFloor); }, kBatch);
      // The mode on lets allowed people's and time-sensitive messages through: a bulletin it holds
      // back is asked for its mark and its sender first, two messages to the host.
      auto lettingThrough = [apps] { enter(apps, false, false, 5, true); };
      addPairedCase("hook/lockscreen/held-back/five-modes-letting-through" + n, lettingThrough,
                    [] { lockScreen(current->lockList, current->bulletinHeld); },
                    [] { lockScreen(current->lockListFloor, current->bulletinHeld); }, kBatch);
      addPairedCase("hook/banner/held-back/five-modes-letting-through" + n, lettingThrough,
                    [] { banner(current->banners, current->contextHeld); },
                    [] { banner(current->bannersFloor, current->contextHeld); }, kBatch);
    }
    // The host's own sound method, which the lock-screen replacement asks for on a passing
    // bulletin (host work the replacement requests, not its own), against the lock-screen floor.
    addPairedCase(
        "hook/lockscreen/host-sound-request/10", [] { enter(10, false, false); },
        [] {
          sb::playSoundForBulletinIfPossible.send(current->lockList, current->bulletinPassing);
          current->tick();
        },
        [] { lockScreen(current->lockListFloor, current->bulletinPassing); }, kBatch);
    // The host's work of a passing lock-screen bulletin as the replacement makes it: the sound
    // request, then the list's own method, back to back. The simulated host's record-keeping
    // allocates for both, and the allocator's cost for the pair is not the sum of its costs for
    // each alone (callgrind: about 140 instructions more in malloc and free), so the tweak's own
    // work is what is left once this is taken away.
    addPairedCase(
        "hook/lockscreen/host-sound-then-list/10", [] { enter(10, false, false); },
        [] {
          sb::playSoundForBulletinIfPossible.send(current->lockList, current->bulletinPassing);
          lockScreen(current->lockListFloor, current->bulletinPassing);
        },
        [] { lockScreen(current->lockListFloor, current->bulletinPassing); }, kBatch);
    // The simulated host's record-keeping in each floor: the host's own implementation against one
    // that does nothing, both on look-alikes. The tweak's own work per call is what is left of the
    // replaced call once the host's work (the floor, and the sound request where the replacement
    // must make it) is taken away; a held-back call runs no host work, so its message alone is the
    // empty one.
    auto ten = [] { enter(10, false, false); };
    addPairedCase(
        "hook/lockscreen/record-keeping/10", ten, [] { lockScreen(current->lockListFloor, current->bulletinPassing); },
        [] { lockScreen(current->lockListBare, current->bulletinPassing); }, kBatch);
    addPairedCase(
        "hook/banner/record-keeping/10", ten, [] { banner(current->bannersFloor, current->contextPassing); },
        [] { banner(current->bannersBare, current->contextPassing); }, kBatch);
    addPairedCase(
        "hook/call/record-keeping/10", ten, [] { telephonyCall(current->telephonyCallFloor); },
        [] { telephonyCall(current->telephonyCallBare); }, kBatch);
    // The host's answers that a replacement must ask for to know the app: a bulletin's section, and
    // for a banner the same three messages away from its context. Against the empty message.
    addPairedCase(
        "hook/lockscreen/host-reads/10", ten,
        [] {
          benchmark::DoNotOptimize(sb::sectionID.send(current->bulletinPassing));
          current->tick();
        },
        [] { lockScreen(current->lockListBare, current->bulletinPassing); }, kBatch);
    addPairedCase(
        "hook/banner/host-reads/10", ten,
        [] {
          benchmark::DoNotOptimize(sb::sectionID.send(sb::pullDownNotification.send(sb::item.send(current->contextPassing))));
          current->tick();
        },
        [] { banner(current->bannersBare, current->contextPassing); }, kBatch);
    // Marker writes: with markers on (noIcon and iconNoti), a held-back bulletin also switches the
    // icon, sets its marker in the settings file by read-modify-write (the banner path once more
    // through the preference domain, whose any-host store is that same file and already holds it,
    // so that synchronise writes nothing) and posts. Against the floor of the one bare atomic write
    // of the file's bytes that each makes, beside the file.
    for (int apps : kAppCounts) {
      const std::string n = std::string("/").append(std::to_string(apps));
      auto markers = [apps] {
        enter(apps, true, false);
        current->settingsBytes = readWhole(current->booted->device.settingsPath());
      };
      auto floor = [] { bareAtomicWrite(besideForFloor(current->booted->device.settingsPath()), current->settingsBytes); };
      addPairedCase("marker/lockscreen" + n, markers, [] { lockScreen(current->lockList, current->bulletinHeld); }, floor);
      addPairedCase("marker/banner" + n, markers, [] { banner(current->banners, current->contextHeld); }, floor);
    }
  }
} registerHookCases;

}  // namespace
}  // namespace bench
