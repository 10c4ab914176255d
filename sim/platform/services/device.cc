// The device's facts (system version) and the application object.
#include "host/device.h"

#include <cctype>

#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/timer_class.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/platform_classes.h"
#include "sim/platform/services/status_bar_view.h"
#include "sim/platform/services/toggle_events.h"

namespace host::device {

// Gives an empty string when no process is attached, and otherwise the version from the attached
// device's configuration.
std::string systemVersion() { return sim::attached() ? sim::deviceConfig().systemVersion : std::string(); }

// Returns -1, 0 or 1. Runs of digits are compared by numeric value and any other character by its
// unsigned byte value. For example, "10.2" against "9.10" compares the runs "10" and "9", and the
// longer run wins, giving 1.
int compareNumeric(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare the two digit runs by value: drop leading zeros, then longer is larger.
      size_t endA = i, endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      // Zero-stripping keeps the last digit of a run, so "000" becomes "0". That makes "007" and
      // "7" equal runs, and the scan goes on past them.
      std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
      if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
      if (int order = runA.compare(runB); order != 0) return order < 0 ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // Everything matched, so the string left over is longer: "1.2" against "1.2.0" gives -1.
  bool aEnded = i >= a.size(), bEnded = j >= b.size();
  if (aEnded && bEnded) return 0;
  return aEnded ? -1 : 1;
}

rt::Object* sharedApplication() { return sim::internal::sharedApplication(); }

namespace {
const rt::Message<void()> relaunchMessage{"_relaunchSpringBoardNow"};

// Ignores the receiver and selector; whatever object receives the message, it only asks the
// simulator for a relaunch.
void relaunchImp(rt::Object*, rt::Selector) { sim::internal::requestRelaunch(); }
}  // namespace

// Takes effect only on an object whose class has the implementation that registerPlatformClasses
// adds to UIApplication.
void relaunchSpringBoardNow(rt::Object* application) { relaunchMessage.send(application); }

}  // namespace host::device

// The root class must be defined before UIApplication can derive from it, and the relaunch
// implementation is added to UIApplication. NSBundle gets no superclass.
void sim::internal::registerPlatformClasses() {
  host::rt::Class* root = host::rt::defineClass("NSObject", nullptr);
  host::rt::Class* application = host::rt::defineClass("UIApplication", root);
  host::device::relaunchMessage.add(application, &host::device::relaunchImp);
  host::rt::defineClass("NSBundle", nullptr);
  registerStatusBarClass();
  registerAlertClasses();
  registerActivator();
  registerTimerClass();
}
