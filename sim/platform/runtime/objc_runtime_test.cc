// The hooking rules the tweak relies on, checked against the Objective-C runtime under the
// platform, and the device facts that the tweak's start-up relies on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/device.h"
#include "host/runtime.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/runtime/object_state.h"
#include "tests/fixture.h"

namespace {

using host::rt::Class;
using host::rt::Message;
using host::rt::Object;
using host::rt::Selector;

const Message<int()> answer{"answer"};
const Message<int(int)> addTo{"addTo:"};

class RuntimeTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "test");
    // The same names in every test: each process gets the classes of the last one back.
    base_ = host::rt::defineClass("Base", nullptr);
    derived_ = host::rt::defineClass("Derived", base_);
    ASSERT_NE(base_, nullptr);
    ASSERT_NE(derived_, nullptr);
    ASSERT_TRUE(answer.add(base_, &baseAnswer));
  }
  static int baseAnswer(Object*, Selector) { return 1; }
  Object* make(Class* cls) { return host::rt::createInstance(cls); }

  Class* base_ = nullptr;
  Class* derived_ = nullptr;
};

Message<int()>::Impl savedAnswer = nullptr;
int replacedAnswer(Object* self, Selector) { return 100 + answer.call(savedAnswer, self); }
Message<int()>::Impl savedOuter = nullptr;
int outerAnswer(Object* self, Selector) { return 1000 + answer.call(savedOuter, self); }

TEST_F(RuntimeTest, HookOnSubclassKeepsInheritedOriginalAndLeavesSuperclassAlone) {
  Object* base = make(base_);
  Object* derived = make(derived_);
  savedAnswer = nullptr;
  answer.hook(derived_, &replacedAnswer, &savedAnswer);
  EXPECT_EQ(savedAnswer, &baseAnswer);
  EXPECT_EQ(answer.send(derived), 101);  // the replacement called through to the inherited one
  EXPECT_EQ(answer.send(base), 1);
  EXPECT_EQ(answer.implementationFor(base_), &baseAnswer);

  // Hooking again with the same replacement must not make it its own original.
  answer.hook(derived_, &replacedAnswer, &savedAnswer);
  EXPECT_EQ(savedAnswer, &baseAnswer);
  EXPECT_EQ(answer.send(derived), 101);
}

TEST_F(RuntimeTest, HookingAHookedMethodKeepsTheChain) {
  Object* derived = make(derived_);
  savedAnswer = savedOuter = nullptr;
  answer.hook(base_, &replacedAnswer, &savedAnswer);
  answer.hook(base_, &outerAnswer, &savedOuter);
  EXPECT_EQ(savedAnswer, &baseAnswer);
  EXPECT_EQ(savedOuter, &replacedAnswer);
  EXPECT_EQ(answer.send(make(base_)), 1101);
  EXPECT_EQ(answer.send(derived), 1101);  // the subclass inherits the whole chain
}

TEST_F(RuntimeTest, ClassMethodsLiveOnTheMetaclass) {
  Class* meta = host::rt::classOf(host::rt::classObject(base_));
  ASSERT_NE(meta, nullptr);
  ASSERT_NE(meta, base_);
  EXPECT_EQ(host::rt::className(meta), "Base");
  addTo.add(meta, [](Object*, Selector, int x) { return x + 1; });
  addTo.add(base_, [](Object*, Selector, int x) { return x + 2; });
  Object* instance = make(base_);
  EXPECT_EQ(addTo.send(host::rt::classObject(base_), 5), 6);
  EXPECT_EQ(addTo.send(instance, 5), 7);
  // Class methods are inherited through the metaclass chain.
  EXPECT_EQ(addTo.send(host::rt::classObject(derived_), 5), 6);

  // A class method hooked on the metaclass leaves the instance method of the same name alone.
  static Message<int(int)>::Impl saved = nullptr;
  saved = nullptr;
  addTo.hook(meta, [](Object* self, Selector, int x) { return 10 * addTo.call(saved, self, x); }, &saved);
  EXPECT_EQ(addTo.send(host::rt::classObject(base_), 5), 60);
  EXPECT_EQ(addTo.send(host::rt::classObject(derived_), 5), 60);
  EXPECT_EQ(addTo.send(instance, 5), 7);
}

