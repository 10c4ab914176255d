// The class runtime: GCC's Objective-C runtime (libobjc), through its public API, with what a
// simulated process needs on top of it. The runtime cannot unregister a class or remove a method,
// while simulated processes end and start again in one OS process, and the code an ended process
// loaded is unloaded. So a class belongs to the process that defined it (getClass answers only
// those), a later process that defines the same name gets the same class back, and when a process
// ends every method of its classes is retired: it keeps a marker implementation that every lookup
// here skips, as if the method were not there, until a later process adds it again.
#include "host/runtime.h"

#include <objc/message.h>
#include <objc/runtime.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sim/platform/runtime/object_state.h"

// GCC's method_setImplementation updates the dispatch tables of the classes that list the method,
// not those of their subclasses: a subclass whose table had stopped sharing that part with its
// superclass's (one with methods of its own, sent to before) goes on running the old
// implementation. class_addMethod has the tables of a class and of all its subclasses rebuilt by
// this function, which the library exports; it is called here after every change the same way.
extern "C" void __objc_update_dispatch_table_for_class(Class cls);

namespace {

using ObjcClass = ::Class;

ObjcClass toObjc(const host::rt::Class* cls) { return reinterpret_cast<ObjcClass>(const_cast<host::rt::Class*>(cls)); }
host::rt::Class* fromObjc(ObjcClass cls) { return reinterpret_cast<host::rt::Class*>(cls); }
id toId(const host::rt::Object* object) { return reinterpret_cast<id>(const_cast<host::rt::Object*>(object)); }
host::rt::Object* fromId(id object) { return reinterpret_cast<host::rt::Object*>(object); }
SEL toSel(host::rt::Selector sel) { return reinterpret_cast<SEL>(sel); }
host::rt::Imp fromImp(IMP imp) { return reinterpret_cast<host::rt::Imp>(imp); }

// Never called: a lookup that meets one of these answers as described instead.
//
// What the runtime answers for a message that no class in the chain implements (it asks the
// forwarding hook, below, instead of failing): no implementation.
id noMethod(id, SEL, ...) { return nil; }
// What a method of an ended process runs: the method is not there.
id retiredMethod(id, SEL, ...) { return nil; }

IMP forwardToNothing(id, SEL) { return reinterpret_cast<IMP>(&noMethod); }

// Installed before anything can send a message: without it a message that nothing implements
// aborts the process.
[[maybe_unused]] const bool kForwardingInstalled = [] {
  __objc_msg_forward2 = &forwardToNothing;
  return true;
}();

constexpr const char* kStateVariable = "_simState";  // the ObjectState* of an object, or null

struct ClassRecord {
  ObjcClass cls = nullptr;
  ObjcClass superclass = nullptr;  // as first defined; a class keeps it for good
  bool live = false;               // defined by the process attached now
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};

struct Runtime {
  std::unordered_map<std::string, ClassRecord, NameHash, std::equal_to<>> byName;
  std::unordered_set<ObjcClass> classes;  // every class defined here, metaclasses apart
  std::vector<id> instances;              // createInstance's, disposed of when the process ends
};

ptrdiff_t stateOffset = sizeof(id);  // of kStateVariable, the same in every class

Runtime& runtime() {
  static Runtime state;
  return state;
}

ObjcClass metaclassOf(ObjcClass cls) { return object_getClass(reinterpret_cast<id>(cls)); }

// Whether `cls` is a class defined here (not a metaclass). Asked at every read of an object's
// state, so the classes found lately are remembered in front of the set; a class is never
// unregistered, so what is remembered stays true.
inline bool isOurClass(ObjcClass cls) {
  static std::array<std::atomic<ObjcClass>, 64> recent{};
  std::atomic<ObjcClass>& slot = recent[(reinterpret_cast<uintptr_t>(cls) >> 6) & 63];
  if (cls && slot.load(std::memory_order_relaxed) == cls) return true;
  if (!runtime().classes.count(cls)) return false;
  slot.store(cls, std::memory_order_relaxed);
  return true;
}

// The class's own method for `sel`, retired or not; null when it only inherits one or has none.
Method ownMethod(ObjcClass cls, SEL sel) {
  unsigned count = 0;
  Method* methods = class_copyMethodList(cls, &count);
  Method found = nullptr;
  for (unsigned i = 0; i < count && !found; ++i)
    if (sel_isEqual(method_getName(methods[i]), sel)) found = methods[i];
  std::free(methods);
  return found;
}

void refreshDispatch(ObjcClass cls) { __objc_update_dispatch_table_for_class(cls); }

// The markers' meaning, out of the way of every message's path: null for no method, and past a
// retired method, the nearest one in the chain that is not.
[[gnu::noinline]] IMP resolveMarker(ObjcClass cls, SEL sel, IMP found) {
  if (found == reinterpret_cast<IMP>(&noMethod)) return nullptr;
  for (ObjcClass at = cls; at; at = class_getSuperclass(at)) {
    Method own = ownMethod(at, sel);
    if (own && method_getImplementation(own) != reinterpret_cast<IMP>(&retiredMethod)) return method_getImplementation(own);
  }
  return nullptr;
}

// What the runtime's dispatch `found` for `sel` on `cls` means here.
inline IMP resolve(ObjcClass cls, SEL sel, IMP found) {
  if (found != reinterpret_cast<IMP>(&noMethod) && found != reinterpret_cast<IMP>(&retiredMethod)) [[likely]]
    return found;
  return resolveMarker(cls, sel, found);
}

bool isRetired(Method method) { return method_getImplementation(method) == reinterpret_cast<IMP>(&retiredMethod); }

void retireMethods(ObjcClass cls) {
  unsigned count = 0;
  Method* methods = class_copyMethodList(cls, &count);
  for (unsigned i = 0; i < count; ++i)
    if (!isRetired(methods[i])) method_setImplementation(methods[i], reinterpret_cast<IMP>(&retiredMethod));
  std::free(methods);
}

bool isLive(ObjcClass cls) {
  if (!cls) return false;
  auto found = runtime().byName.find(std::string_view(class_getName(cls)));
  return found != runtime().byName.end() && found->second.cls == cls && found->second.live;
}

// A new class of the runtime. A root class declares its `isa` first, as GNU root classes do: the
// runtime gives a root class from objc_allocateClassPair no room for it otherwise.
ObjcClass registerClass(const std::string& name, ObjcClass superclass) {
  ObjcClass cls = objc_allocateClassPair(superclass, name.c_str(), 0);
  if (!cls) return nullptr;
  if (!superclass) {
    class_addIvar(cls, "isa", sizeof(ObjcClass), alignof(ObjcClass) == 8 ? 3 : 2, "#");
    class_addIvar(cls, kStateVariable, sizeof(void*), alignof(void*) == 8 ? 3 : 2, "^v");
  }
  objc_registerClassPair(cls);
  if (!superclass) stateOffset = ivar_getOffset(class_getInstanceVariable(cls, kStateVariable));
  return cls;
}

}  // namespace

