// A settings load after this process's own writes catches up by the keys it edited; the snapshot
// must end exactly as a walk of the whole file leaves it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "settings/snapshot.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "tests/fixture.h"

namespace {

using orvessa::settings::settingsLoad;
using orvessa::settings::SettingsSnapshot;
using orvessa::settings::snapshot;

// Everything a load sets, lists in their order.
struct Seen {
  std::vector<bool> flags;
  std::vector<int32_t> integers;
  std::vector<std::vector<std::string>> lists;
  std::vector<std::optional<int64_t>> schedule;
  bool operator==(const Seen&) const = default;
};

Seen seen(const SettingsSnapshot& s) {
  Seen out;
  for (const auto& flag : orvessa::settings::kSnapshotFlags) out.flags.push_back(s.*flag.field);
  for (const auto& integer : orvessa::settings::kSnapshotIntegers) out.integers.push_back(s.*integer.field);
  for (const auto* list : {&s.silencedApps, &s.answeredApps, &s.inAppApps, &s.markerKeys, &s.allowedCallers}) out.lists.push_back(list->items());
  const auto& q = s.quietHours;
  out.schedule = {q.on, q.start, q.end, q.days, q.applied};
  return out;
}

void PrintTo(const Seen& s, std::ostream* out) {
  for (const auto& list : s.lists) {
    *out << "[";
    for (const auto& item : list) *out << item << " ";
    *out << "] ";
  }
}

class SnapshotCatchUpTest : public testing_support::DeviceTest {
 protected:
  void SetUp() override {
    makeDevice();
    sim::attachProcess(root_, "SpringBoard");
    snapshot() = {};
  }
};

// Random edits by this process's own writes (flags and positionType set, removed, given text;
// family keys added, given new values, removed, added again; keys of no family), each followed by
// a load, with the snapshot's flags also set by hand between loads as the logic does. After every
// load the snapshot equals the one a walk of the whole file gives.
TEST_F(SnapshotCatchUpTest, OwnEditsLeaveTheSnapshotAsAWholeLoadWould) {
  writeSettings(
      "<key>isOrvessaActive</key><true/><key>hideLS</key><true/><key>positionType</key><integer>1</integer>"
      "<key>Silenced:com.a</key><true/><key>Silenced:com.b</key><false/><key>inAppVesk:com.g</key><true/>"
      "<key>listItem:com.a</key><true/><key>mine</key><string>x</string>");
  settingsLoad();
  const std::vector<std::string> names = {
      "isOrvessaActive", "hideLS", "inCall", "iconNoti", "positionType", "mine", "other",
      "Silenced:com.a", "Silenced:com.b", "Silenced:com.c", "Silenced:Silenced:com.d", "Silenced:",
      "inAppVesk:com.g", "inAppVesk:com.h", "listItem:com.a", "listItem:com.x", "listItem:",
      "repeatedCalls", "Allowed:+1555", "Allowed:Allowed:+1666", "Allowed:", "quietHours", "quietHoursStart",
      "quietHoursDays", "quietHoursApplied"};
  std::mt19937 random(1214);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t edits = 1 + pick(3);
    ASSERT_EQ(orvessa::settings::modifySettings([&](host::plist::Dictionary& file) {
                for (size_t i = 0; i < edits; ++i) {
                  const std::string& name = names[pick(names.size())];
                  switch (pick(5)) {
                    case 0: file.remove(name); break;
                    case 1: file.setString(name, pick(2) ? "YES" : "no"); break;
                    case 2: file.setInteger(name, static_cast<int64_t>(pick(3))); break;
                    case 3:  // to the end
                      file.remove(name);
                      file.setBool(name, pick(2));
                      break;
                    default: file.setBool(name, pick(2));
                  }
                }
              }),
              orvessa::settings::WriteResult::Written);
    if (pick(3) == 0) snapshot().isOrvessaActive = !snapshot().isOrvessaActive;
    if (pick(3) == 0) snapshot().inCallDetectEnabled = true;
    settingsLoad();
    const Seen caughtUp = seen(snapshot());
    snapshot().loadNumber = 0;  // as if put in place by hand: the next load walks the whole file
    settingsLoad();
    ASSERT_EQ(caughtUp, seen(snapshot()));
  }
}

}  // namespace