TEST_F(RuntimeTest, AMessageToNilOrToAClassWithoutTheMethodYieldsZero) {
  Object* stranger = make(host::rt::defineClass("Stranger", nullptr));
  ASSERT_NE(stranger, nullptr);
  for (Object* receiver : {static_cast<Object*>(nullptr), stranger, host::rt::classObject(base_)}) {
    EXPECT_EQ(Message<int()>("nothingHasThis").send(receiver), 0);
    EXPECT_EQ(Message<double()>("nothingHasThisDouble").send(receiver), 0.0);
    EXPECT_FALSE(Message<bool()>("nothingHasThisFlag").send(receiver));
    EXPECT_EQ(Message<Object*()>("nothingHasThisObject").send(receiver), nullptr);
    EXPECT_EQ(Message<std::string()>("nothingHasThisString").send(receiver), "");
    EXPECT_EQ(Message<std::optional<std::string>()>("nothingHasThisOptional").send(receiver), std::nullopt);
    EXPECT_EQ(Message<Object*()>("nothingHasThisObject").implementationFor(host::rt::classOf(receiver)), nullptr);
  }
  EXPECT_EQ(answer.send(stranger), 0);  // no implementation anywhere in its chain
  EXPECT_EQ(answer.send(host::rt::classObject(base_)), 0);  // an instance method is no class method
}

// The runtime's dispatch tables are built at the first send. A subclass with methods of its own
// beside the hooked selector keeps a table of its own; a replacement installed on its superclass
// after the first send must still reach it at the next.
TEST_F(RuntimeTest, AReplacementInstalledAfterTheFirstSendIsUsedAtTheNextSend) {
  // A selector registered just before its neighbours, so that they share its part of the tables.
  static std::vector<std::string> names;
  names.assign(1, "probe");
  for (int i = 0; i < 40; ++i) names.push_back("probe." + std::to_string(i));
  const Message<int()> probe(names[0].c_str());
  for (Class* cls : {base_, host::rt::classOf(host::rt::classObject(base_))})
    ASSERT_TRUE(probe.add(cls, [](Object*, Selector) { return 1; }));
  for (size_t i = 1; i < names.size(); ++i) {
    const Message<int()> neighbour(names[i].c_str());
    neighbour.add(derived_, [](Object*, Selector) { return 0; });
    neighbour.add(host::rt::classOf(host::rt::classObject(derived_)), [](Object*, Selector) { return 0; });
  }
  Object* base = make(base_);
  Object* derived = make(derived_);
  Object* derivedClass = host::rt::classObject(derived_);
  ASSERT_EQ(probe.send(base), 1);
  ASSERT_EQ(probe.send(derived), 1);
  ASSERT_EQ(probe.send(derivedClass), 1);

  static Message<int()>::Impl saved = nullptr;
  static const Message<int()>* probing = nullptr;
  probing = &probe;
  auto twice = [](Object* self, Selector) { return 2 * probing->call(saved, self); };
  for (Class* cls : {base_, host::rt::classOf(host::rt::classObject(base_))}) {
    saved = nullptr;
    probe.hook(cls, twice, &saved);
  }
  EXPECT_EQ(probe.send(base), 2);
  EXPECT_EQ(probe.send(derived), 2);
  EXPECT_EQ(probe.send(derivedClass), 2);

  // An override added on the subclass after its table was built is used as well.
  static Message<int()>::Impl savedOnDerived = nullptr;
  probe.hook(derived_, [](Object* self, Selector) { return 3 + probing->call(savedOnDerived, self); }, &savedOnDerived);
  EXPECT_EQ(probe.send(derived), 5);
  EXPECT_EQ(probe.send(base), 2);
}

