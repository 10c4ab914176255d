// The telephony paths. For now every replacement calls straight through.
#include "policies/call_policy.h"

#include "host/springboard.h"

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

Object* telephonyCallInit(Object* self, Selector, Object* call) { return sb::initWithCall.call(savedInitWithCall, self, call); }
Object* callCenterInit(Object* self, Selector) { return sb::init.call(savedCallCenterInit, self); }
Object* callForRef(Object* self, Selector, Object* ref) { return sb::callForCTCallRef.call(savedCallForRef, self, ref); }
Object* inCallInit(Object* self, Selector, Object* nib, Object* bundle) {
  return sb::initWithNibNameBundle.call(savedInCallInit, self, nib, bundle);
}
void inCallWillAppearInRemote(Object* self, Selector, Object* remote) {
  sb::willAppearInRemoteViewController.call(savedWillAppearInRemote, self, remote);
}
void inCallViewDidAppear(Object* self, Selector, bool animated) { sb::viewDidAppear.call(savedViewDidAppear, self, animated); }
void inCallViewWillAppear(Object* self, Selector, bool animated) { sb::viewWillAppear.call(savedViewWillAppear, self, animated); }
void inCallLoadView(Object* self, Selector) { sb::loadView.call(savedInCallLoadView, self); }

}  // namespace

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
