// Class runtime and method hooking: classes by name, messages, and replacing a method's
// implementation while keeping the one that was in force before. The platform's Objective-C
// runtime does the work; its types stay opaque here, so that nothing above the platform depends
// on which runtime it is.
#pragma once

#include <array>
#include <atomic>
#include <initializer_list>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace host::rt {

struct Class;         // a class or a metaclass of the runtime (Class)
struct Object;        // an object of the runtime, a class object too (id)
struct SelectorName;  // a selector (SEL)
using Selector = const SelectorName*;
using Imp = void (*)();  // a method implementation with its real signature erased

// objc_getClass / NSClassFromString: the class registered under `name` in this process, or null
// when there is none. Never fails otherwise.
Class* getClass(std::string_view name);

// object_getClass: the class of `obj`; for a class object, its metaclass (where class methods
// live). Null for a null object.
Class* classOf(const Object* obj);

// The class object itself, as the receiver of class messages. Null for a null class.
Object* classObject(Class* cls);

// The name the class was registered under (a metaclass has its class's name); empty for a null
// class.
std::string_view className(const Class* cls);

// sel_registerName: the one selector for `name`; equal names give equal selectors. Never null.
Selector selector(std::string_view name);
std::string_view selectorName(Selector sel);

// The implementation that `sel` runs for instances of `cls`, found on `cls` or the nearest
// superclass that has one. Null when no class in the chain has it, or `cls` is null.
Imp lookup(const Class* cls, Selector sel);

// The implementation a message `sel` sent to `receiver` runs: lookup(classOf(receiver), sel) by
// way of the runtime's dispatch (objc_msg_lookup). Null for a null receiver.
Imp messageLookup(Object* receiver, Selector sel);

// MSHookMessageEx: from now on `sel` runs `replacement` for `cls` and its subclasses. The
// implementation in force before (the inherited one when `cls` only inherits the method, null
// when it has none) is stored in *saved; a superclass is never changed. A null `cls` does
// nothing and leaves *saved untouched. The replacement is never stored as its own original.
// `types` is the method's type encoding, used only when `cls` gets a method it did not have and
// no superclass has one to copy it from; null then stands for "no arguments, no result".
void hookMessage(Class* cls, Selector sel, Imp replacement, Imp* saved, const char* types = nullptr);

// objc_allocateClassPair + objc_registerClassPair: a new class with its metaclass under `name`.
// Null when the name is taken in this process, is empty, or `superclass` is not a class.
Class* defineClass(std::string_view name, Class* superclass);

// class_createInstance (alloc + init of a class with no state of its own): a new instance that
// lives as long as the process. Null for a null class or a metaclass.
Object* createInstance(Class* cls);

// class_addMethod: gives `cls` its own implementation of `sel`, with the type encoding `types`,
// unless it already has one. False, changing nothing, when it has one or `cls` is null.
bool addMethod(Class* cls, Selector sel, Imp imp, const char* types);

// Type encodings of C++ signatures, as class_addMethod takes them: the runtime's code for what
// it has a code for, '?' for C++ values it cannot describe (strings, views, optionals, vectors).
namespace encoding {

template <typename T>
constexpr std::string_view code() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_void_v<U>) {
    return "v";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "B";
  } else if constexpr (std::is_pointer_v<U>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_same_v<Pointee, Object>) return "@";
    else if constexpr (std::is_same_v<Pointee, Class>) return "#";
    else if constexpr (std::is_same_v<Pointee, SelectorName>) return ":";
    else if constexpr (std::is_same_v<Pointee, char>) return "*";
    else return "^v";
  } else if constexpr (std::is_enum_v<U>) {
    return code<std::underlying_type_t<U>>();
  } else if constexpr (std::is_integral_v<U>) {
    constexpr bool kSigned = std::is_signed_v<U>;
    if constexpr (sizeof(U) == 1) return kSigned ? "c" : "C";
    else if constexpr (sizeof(U) == 2) return kSigned ? "s" : "S";
    else if constexpr (sizeof(U) == 4) return kSigned ? "i" : "I";
    else return kSigned ? "q" : "Q";
  } else if constexpr (std::is_same_v<U, float>) {
    return "f";
  } else if constexpr (std::is_same_v<U, double>) {
    return "d";
  } else {
    return "?";
  }
}

// "R@:Args...", NUL-terminated: the result, the receiver, the selector, then each argument.
template <typename R, typename... Args>
struct Of {
  static constexpr size_t kLength = code<R>().size() + 2 + (size_t{0} + ... + code<Args>().size());
  static constexpr std::array<char, kLength + 1> build() {
    std::array<char, kLength + 1> out{};
    size_t at = 0;
    for (std::string_view part : {code<R>(), std::string_view("@:"), code<Args>()...})
      for (char c : part) out[at++] = c;
    return out;
  }
  static constexpr std::array<char, kLength + 1> kText = build();
};

}  // namespace encoding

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
  // The method's type encoding ("v@:B" for void(bool)).
  static constexpr const char* types() { return encoding::Of<R, Args...>::kText.data(); }

  R send(Object* receiver, Args... args) const {
    if (!receiver) return R();
    return call(reinterpret_cast<Impl>(messageLookup(receiver, sel())), receiver, args...);
  }

  // Calls an implementation (a saved one, say) the way a message would: null runs nothing.
  R call(Impl impl, Object* receiver, Args... args) const {
    if (!impl) return R();
    return impl(receiver, sel(), args...);
  }

  Impl implementationFor(const Class* cls) const { return reinterpret_cast<Impl>(lookup(cls, sel())); }

  void hook(Class* cls, Impl replacement, Impl* saved) const {
    Imp previous = reinterpret_cast<Imp>(*saved);
    hookMessage(cls, sel(), reinterpret_cast<Imp>(replacement), &previous, types());
    *saved = reinterpret_cast<Impl>(previous);
  }

  bool add(Class* cls, Impl impl) const { return addMethod(cls, sel(), reinterpret_cast<Imp>(impl), types()); }

 private:
  const char* name_;
  mutable std::atomic<Selector> sel_{nullptr};
};

}  // namespace host::rt
