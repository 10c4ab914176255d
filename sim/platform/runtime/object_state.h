// Objects of the runtime that carry C++ state of their own, for the platform's services and the
// simulated device.
#pragma once

#include "host/runtime.h"

namespace sim {

// Objects of the simulated platform and device that carry C++ state of their own (alerts, timers,
// the home screen's bulletins). The state owns its object of the runtime: it is made by makeObject
// and disposed of (object_dispose) when the state goes. The object points back to its state from an
// instance variable that every class of the runtime has (each root class gets it before it is
// registered); objects made any other way point to none.
class ObjectState {
 public:
  ObjectState() = default;
  virtual ~ObjectState();
  ObjectState(const ObjectState&) = delete;
  ObjectState& operator=(const ObjectState&) = delete;
  host::rt::Object* object() const { return object_; }

 private:
  friend host::rt::Object* makeObject(host::rt::Class* cls, ObjectState& state);
  host::rt::Object* object_ = nullptr;
};
// class_createInstance of `cls`, pointing to `state`, which owns it from now on. Null, changing
// nothing, for a null class, a metaclass, or a state that has an object already.
host::rt::Object* makeObject(host::rt::Class* cls, ObjectState& state);
// The state `object` was made with; null for a null object, a class object, or one made without.
ObjectState* objectState(const host::rt::Object* object);
template <typename State>
State* stateOf(const host::rt::Object* object) {
  return dynamic_cast<State*>(objectState(object));
}

}  // namespace sim

// For the platform's own rooms.
namespace sim::internal {

// The runtime forgets the simulated process's classes when it ends (or a new one attaches).
void resetRuntime();

}  // namespace sim::internal
