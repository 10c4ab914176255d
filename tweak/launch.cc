// At the end of the home-screen process's launch the tweak creates its indicator and shows it
// exactly when quiet mode is on (the indicator option is not consulted here).
#include "tweak/launch.h"

#include "host/springboard.h"
#include "settings/snapshot.h"
#include "indicator/indicator.h"
#include "indicator/item_bar.h"
#include "tweak/quiet_hours.h"

namespace orvessa::tweak {
namespace {

decltype(host::sb::applicationDidFinishLaunching)::Impl savedDidFinishLaunching = nullptr;

void didFinishLaunching(host::rt::Object* self, host::rt::Selector, host::rt::Object* application) {
  host::sb::applicationDidFinishLaunching.call(savedDidFinishLaunching, self, application);

  // First: a boundary that came while the home screen was down sets the mode the indicator shows.
  scheduleQuietHours();
  const settings::SettingsSnapshot& settings = settings::snapshot();
  // Created once; a positionType without an item leaves the indicator absent until a relaunch.
  if (!orvessaItemBar) orvessaItemBar = indicator::createItem(settings.positionType);
  host::statusbar::setImageName(orvessaItemBar, settings.quietImage);
  host::statusbar::setVisible(orvessaItemBar, settings.isOrvessaActive);
}

}  // namespace

void hookLaunch(host::rt::Class* springBoard) {
  host::sb::applicationDidFinishLaunching.hook(springBoard, &didFinishLaunching, &savedDidFinishLaunching);
}

}  // namespace orvessa::tweak
