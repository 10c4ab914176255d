/*
 * Posts the settings-change notification through the host's notify service.
 */
#include "settings/change_signal.h"

#include "host/notify.h"

namespace orvessa::settings {

void postSettingsChanged() { host::notify::post(kChangeNotification); }

}  // namespace orvessa::settings
