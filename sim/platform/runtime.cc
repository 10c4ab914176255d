// The class runtime: classes with metaclasses, per-class method tables, lookup through
// superclasses, and hooking that never touches a superclass.
#include "host/runtime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/platform/internal.h"

namespace host::rt {

struct SelectorName {
  std::string name;
};

// A class's own methods. Every message send looks here once per class on its way up, so the table
// is open addressing on the selector's address (power-of-two sized, at most half full): no
// division and no chasing of list nodes, as a hash map would do.
class MethodTable {
 public:
  // The implementation the class itself has for `sel` (which may be null); null when it has none.
  const Imp* find(Selector sel) const {
    const size_t at = indexOf(sel);
    return at == kAbsent ? nullptr : &slots_[at].imp;
  }
  // Adds `sel` unless the class has it already; false then, changing nothing.
  bool add(Selector sel, Imp imp) {
    if (indexOf(sel) != kAbsent) return false;
    set(sel, imp);
    return true;
  }
  void set(Selector sel, Imp imp) {
    if (const size_t at = indexOf(sel); at != kAbsent) {
      slots_[at].imp = imp;
      return;
    }
    if (2 * (count_ + 1) > slots_.size()) grow();
    size_t at = slotOf(sel);
    while (slots_[at].sel) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = {sel, imp};
    ++count_;
  }

 private:
  static constexpr size_t kAbsent = SIZE_MAX;
  struct Slot {
    Selector sel = nullptr;
    Imp imp = nullptr;
  };
  size_t slotOf(Selector sel) const {
    const auto address = reinterpret_cast<uintptr_t>(sel);
    return ((address >> 4) ^ (address >> 12)) & (slots_.size() - 1);
  }
  size_t indexOf(Selector sel) const {
    if (slots_.empty()) return kAbsent;
    for (size_t at = slotOf(sel);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].sel == sel) return at;
      if (!slots_[at].sel) return kAbsent;
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 8 : 2 * old.size(), Slot{});
    count_ = 0;
    for (const Slot& slot : old)
      if (slot.sel) set(slot.sel, slot.imp);
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

struct Class : Object {
  std::string name;
  Class* superclass = nullptr;
  MethodTable methods;
};

namespace {

struct Registry {
  std::unordered_map<std::string, std::unique_ptr<Class>> classes;
  std::unordered_map<std::string, std::unique_ptr<Class>> metaclasses;
  std::vector<std::unique_ptr<Object>> instances;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Selectors outlive every process: compiled code caches them.
std::unordered_map<std::string, std::unique_ptr<SelectorName>>& selectors() {
  static std::unordered_map<std::string, std::unique_ptr<SelectorName>> table;
  return table;
}

}  // namespace

Class* getClass(std::string_view name) {
  auto& classes = registry().classes;
  auto found = classes.find(std::string(name));
  return found == classes.end() ? nullptr : found->second.get();
}

Class* classOf(const Object* obj) { return obj ? obj->isa : nullptr; }

Object* classObject(Class* cls) { return cls; }

std::string_view className(const Class* cls) { return cls ? std::string_view(cls->name) : std::string_view(); }

Selector selector(std::string_view name) {
  auto& table = selectors();
  std::string key(name);
  auto found = table.find(key);
  if (found != table.end()) return found->second.get();
  auto inserted = table.emplace(key, std::make_unique<SelectorName>(SelectorName{key}));
  return inserted.first->second.get();
}

std::string_view selectorName(Selector sel) { return sel ? std::string_view(sel->name) : std::string_view(); }

Imp lookup(const Class* cls, Selector sel) {
  for (; cls; cls = cls->superclass)
    if (const Imp* found = cls->methods.find(sel)) return *found;
  return nullptr;
}

void hookMessage(Class* cls, Selector sel, Imp replacement, Imp* saved) {
  if (!cls || !sel) return;
  Imp previous = lookup(cls, sel);
  // Hooking twice with the same replacement must not make it its own original.
  if (previous == replacement) return;
  cls->methods.set(sel, replacement);
  if (saved) *saved = previous;
}

Class* defineClass(std::string_view name, Class* superclass) {
  Registry& reg = registry();
  std::string key(name);
  if (key.empty() || reg.classes.count(key)) return nullptr;
  auto meta = std::make_unique<Class>();
  meta->name = key;
  meta->superclass = superclass ? superclass->isa : nullptr;
  auto cls = std::make_unique<Class>();
  cls->name = key;
  cls->superclass = superclass;
  cls->isa = meta.get();
  Class* result = cls.get();
  reg.metaclasses.emplace(key, std::move(meta));
  reg.classes.emplace(key, std::move(cls));
  return result;
}

Object* createInstance(Class* cls) {
  if (!cls) return nullptr;
  auto instance = std::make_unique<Object>();
  instance->isa = cls;
  registry().instances.push_back(std::move(instance));
  return registry().instances.back().get();
}

bool addMethod(Class* cls, Selector sel, Imp imp) {
  if (!cls || !sel) return false;
  return cls->methods.add(sel, imp);
}

}  // namespace host::rt

namespace sim::internal {
void resetRuntime() {
  host::rt::registry().instances.clear();
  host::rt::registry().classes.clear();
  host::rt::registry().metaclasses.clear();
}
}  // namespace sim::internal