namespace host::rt {

Class* getClass(std::string_view name) {
  auto& byName = runtime().byName;
  auto found = byName.find(name);
  return found != byName.end() && found->second.live ? fromObjc(found->second.cls) : nullptr;
}

Class* classOf(const Object* obj) { return obj ? fromObjc(object_getClass(toId(obj))) : nullptr; }

Object* classObject(Class* cls) { return reinterpret_cast<Object*>(cls); }

std::string_view className(const Class* cls) { return cls ? std::string_view(class_getName(toObjc(cls))) : std::string_view(); }

Selector selector(std::string_view name) { return reinterpret_cast<Selector>(sel_registerName(std::string(name).c_str())); }

std::string_view selectorName(Selector sel) { return sel ? std::string_view(sel_getName(toSel(sel))) : std::string_view(); }

Imp lookup(const Class* cls, Selector sel) {
  if (!cls || !sel) return nullptr;
  ObjcClass objc = toObjc(cls);
  return fromImp(resolve(objc, toSel(sel), class_getMethodImplementation(objc, toSel(sel))));
}

Imp messageLookup(Object* receiver, Selector sel) {
  if (!receiver || !sel) return nullptr;
  id self = toId(receiver);
  return fromImp(resolve(object_getClass(self), toSel(sel), objc_msg_lookup(self, toSel(sel))));
}

void hookMessage(Class* cls, Selector sel, Imp replacement, Imp* saved, const char* types) {
  if (!cls || !sel || !replacement) return;
  ObjcClass objc = toObjc(cls);
  const SEL name = toSel(sel);
  const IMP imp = reinterpret_cast<IMP>(replacement);
  const IMP previous = resolve(objc, name, class_getMethodImplementation(objc, name));
  // Hooking twice with the same replacement must not make it its own original.
  if (previous == imp) return;
  if (Method own = ownMethod(objc, name)) {
    method_setImplementation(own, imp);
    refreshDispatch(objc);
  } else {
    // An override on this class alone (class_replaceMethod would change the superclass's method
    // in this runtime), typed as the method it overrides.
    Method inherited = class_getInstanceMethod(objc, name);
    const char* encoding = inherited ? method_getTypeEncoding(inherited) : types ? types : "v@:";
    if (!class_addMethod(objc, name, imp, encoding)) return;
  }
  if (saved) *saved = fromImp(previous);
}

Class* defineClass(std::string_view name, Class* superclass) {
  Runtime& rt = runtime();
  ObjcClass super = toObjc(superclass);
  if (name.empty() || name.find('\0') != std::string_view::npos) return nullptr;
  if (super && (!isOurClass(super) || !isLive(super))) return nullptr;
  if (auto found = rt.byName.find(name); found != rt.byName.end()) {
    // Defined by an earlier process: the same class again, its methods retired, unless this
    // process has it already or wants it below another superclass.
    ClassRecord& record = found->second;
    if (record.live || record.superclass != super) return nullptr;
    record.live = true;
    return fromObjc(record.cls);
  }
  std::string key(name);
  if (objc_lookUpClass(key.c_str())) return nullptr;  // one of the runtime library's own
  ObjcClass cls = registerClass(key, super);
  if (!cls) return nullptr;
  rt.classes.insert(cls);
  rt.byName.emplace(std::move(key), ClassRecord{cls, super, true});
  return fromObjc(cls);
}

Object* createInstance(Class* cls) {
  ObjcClass objc = toObjc(cls);
  if (!objc || class_isMetaClass(objc)) return nullptr;
  id object = class_createInstance(objc, 0);
  if (!object) return nullptr;
  runtime().instances.push_back(object);
  return fromId(object);
}

bool addMethod(Class* cls, Selector sel, Imp imp, const char* types) {
  if (!cls || !sel || !imp) return false;
  ObjcClass objc = toObjc(cls);
  const SEL name = toSel(sel);
  if (class_addMethod(objc, name, reinterpret_cast<IMP>(imp), types ? types : "v@:")) return true;
  // A method that an ended process had is not there: it comes back with this implementation.
  Method own = ownMethod(objc, name);
  if (!own || !isRetired(own)) return false;
  method_setImplementation(own, reinterpret_cast<IMP>(imp));
  refreshDispatch(objc);
  return true;
}

}  // namespace host::rt