TEST_F(RuntimeTest, AMissingClassMeansNoHookAndNoCrash) {
  EXPECT_EQ(host::rt::getClass("NoSuchClass"), nullptr);
  Message<int()>::Impl saved = &baseAnswer;
  answer.hook(host::rt::getClass("NoSuchClass"), &replacedAnswer, &saved);
  EXPECT_EQ(saved, &baseAnswer);  // untouched
  EXPECT_FALSE(answer.add(nullptr, &baseAnswer));
  EXPECT_EQ(answer.implementationFor(nullptr), nullptr);
  EXPECT_EQ(host::rt::createInstance(nullptr), nullptr);
  EXPECT_EQ(host::rt::classOf(nullptr), nullptr);
  EXPECT_EQ(host::rt::className(nullptr), "");
}

TEST_F(RuntimeTest, ANameIsTakenOnlyOnceAProcessAndKeepsItsSuperclass) {
  EXPECT_EQ(host::rt::defineClass("Base", nullptr), nullptr);  // taken in this process
  EXPECT_EQ(host::rt::defineClass("", nullptr), nullptr);
  EXPECT_EQ(host::rt::defineClass("Object", nullptr), nullptr);  // the runtime library's own
  EXPECT_EQ(host::rt::getClass("Object"), nullptr);
  EXPECT_EQ(host::rt::defineClass("Lonely", host::rt::classOf(host::rt::classObject(base_))), nullptr);  // a metaclass
  EXPECT_FALSE(answer.add(base_, &replacedAnswer));  // has one already

  sim::endProcess();
  sim::attachProcess(root_, "test");
  EXPECT_EQ(host::rt::defineClass("Derived", nullptr), nullptr);  // it was made below Base
  EXPECT_EQ(host::rt::defineClass("Derived", base_), nullptr);    // Base is not defined in this process
  EXPECT_EQ(host::rt::defineClass("Base", nullptr), base_);
  EXPECT_EQ(host::rt::defineClass("Derived", base_), derived_);
}

// A process's classes, methods and hooks end with it; a later process that defines the same class
// gets it back with none of them, though the runtime can neither unregister a class nor remove a
// method.
TEST_F(RuntimeTest, NothingOfAnEndedProcessRunsInTheNext) {
  savedAnswer = nullptr;
  answer.hook(derived_, &replacedAnswer, &savedAnswer);  // an override of the subclass's own
  addTo.add(host::rt::classOf(host::rt::classObject(base_)), [](Object*, Selector, int x) { return x; });
  Object* derivedBefore = make(derived_);
  ASSERT_EQ(answer.send(derivedBefore), 101);

  sim::endProcess();
  sim::attachProcess(root_, "test");
  EXPECT_EQ(host::rt::getClass("Base"), nullptr);
  EXPECT_NE(host::rt::getClass("UIApplication"), nullptr);  // the platform's own come back
  ASSERT_EQ(host::rt::defineClass("Base", nullptr), base_);
  ASSERT_EQ(host::rt::defineClass("Derived", base_), derived_);
  Object* derived = make(derived_);
  EXPECT_EQ(answer.send(derived), 0);
  EXPECT_EQ(answer.implementationFor(derived_), nullptr);
  EXPECT_EQ(addTo.send(host::rt::classObject(derived_), 5), 0);

  // The host's method comes back; the subclass's override of the last process stays out of the way.
  static auto five = [](Object*, Selector) { return 5; };
  ASSERT_TRUE(answer.add(base_, five));
  EXPECT_EQ(answer.send(derived), 5);
  EXPECT_FALSE(answer.add(base_, five));
  savedAnswer = nullptr;
  answer.hook(base_, &replacedAnswer, &savedAnswer);
  EXPECT_EQ(answer.send(derived), 105);
  // Hooked on the subclass once more: the original is the inherited replacement, not the retired
  // override.
  savedOuter = nullptr;
  answer.hook(derived_, &outerAnswer, &savedOuter);
  EXPECT_EQ(savedOuter, &replacedAnswer);
  EXPECT_EQ(answer.send(derived), 1105);
  EXPECT_EQ(answer.send(make(base_)), 105);
}

