// The telephony paths: while the call veto holds, the home screen gets no call objects, no call
// centre, and no in-call screen, nor any of that screen's loading and appearance handling.
//
// When the user allowed callers or turned the repeated-calls option on, quiet mode's reason is
// judged once per call, by its caller, where the telephony call object is made: that is where the
// call is certainly known. The call for a reference, which only carries the call there, passes, so
// that one call seen on two roads is never counted as its own repeat. The in-call screen knows no
// call and follows the last call's outcome. A call centre knows no call either and stays refused,
// as every call centre made while the veto holds.
#include "policies/call_policy.h"

#include "host/runloop.h"
#include "host/springboard.h"
#include "policies/call_exceptions.h"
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

// Read afresh at every call, so the first call after the veto ends passes. Without allowed callers
// and the repeated-calls option, each road below costs what this does: no caller is asked for.
bool vetoed() { return callVetoHolds(settings::snapshot()); }

// Whether a caller may yet pass: the veto holds for quiet mode's reason alone, with an exception set.
bool callerMayPass(const settings::SettingsSnapshot& s) { return callerExceptionsOn(s) && !callsKeptAwayFromEveryone(s); }

// Out of line, so that the hook's own frame stays what it was before callers could pass.
[[gnu::noinline]] bool callerLetThrough(const settings::SettingsSnapshot& s, Object* call) {
  return !callsKeptAwayFromEveryone(s) && callerPassesQuietMode(s, sb::callAddress.send(call), host::runloop::now());
}
bool callVetoed(Object* call) {
  const settings::SettingsSnapshot& s = settings::snapshot();
  return callVetoHolds(s) && !(callerExceptionsOn(s) && callerLetThrough(s, call));
}
bool refVetoed() {
  const settings::SettingsSnapshot& s = settings::snapshot();
  return callVetoHolds(s) && !callerMayPass(s);
}
bool inCallScreenVetoed() {
  const settings::SettingsSnapshot& s = settings::snapshot();
  return callVetoHolds(s) && !(callerMayPass(s) && lastCallLetThrough());
}

Object* telephonyCallInit(Object* self, Selector, Object* call) {
  return callVetoed(call) ? nullptr : sb::initWithCall.call(savedInitWithCall, self, call);
}
Object* callCenterInit(Object* self, Selector) { return vetoed() ? nullptr : sb::init.call(savedCallCenterInit, self); }
Object* callForRef(Object* self, Selector, Object* ref) {
  return refVetoed() ? nullptr : sb::callForCTCallRef.call(savedCallForRef, self, ref);
}
Object* inCallInit(Object* self, Selector, Object* nib, Object* bundle) {
  return inCallScreenVetoed() ? nullptr : sb::initWithNibNameBundle.call(savedInCallInit, self, nib, bundle);
}
void inCallWillAppearInRemote(Object* self, Selector, Object* remote) {
  if (!inCallScreenVetoed()) sb::willAppearInRemoteViewController.call(savedWillAppearInRemote, self, remote);
}
void inCallViewDidAppear(Object* self, Selector, bool animated) {
  if (!inCallScreenVetoed()) sb::viewDidAppear.call(savedViewDidAppear, self, animated);
}
void inCallViewWillAppear(Object* self, Selector, bool animated) {
  if (!inCallScreenVetoed()) sb::viewWillAppear.call(savedViewWillAppear, self, animated);
}
void inCallLoadView(Object* self, Selector) {
  if (!inCallScreenVetoed()) sb::loadView.call(savedInCallLoadView, self);
}

}  // namespace

bool callVetoHolds(const settings::SettingsSnapshot& s) { return quietModeKeepsCallsAway(s) || callsKeptAwayFromEveryone(s); }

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
