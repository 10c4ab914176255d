#include "tweak/startup.h"

#include "host/device.h"
#include "host/inspection.h"
#include "host/notify.h"
#include "policies/app_prompt.h"
#include "policies/call_exceptions.h"
#include "settings/change_signal.h"
#include "settings/snapshot.h"
#include "settings/translator.h"
#include "tweak/hook_table.h"
#include "tweak/quiet_hours.h"

namespace orvessa::tweak {
namespace {

void relaunch() { host::device::relaunchSpringBoardNow(host::device::sharedApplication()); }

// After the load, in this order: the refused callers are forgotten when the new settings end quiet
// mode, then quiet hours look at the schedule the load brought (one observer, since notification
// centres promise no order among several).
void settingsChanged() {
  settings::settingsLoad();
  policies::forgetCallersUnlessQuiet();
  scheduleQuietHours();
}

}  // namespace

void startUp() {
  // The snapshot is complete before any replacement can run.
  settings::settingsLoad();
  settings::translatorRefresh();
  host::inspect::offer(settings::kSnapshotInspectionName, &settings::snapshot());
  host::notify::addObserver(settings::kChangeNotification, &settingsChanged);
  host::notify::addObserver(settings::kTranslatorNotification, &settings::translatorRefresh);
  host::notify::addObserver(settings::kRespringNotification, &relaunch);
  installQuietHours();
  policies::installBlockBased();
  installHookTable();
}

}  // namespace orvessa::tweak
