// Class runtime and method hooking: classes by name, messages, and replacing a method's
// implementation while keeping the one that was in force before.
#pragma once

#include <atomic>
#include <string_view>

namespace host::rt {

struct Class;
struct SelectorName;
using Selector = const SelectorName*;
using Imp = void (*)();  // a method implementation with its real signature erased

// Every object: instances and class objects alike (a class object's class is its metaclass).
struct Object {
  Class* isa = nullptr;
  virtual ~Object() = default;
};

// objc_getClass / NSClassFromString: the class registered under `name` in this process, or null
// when there is none. Never fails otherwise.
Class* getClass(std::string_view name);

// object_getClass: the class of `obj`; for a class object, its metaclass (where class methods
// live). Null for a null object.
Class* classOf(const Object* obj);

// The class object itself, as the receiver of class messages. Null for a null class.
Object* classObject(Class* cls);

// The name the class was registered under; empty for a null class.
std::string_view className(const Class* cls);

// sel_registerName: the one selector for `name`; equal names give equal selectors. Never null.
Selector selector(std::string_view name);
std::string_view selectorName(Selector sel);

// The implementation that `sel` runs for instances of `cls`, found on `cls` or the nearest
// superclass that has one. Null when no class in the chain has it, or `cls` is null.
Imp lookup(const Class* cls, Selector sel);

// MSHookMessageEx: from now on `sel` runs `replacement` for `cls` and its subclasses. The
// implementation in force before (the inherited one when `cls` only inherits the method, null
// when it has none) is stored in *saved; a superclass is never changed. A null `cls` does
// nothing and leaves *saved untouched. The replacement is never stored as its own original.
void hookMessage(Class* cls, Selector sel, Imp replacement, Imp* saved);

// objc_allocateClassPair + objc_registerClassPair: a new class with its metaclass under `name`.
// Null when the name is taken or empty.
Class* defineClass(std::string_view name, Class* superclass);

// class_createInstance (alloc + init of a class with no state of its own): a new instance that
// lives as long as the process. Null for a null class.
Object* createInstance(Class* cls);

// class_addMethod: gives `cls` its own implementation of `sel` unless it already has one.
// False, changing nothing, when it has one or `cls` is null.
bool addMethod(Class* cls, Selector sel, Imp imp);

// A message with its C++ signature: R method(Args...). Sending it to a null receiver, or to one
// whose class has no implementation, runs nothing and yields R{} (zero, false or null).
template <typename Signature>
class Message;

template <typename R, typename... Args>
class Message<R(Args...)> {
 public:
  using Impl = R (*)(Object* self, Selector cmd, Args... args);

  constexpr explicit Message(const char* name) : name_(name) {}

  const char* name() const { return name_; }
  Selector sel() const {
    Selector cached = sel_.load(std::memory_order_relaxed);
    if (!cached) {
      cached = selector(name_);  // every thread finds the same selector
      sel_.store(cached, std::memory_order_relaxed);
    }
    return cached;
  }

  R send(Object* receiver, Args... args) const {
    if (!receiver) return R();
    return call(implementationFor(classOf(receiver)), receiver, args...);
  }

  // Calls an implementation (a saved one, say) the way a message would: null runs nothing.
  R call(Impl impl, Object* receiver, Args... args) const {
    if (!impl) return R();
    return impl(receiver, sel(), args...);
  }

  Impl implementationFor(const Class* cls) const { return reinterpret_cast<Impl>(lookup(cls, sel())); }

  void hook(Class* cls, Impl replacement, Impl* saved) const {
    Imp previous = reinterpret_cast<Imp>(*saved);
    hookMessage(cls, sel(), reinterpret_cast<Imp>(replacement), &previous);
    *saved = reinterpret_cast<Impl>(previous);
  }

  bool add(Class* cls, Impl impl) const { return addMethod(cls, sel(), reinterpret_cast<Imp>(impl)); }

 private:
  const char* name_;
  mutable std::atomic<Selector> sel_{nullptr};
};

}  // namespace host::rt
