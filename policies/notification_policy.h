#pragma once

#include "host/runtime.h"

namespace orvessa::policies {

// Hooks for the bulletin paths: each fills its own saved implementation.
void hookLockScreenList(host::rt::Class* cls);            // SBLockScreenNotificationListController
void hookLockScreenSuppressesCentre(host::rt::Class* cls);  // SBLockScreenViewController
void hookBannerPresentation(host::rt::Class* cls);        // SBBannerController
void hookNotificationCentreList(host::rt::Class* cls);    // SBBulletinObserverViewController
void hookNotificationCentreRootView(host::rt::Class* cls);  // SBBulletinRootViewController
void hookBulletinBannerWithReply(host::rt::Class* cls);   // SBBulletinBannerController, 8.2 and later
void hookBulletinBanner(host::rt::Class* cls);            // SBBulletinBannerController, 8.1.2 and earlier

}  // namespace orvessa::policies