struct Note : sim::ObjectState {
  int value = 7;
};
struct OtherNote : sim::ObjectState {};

TEST_F(RuntimeTest, ObjectsMadeWithStateFindIt) {
  Note note;
  Object* object = sim::makeObject(derived_, note);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(note.object(), object);
  EXPECT_EQ(host::rt::classOf(object), derived_);
  EXPECT_EQ(sim::stateOf<Note>(object), &note);
  EXPECT_EQ(sim::stateOf<OtherNote>(object), nullptr);
  EXPECT_EQ(answer.send(object), 1);  // an instance like any other
  EXPECT_EQ(sim::makeObject(base_, note), nullptr);  // it has its object
  EXPECT_EQ(note.object(), object);

  OtherNote other;
  EXPECT_EQ(sim::makeObject(nullptr, other), nullptr);
  EXPECT_EQ(sim::makeObject(host::rt::classOf(host::rt::classObject(base_)), other), nullptr);
  EXPECT_EQ(other.object(), nullptr);
  EXPECT_EQ(sim::objectState(make(base_)), nullptr);
  EXPECT_EQ(sim::objectState(host::rt::classObject(base_)), nullptr);
  EXPECT_EQ(sim::objectState(nullptr), nullptr);
}

TEST(TypeEncoding, FollowsTheCxxSignature) {
  EXPECT_STREQ(Message<void()>::types(), "v@:");
  EXPECT_STREQ(Message<void(bool)>::types(), "v@:B");
  EXPECT_STREQ((Message<Object*(Object*, Object*)>::types()), "@@:@@");
  EXPECT_STREQ((Message<void(Object*, Object*, uint64_t, bool, Object*)>::types()), "v@:@@QB@");
  EXPECT_STREQ((Message<void(Object*, int64_t)>::types()), "v@:@q");
  EXPECT_STREQ((Message<int32_t(std::string_view)>::types()), "i@:?");
  EXPECT_STREQ(Message<std::optional<std::string>()>::types(), "?@:");
  EXPECT_STREQ((Message<double(Class*, Selector, char*, int*)>::types()), "d@:#:*^v");
}

TEST(NumericVersionComparison, ComparesDigitRunsByValue) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"8.1.2", "8.1.2", 0}, {"8.01", "8.1", 0},   {"10.0", "8.2", 1},  {"8.1.2", "8.1", 1},
      {"8.2", "8.2.0", -1},  {"7.1", "8.1.2", -1}, {"8.1.3", "8.2", -1}, {"8.1.3", "8.1.2", 1},
      {"", "8", -1},         {"8.2b", "8.2a", 1},  {"99999999999999999999.1", "8", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::device::compareNumeric(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(host::device::compareNumeric(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST_F(RuntimeTest, SystemPathsStayInsideTheDeviceRoot) {
  for (const char* path : {"/var/mobile/x.plist", "/../../etc/passwd", "var/../../../x", "/Library/../../y"}) {
    std::filesystem::path resolved = sim::resolve(path);
    auto relative = resolved.lexically_relative(sim::deviceRoot());
    EXPECT_FALSE(relative.empty()) << path;
    EXPECT_NE(*relative.begin(), "..") << path << " -> " << resolved;
  }
  EXPECT_EQ(sim::resolve("/var/mobile/x.plist"), sim::deviceRoot() / "var/mobile/x.plist");
}

TEST_F(RuntimeTest, TheStringShortcutResolvesAsResolveDoes) {
  for (const char* path : {"/var/mobile/x.plist", "/var//mobile/x", "/var/./x", "/var/../x", "/var/mobile/", "/", "",
                           "var/x", "/..", "/.hidden/x", "/x/..y/z"}) {
    EXPECT_EQ(sim::internal::resolvedString(path), sim::resolve(path).string()) << path;
  }
}

}  // namespace
