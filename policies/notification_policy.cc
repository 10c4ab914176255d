// The bulletin paths: while quiet mode is on, silenced apps' bulletins are held back from the
// lock screen, the banners and the notification centre, each by its own option; every bulletin
// banner is held back in in-app mode and during playback, whatever quiet mode says. A bulletin that
// breaks through (from an allowed person, or time-sensitive, as the mode on lets them) is held back
// by quiet mode from no surface; in-app mode and playback still hold its banner, as they do calls.
#include "policies/notification_policy.h"

#include "host/springboard.h"
#include "policies/markers.h"
#include "settings/snapshot.h"

namespace orvessa::policies {
namespace {

using host::rt::Object;
using host::rt::Selector;
using settings::isSilencedApp;
using settings::snapshot;
namespace sb = host::sb;

decltype(sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply)::Impl savedLockScreenList = nullptr;
decltype(sb::suppressesNotificationCenter)::Impl savedSuppressesCentre = nullptr;
decltype(sb::presentBannerForContextReason)::Impl savedPresentBanner = nullptr;
decltype(sb::observerAddBulletinForFeed)::Impl savedCentreList = nullptr;
decltype(sb::loadView)::Impl savedRootLoadView = nullptr;
decltype(sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply)::Impl savedBannerWithReply = nullptr;
decltype(sb::observerAddBulletinForFeed)::Impl savedBanner = nullptr;

// Asked only of a bulletin quiet mode would hold back, so a bulletin that passes anyway costs
// nothing more than before.
[[gnu::noinline]] bool breaksThrough(const settings::SettingsSnapshot& s, Object* bulletin) {
  if (s.timeSensitive && sb::isTimeSensitive.send(bulletin)) return true;
  if (!s.allowedMessages) return false;
  const sb::BorrowedString sender = sb::senderAddress.send(bulletin);
  return sender && !sender->empty() && s.allowedCallers.contains(*sender);
}

void lockScreenList(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed, bool play, Object* reply) {
  const settings::SettingsSnapshot& s = snapshot();
  if (!s.isOrvessaActive)
    return sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.call(savedLockScreenList, self, observer, bulletin,
                                                                           feed, play, reply);
  const sb::BorrowedString section = sb::sectionID.send(bulletin);
  if (!s.hideLS || !isSilencedApp(section) || breaksThrough(s, bulletin)) {
    // Asked for whatever the lights-and-sirens argument says.
    sb::playSoundForBulletinIfPossible.send(self, bulletin);
    return sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.call(savedLockScreenList, self, observer, bulletin,
                                                                           feed, play, reply);
  }
  // Held back: the host never sees it and the reply is never invoked.
  if (s.playSound) sb::playSoundForBulletinIfPossible.send(self, bulletin);
  if (s.noIcon && s.iconNoti) markHeldBack(section, MarkerStores::File);
}

bool suppressesCentre(Object* self, Selector) {
  if (snapshot().isOrvessaActive && snapshot().hideNC) return true;
  return sb::suppressesNotificationCenter.call(savedSuppressesCentre, self);
}

void presentBanner(Object* self, Selector, Object* context, int64_t reason) {
  const settings::SettingsSnapshot& s = snapshot();
  if (!s.isOrvessaActive) return sb::presentBannerForContextReason.call(savedPresentBanner, self, context, reason);
  Object* const bulletin = sb::pullDownNotification.send(sb::item.send(context));
  const sb::BorrowedString section = sb::sectionID.send(bulletin);
  if (!s.inNoti || !isSilencedApp(section) || breaksThrough(s, bulletin))
    return sb::presentBannerForContextReason.call(savedPresentBanner, self, context, reason);
  if (s.playSound2) sb::playSoundForContext.send(self, context);
  if (s.noIcon && s.iconNoti) markHeldBack(section, MarkerStores::FileAndPreferences);
}

void centreList(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed) {
  // The silenced test only runs while quiet mode is on.
  if (snapshot().isOrvessaActive && snapshot().noNotiNC && isSilencedApp(sb::sectionID.send(bulletin)) &&
      !breaksThrough(snapshot(), bulletin))
    return;
  sb::observerAddBulletinForFeed.call(savedCentreList, self, observer, bulletin, feed);
}

void rootLoadView(Object* self, Selector) {
  sb::loadView.call(savedRootLoadView, self);
  if (snapshot().isOrvessaActive && snapshot().noIcon) clearMarkers();
}

// In-app mode with its notification option, or playback: no bulletin banner at all.
bool bulletinBannersHeld() {
  const settings::SettingsSnapshot& s = snapshot();
  return (s.isOrvessaInAppActive && s.enableInApp && s.inNotiInApp) || s.isVideoDetectEnabled;
}

void bannerWithReply(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed, bool play, Object* reply) {
  if (bulletinBannersHeld()) return;
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.call(savedBannerWithReply, self, observer, bulletin, feed,
                                                                  play, reply);
}

void banner(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed) {
  if (bulletinBannersHeld()) return;
  sb::observerAddBulletinForFeed.call(savedBanner, self, observer, bulletin, feed);
}

}  // namespace

void hookLockScreenList(host::rt::Class* cls) {
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.hook(cls, &lockScreenList, &savedLockScreenList);
}
void hookLockScreenSuppressesCentre(host::rt::Class* cls) {
  sb::suppressesNotificationCenter.hook(cls, &suppressesCentre, &savedSuppressesCentre);
}
void hookBannerPresentation(host::rt::Class* cls) { sb::presentBannerForContextReason.hook(cls, &presentBanner, &savedPresentBanner); }
void hookNotificationCentreList(host::rt::Class* cls) { sb::observerAddBulletinForFeed.hook(cls, &centreList, &savedCentreList); }
void hookNotificationCentreRootView(host::rt::Class* cls) { sb::loadView.hook(cls, &rootLoadView, &savedRootLoadView); }
void hookBulletinBannerWithReply(host::rt::Class* cls) {
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.hook(cls, &bannerWithReply, &savedBannerWithReply);
}
void hookBulletinBanner(host::rt::Class* cls) { sb::observerAddBulletinForFeed.hook(cls, &banner, &savedBanner); }

}  // namespace orvessa::policies
