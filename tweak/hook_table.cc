/*
 * Lists the host methods the tweak replaces, each with its class, selector, instance or class
 * kind, version condition and installer. installHookTable reads the system version once, skips
 * entries whose condition fails in shouldInstall, looks each class up by name, moves class methods
 * to the metaclass and passes the target to the entry's installer. Table order is install order.
 */
#include "tweak/hook_table.h"

#include <array>

#include "host/device.h"
#include "policies/call_policy.h"
#include "policies/front_app_policy.h"
#include "policies/notification_policy.h"
#include "policies/playback_follow.h"
#include "tweak/launch.h"
#include "tweak/quiet_hours.h"
#include "tweak/ringer_follow.h"

namespace orvessa::tweak {
namespace {

using namespace orvessa::policies;
constexpr auto I = MethodKind::Instance;
constexpr auto Always = InstallWhen::Always;
// Shared by the lock-screen list entry and the from-8.2 banner entry, so both replace the same
// selector.
constexpr const char* kAddBulletinWithReply = "observer:addBulletin:forFeed:playLightsAndSirens:withReply:";

// The 20 must equal the number of entries listed, or the remaining slots hold empty entries that
// the install loop still visits.
const std::array<HookEntry, 20> kHookTable{{
    {"SpringBoard", "applicationDidFinishLaunching:", I, Always, &hookLaunch},
    {"SpringBoard", "applicationSignificantTimeChange:", I, Always, &hookSignificantTimeChange},
    {"SpringBoard", "frontDisplayDidChange:", I, Always, &hookFrontDisplay},
    {"SBMediaController", "setRingerMuted:", I, Always, &hookRingerSwitch},
    {"TUTelephonyCall", "initWithCall:", I, Always, &hookTelephonyCall},
    {"CTCallCenter", "init", I, Always, &hookCallCenter},
    {"CTCall", "callForCTCallRef:", MethodKind::Class, Always, &hookCallForRef},
    {"SBLockScreenNotificationListController", kAddBulletinWithReply, I, Always, &hookLockScreenList},
    {"SBLockScreenViewController", "suppressesNotificationCenter", I, Always, &hookLockScreenSuppressesCentre},
    {"SBBannerController", "_presentBannerForContext:reason:", I, Always, &hookBannerPresentation},
    {"SBBulletinObserverViewController", "observer:addBulletin:forFeed:", I, Always, &hookNotificationCentreList},
    {"SBBulletinRootViewController", "loadView", I, Always, &hookNotificationCentreRootView},
    {"PHInCallRootViewController", "initWithNibName:bundle:", I, Always, &hookInCallInit},
    {"PHInCallRootViewController", "_willAppearInRemoteViewController:", I, Always, &hookInCallWillAppearInRemote},
    {"PHInCallRootViewController", "viewDidAppear:", I, Always, &hookInCallViewDidAppear},
    {"PHInCallRootViewController", "viewWillAppear:", I, Always, &hookInCallViewWillAppear},
    {"PHInCallRootViewController", "loadView", I, Always, &hookInCallLoadView},
    {"MPUSystemMediaControlsViewController", "nowPlayingController:playbackStateDidChange:", I, Always, &hookPlaybackState},
    {"SBBulletinBannerController", kAddBulletinWithReply, I, InstallWhen::From8_2, &hookBulletinBannerWithReply},
    {"SBBulletinBannerController", "observer:addBulletin:forFeed:", I, InstallWhen::UpTo8_1_2, &hookBulletinBanner},
}};

}  // namespace

std::span<const HookEntry> hookTable() { return kHookTable; }

bool shouldInstall(InstallWhen when, std::string_view systemVersion) {
  switch (when) {
    case InstallWhen::Always:
      return true;
    // On "8.1.2" only the UpTo8_1_2 banner entry installs, and on "8.2" only the From8_2 one.
    // Under numeric comparison a version between them, such as "8.1.3", meets neither condition,
    // so no SBBulletinBannerController method is replaced.
    case InstallWhen::From8_2:
      return host::device::compareNumeric(systemVersion, "8.2") >= 0;
    case InstallWhen::UpTo8_1_2:
      return host::device::compareNumeric(systemVersion, "8.1.2") <= 0;
  }
  // Reached only for a value outside the named enumerators, which then installs nothing.
  return false;
}

void installHookTable() {
  // Read once, so every entry is judged against the same version.
  const std::string version = host::device::systemVersion();
  for (const HookEntry& entry : kHookTable) {
    if (!shouldInstall(entry.when, version)) continue;
    host::rt::Class* target = host::rt::getClass(entry.className);
    // Only the CTCall entry takes this path: its class method lives on the metaclass, reached as
    // the class of the class object.
    if (entry.kind == MethodKind::Class) target = host::rt::classOf(host::rt::classObject(target));
    entry.install(target);
  }
}

}  // namespace orvessa::tweak
