// The bulletin paths. For now every replacement calls straight through.
#include "policies/notification_policy.h"

#include "host/springboard.h"

namespace orvessa::policies {
namespace {

using host::rt::Object;
using host::rt::Selector;
namespace sb = host::sb;

decltype(sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply)::Impl savedLockScreenList = nullptr;
decltype(sb::suppressesNotificationCenter)::Impl savedSuppressesCentre = nullptr;
decltype(sb::presentBannerForContextReason)::Impl savedPresentBanner = nullptr;
decltype(sb::observerAddBulletinForFeed)::Impl savedCentreList = nullptr;
decltype(sb::loadView)::Impl savedRootLoadView = nullptr;
decltype(sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply)::Impl savedBannerWithReply = nullptr;
decltype(sb::observerAddBulletinForFeed)::Impl savedBanner = nullptr;

void lockScreenList(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed, bool play, Object* reply) {
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.call(savedLockScreenList, self, observer, bulletin, feed, play, reply);
}

bool suppressesCentre(Object* self, Selector) { return sb::suppressesNotificationCenter.call(savedSuppressesCentre, self); }

void presentBanner(Object* self, Selector, Object* context, int64_t reason) {
  sb::presentBannerForContextReason.call(savedPresentBanner, self, context, reason);
}

void centreList(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed) {
  sb::observerAddBulletinForFeed.call(savedCentreList, self, observer, bulletin, feed);
}

void rootLoadView(Object* self, Selector) { sb::loadView.call(savedRootLoadView, self); }

void bannerWithReply(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed, bool play, Object* reply) {
  sb::observerAddBulletinForFeedPlayLightsAndSirensWithReply.call(savedBannerWithReply, self, observer, bulletin, feed, play, reply);
}

void banner(Object* self, Selector, Object* observer, Object* bulletin, uint64_t feed) {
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
