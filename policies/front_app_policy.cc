// The front-app path. For now the replacement calls straight through.
#include "policies/front_app_policy.h"

#include "host/springboard.h"

namespace orvessa::policies {
namespace {

decltype(host::sb::frontDisplayDidChange)::Impl savedFrontDisplayDidChange = nullptr;

void frontDisplayDidChange(host::rt::Object* self, host::rt::Selector, host::rt::Object* display) {
  host::sb::frontDisplayDidChange.call(savedFrontDisplayDidChange, self, display);
}

}  // namespace

void hookFrontDisplay(host::rt::Class* springBoard) {
  host::sb::frontDisplayDidChange.hook(springBoard, &frontDisplayDidChange, &savedFrontDisplayDidChange);
}

}  // namespace orvessa::policies
