/*
 * Defines the VeskSwitch class at run time under NSObject and attaches free functions as its
 * methods: the panel queries, the alert answer and fireAway. Each function ignores the switch
 * identifier and hands over to the state, title or count-down code. It passes the instance itself
 * as the alert delegate and the timer target, so both answers come back to this class.
 */
#include "Packages/VeskFlipswitch/vesk_switch.h"

#include <string>

#include "host/alert.h"
#include "host/switchpanel.h"
#include "Packages/VeskFlipswitch/switch_state.h"
#include "Packages/VeskFlipswitch/switch_title.h"
#include "Packages/VeskFlipswitch/timed_activation.h"

namespace orvessa::vesk {
namespace {

using host::rt::Object;
using host::rt::Selector;
namespace panel = host::switchpanel;

// The switch identifier is the panel's business; one switch, one answer.
std::string title(Object*, Selector, std::string_view) { return switchTitle(); }
int32_t state(Object*, Selector, std::string_view) { return currentState(); }
void apply(Object*, Selector, int32_t newState, std::string_view) { applyState(newState); }
void alternateAction(Object* self, Selector, std::string_view) { showCountDownAlert(self); }
void clicked(Object* self, Selector, host::alert::Alert* alert, int64_t buttonIndex) { answerCountDown(alert, buttonIndex, self); }
void fire(Object*, Selector) { countDownEnded(); }

}  // namespace

void registerVeskSwitch() {
  host::rt::Class* cls = host::rt::defineClass(kClassName, host::rt::getClass("NSObject"));
  // A taken name yields no class, and then no method is added.
  if (!cls) return;
  panel::titleForSwitchIdentifier.add(cls, &title);
  panel::stateForSwitchIdentifier.add(cls, &state);
  panel::applyStateForSwitchIdentifier.add(cls, &apply);
  panel::applyAlternateActionForSwitchIdentifier.add(cls, &alternateAction);
  host::alert::clickedButtonAtIndex.add(cls, &clicked);
  fireAway.add(cls, &fire);
}

}  // namespace orvessa::vesk
