// The telephony paths: while the call veto holds, the home screen gets no call objects, no call
// centre, and no in-call screen, nor any of that screen's loading and appearance handling.
#include "policies/call_policy.h"

#include "host/springboard.h"
#include "settings/snapshot.h"

namespace orvessa::policies {
namespace {

using host::rt::Object;
using host::rt::Selector;
namespace sb = host::sb;

decltype(sb::initWithCall)::Impl savedInitWithCall = nullptr;
decltype(sb::init)::Impl savedCallCenterInit = nullptr;
decltype(sb::callForCTCallRef)::Impl savedCallForRef = nullptr;
decltype(sb::initWithNibNameBundle)::Impl savedInCallInit = nullptr;
decltype(sb::willAppearInRemoteViewController)::Impl savedWillAppearInRemote = nullptr;
decltype(sb::viewDidAppear)::Impl savedViewDidAppear = nullptr;
decltype(sb::viewWillAppear)::Impl savedViewWillAppear = nullptr;
decltype(sb::loadView)::Impl savedInCallLoadView = nullptr;

// Read afresh at every call, so the first call after the veto ends passes.
bool vetoed() { return callVetoHolds(settings::snapshot()); }

Object* telephonyCallInit(Object* self, Selector, Object* call) {
  return vetoed() ? nullptr : sb::initWithCall.call(savedInitWithCall, self, call);
}
Object* callCenterInit(Object* self, Selector) { return vetoed() ? nullptr : sb::init.call(savedCallCenterInit, self); }
Object* callForRef(Object* self, Selector, Object* ref) {
  return vetoed() ? nullptr : sb::callForCTCallRef.call(savedCallForRef, self, ref);
}
Object* inCallInit(Object* self, Selector, Object* nib, Object* bundle) {
  return vetoed() ? nullptr : sb::initWithNibNameBundle.call(savedInCallInit, self, nib, bundle);
}
void inCallWillAppearInRemote(Object* self, Selector, Object* remote) {
  if (!vetoed()) sb::willAppearInRemoteViewController.call(savedWillAppearInRemote, self, remote);
}
void inCallViewDidAppear(Object* self, Selector, bool animated) {
  if (!vetoed()) sb::viewDidAppear.call(savedViewDidAppear, self, animated);
}
void inCallViewWillAppear(Object* self, Selector, bool animated) {
  if (!vetoed()) sb::viewWillAppear.call(savedViewWillAppear, self, animated);
}
void inCallLoadView(Object* self, Selector) {
  if (!vetoed()) sb::loadView.call(savedInCallLoadView, self);
}

}  // namespace

bool callVetoHolds(const settings::SettingsSnapshot& s) {
  return (s.isOrvessaActive && s.inCallDetectEnabled) || (s.isOrvessaInAppActive && s.enableInApp && s.inCallInApp) ||
         s.isVideoDetectEnabled;
}

void hookTelephonyCall(host::rt::Class* cls) { sb::initWithCall.hook(cls, &telephonyCallInit, &savedInitWithCall); }
void hookCallCenter(host::rt::Class* cls) { sb::init.hook(cls, &callCenterInit, &savedCallCenterInit); }
void hookCallForRef(host::rt::Class* metaclass) { sb::callForCTCallRef.hook(metaclass, &callForRef, &savedCallForRef); }
void hookInCallInit(host::rt::Class* cls) { sb::initWithNibNameBundle.hook(cls, &inCallInit, &savedInCallInit); }
void hookInCallWillAppearInRemote(host::rt::Class* cls) {
  sb::willAppearInRemoteViewController.hook(cls, &inCallWillAppearInRemote, &savedWillAppearInRemote);
}
void hookInCallViewDidAppear(host::rt::Class* cls) { sb::viewDidAppear.hook(cls, &inCallViewDidAppear, &savedViewDidAppear); }
void hookInCallViewWillAppear(host::rt::Class* cls) { sb::viewWillAppear.hook(cls, &inCallViewWillAppear, &savedViewWillAppear); }
void hookInCallLoadView(host::rt::Class* cls) { sb::loadView.hook(cls, &inCallLoadView, &savedInCallLoadView); }

}  // namespace orvessa::policies
