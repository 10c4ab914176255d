// Each toggle event flips quiet mode in the snapshot at once, so the replaced host methods see it
// without waiting, and writes the mode into the settings file. It posts nothing: other processes
// find the mode in the file when they next read it.
#include "listener/orvessa_listener.h"

#include <string>
#include <vector>

#include "host/activator.h"
#include "policies/quiet_mode_switch.h"
#include "settings/snapshot.h"

namespace orvessa::listener {
namespace {

using host::rt::Object;
using host::rt::Selector;

void receiveEvent(Object*, Selector, Object*, Object* event) {
  // The mode must survive a relaunch even when the file is gone or damaged: the toggle alone
  // replaces such a file, with one holding only the mode.
  policies::switchQuietMode(policies::kToggle, !settings::snapshot().isOrvessaActive);
  host::activator::setHandled(event, true);
}

std::vector<std::string> exclusiveAssignmentGroups(Object*, Selector, Object*, std::string_view) { return {}; }

void abortEvent(Object*, Selector, Object*, Object*) {}

}  // namespace

void registerListener() {
  Object* activator = host::activator::sharedActivator();
  if (!host::activator::isRunningInsideSpringBoard(activator)) return;
  host::rt::Class* cls = host::rt::defineClass(kClassName, host::rt::getClass("NSObject"));
  if (!cls) return;  // the name belongs to another class: events must not reach its code
  host::activator::receiveEvent.add(cls, &receiveEvent);
  host::activator::requiresExclusiveAssignmentGroupsForListenerName.add(cls, &exclusiveAssignmentGroups);
  host::activator::abortEvent.add(cls, &abortEvent);
  host::activator::registerListener(activator, host::rt::createInstance(cls), kListenerName);
}

}  // namespace orvessa::listener

// Before the tweak's start-up (tweak/load.cc): the class is in place as soon as the library is.
__attribute__((constructor(101))) static void orvessaListenerLoaded() { orvessa::listener::registerListener(); }