namespace sim {

ObjectState::~ObjectState() {
  if (object_) object_dispose(toId(object_));
}

host::rt::Object* makeObject(host::rt::Class* cls, ObjectState& state) {
  ObjcClass objc = toObjc(cls);
  if (!objc || state.object_ || !isOurClass(objc)) return nullptr;
  id object = class_createInstance(objc, 0);
  if (!object) return nullptr;
  *reinterpret_cast<ObjectState**>(reinterpret_cast<char*>(object) + stateOffset) = &state;
  state.object_ = fromId(object);
  return state.object_;
}

ObjectState* objectState(const host::rt::Object* object) {
  if (!object) return nullptr;
  ObjcClass cls = object_getClass(toId(object));
  // A class object's class is a metaclass, which has no such variable.
  if (!isOurClass(cls)) return nullptr;
  return *reinterpret_cast<ObjectState* const*>(reinterpret_cast<const char*>(object) + stateOffset);
}

namespace internal {

void resetRuntime() {
  Runtime& rt = runtime();
  for (id object : rt.instances) object_dispose(object);
  rt.instances.clear();
  for (auto& [name, record] : rt.byName) {
    if (!record.live) continue;  // retired when its own process ended
    retireMethods(record.cls);
    retireMethods(metaclassOf(record.cls));
    record.live = false;
  }
  // Every subclass's dispatch table as well, from each root down.
  for (auto& [name, record] : rt.byName) {
    if (record.superclass) continue;
    refreshDispatch(record.cls);
    refreshDispatch(metaclassOf(record.cls));
  }
}

}  // namespace internal
}  // namespace sim
