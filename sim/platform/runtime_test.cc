// The class runtime and the device facts that the tweak's start-up relies on.
#include <gtest/gtest.h>

#include "host/device.h"
#include "host/runtime.h"
#include "sim/platform/internal.h"
#include "sim/platform/sim.h"
#include "tests/fixture.h"

namespace {

using host::rt::Class;
using host::rt::Message;
using host::rt::Object;
using host::rt::Selector;

// A message taking no arguments and returning an int; SetUp gives Base an implementation returning
// 1, which the hook and absence tests build on.
const Message<int()> answer{"answer"};
const Message<int(int)> addTo{"addTo:"};

// Each test starts on a fresh device with a process named test attached and two classes defined
// there, Derived a subclass of Base; only Base implements answer.
class RuntimeTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "test");
    base_ = host::rt::defineClass("Base", nullptr);
    derived_ = host::rt::defineClass("Derived", base_);
    answer.add(base_, [](Object*, Selector) { return 1; });
  }
  Class* base_ = nullptr;
  Class* derived_ = nullptr;
};

// Where hook stores the implementation it displaced, so replacedAnswer can call through to it; it
// is shared by every test, so each one that hooks resets it first.
Message<int()>::Impl savedAnswer = nullptr;
// Adds 100 to what the saved implementation returns: with Base's 1 inherited, a hooked Derived
// answers 101.
int replacedAnswer(Object* self, Selector) { return 100 + answer.call(savedAnswer, self); }

TEST_F(RuntimeTest, HookOnSubclassKeepsInheritedOriginalAndLeavesSuperclassAlone) {
  Object base, derived;
  base.isa = base_;
  derived.isa = derived_;
  savedAnswer = nullptr;
  answer.hook(derived_, &replacedAnswer, &savedAnswer);
  EXPECT_EQ(answer.send(&derived), 101);  // the replacement called through to the inherited one
  EXPECT_EQ(answer.send(&base), 1);

  // Hooking again with the same replacement must not make it its own original.
  answer.hook(derived_, &replacedAnswer, &savedAnswer);
  // Had the second hook saved replacedAnswer as its own original, this send would call itself
  // instead of returning 101.
  EXPECT_EQ(answer.send(&derived), 101);
}

TEST_F(RuntimeTest, ClassMethodsLiveOnTheMetaclass) {
  // The class of Base's class object is its metaclass, which must exist and be a different class
  // from Base.
  Class* meta = host::rt::classOf(host::rt::classObject(base_));
  ASSERT_NE(meta, nullptr);
  ASSERT_NE(meta, base_);
  // The same selector is given to the metaclass and to the class: sent to the class object with 5
  // it answers 6, sent to an instance it answers 7.
  addTo.add(meta, [](Object*, Selector, int x) { return x + 1; });
  addTo.add(base_, [](Object*, Selector, int x) { return x + 2; });
  Object instance;
  instance.isa = base_;
  EXPECT_EQ(addTo.send(host::rt::classObject(base_), 5), 6);
  EXPECT_EQ(addTo.send(&instance, 5), 7);
  // Class methods are inherited through the metaclass chain.
  EXPECT_EQ(addTo.send(host::rt::classObject(derived_), 5), 6);
}

TEST_F(RuntimeTest, AbsentObjectsAndClassesDoNothing) {
  // Sending to null answers zero, the default for an int result.
  EXPECT_EQ(answer.send(nullptr), 0);
  Object stranger;
  stranger.isa = host::rt::defineClass("Stranger", nullptr);
  EXPECT_EQ(answer.send(&stranger), 0);  // no implementation anywhere: zero, not a crash
  EXPECT_EQ(host::rt::getClass("NoSuchClass"), nullptr);
  Message<int()>::Impl saved = nullptr;
  // Hooking a null class does nothing, so the slot for the original stays null.
  answer.hook(nullptr, &replacedAnswer, &saved);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(host::rt::defineClass("Base", nullptr), nullptr);  // a taken name
}

// After the process ends and a new one attaches, classes the ended process defined are gone, while
// those the platform registers on attaching are back.
TEST_F(RuntimeTest, EndingTheProcessForgetsItsClasses) {
  sim::endProcess();
  sim::attachProcess(root_, "test");
  EXPECT_EQ(host::rt::getClass("Base"), nullptr);
  EXPECT_NE(host::rt::getClass("UIApplication"), nullptr);  // the platform's own come back
}

TEST(NumericVersionComparison, ComparesDigitRunsByValue) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Each case is checked both ways, so the order must be antisymmetric. Digit runs compare by
  // value: 8.01 equals 8.1, 10.0 is after 8.2, and a run of twenty digits is still after 8. A
  // string that is a prefix of the other comes first (8.2 before 8.2.0, the empty string before
  // 8), and after equal digits the letters decide (8.2b after 8.2a).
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
  // Absolute and relative paths alike, even with more .. components than there are names above
  // them, must resolve below the device root: the path relative to the root is not empty and does
  // not begin with ...
  for (const char* path : {"/var/mobile/x.plist", "/../../etc/passwd", "var/../../../x", "/Library/../../y"}) {
    std::filesystem::path resolved = sim::resolve(path);
    auto relative = resolved.lexically_relative(sim::deviceRoot());
    EXPECT_FALSE(relative.empty()) << path;
    EXPECT_NE(*relative.begin(), "..") << path << " -> " << resolved;
  }
  // An ordinary absolute path maps to the same path below the root.
  EXPECT_EQ(sim::resolve("/var/mobile/x.plist"), sim::deviceRoot() / "var/mobile/x.plist");
}

TEST_F(RuntimeTest, TheStringShortcutResolvesAsResolveDoes) {
  // The shortcut must agree with resolve on doubled slashes, dot components, trailing slashes, the
  // root, the empty path, relative paths and names that only begin with dots.
  for (const char* path : {"/var/mobile/x.plist", "/var//mobile/x", "/var/./x", "/var/../x", "/var/mobile/", "/", "",
                           "var/x", "/..", "/.hidden/x", "/x/..y/z"}) {
    EXPECT_EQ(sim::internal::resolvedString(path), sim::resolve(path).string()) << path;
  }
}

}  // namespace
