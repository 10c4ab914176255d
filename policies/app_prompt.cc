#include "policies/app_prompt.h"

#include "host/bundle.h"
#include "host/preferences.h"
#include "settings/change_signal.h"
#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace orvessa::policies {
namespace {

using host::alert::Alert;
using host::rt::Object;
using host::rt::Selector;

// One pair for the whole process, not one per alert: a dismissal runs what they hold then.
struct HandlerSlots {
  SelectHandler onSelect;
  CancelHandler onCancel;
};

// Built on first use, so that no load-time initialiser can run after a show and empty them.
HandlerSlots& slots() {
  static HandlerSlots instance;
  return instance;
}

Alert* showWithHandlers(Object*, Selector, std::string_view title, std::string_view message,
                        std::string_view cancelButtonTitle, const std::vector<std::string>& otherButtonTitles,
                        const SelectHandler& onSelect, const CancelHandler& onCancel) {
  slots().onCancel = onCancel;
  slots().onSelect = onSelect;
  host::rt::Class* alertView = host::alert::alertViewClass();
  Alert* alert = host::alert::create(title, message, host::rt::classObject(alertView), cancelButtonTitle);
  for (const std::string& other : otherButtonTitles) host::alert::addButton(alert, other);
  host::alert::show(alert);
  return alert;
}

void didDismiss(Object*, Selector, Alert* alert, int64_t buttonIndex) {
  // Run copies: a handler that shows another alert replaces the slots while it runs.
  if (buttonIndex == host::alert::cancelButtonIndex(alert)) {
    CancelHandler onCancel = slots().onCancel;
    if (onCancel) onCancel();
  } else {
    SelectHandler onSelect = slots().onSelect;
    if (onSelect) onSelect(static_cast<int32_t>(buttonIndex - 1));
  }
}

// A key of the settings pane's table, and what to show when the bundle or the key is missing.
struct Text {
  std::string_view key;
  std::string_view english;
};
constexpr Text kMessage{"ALERT_MESSAGE", "Silence this app's notifications while Orvessa is on?"};
constexpr Text kNo{"NO_MESSAGE", "No"};
constexpr Text kYes{"YES_MESSAGE", "Yes"};

std::string localized(host::bundle::Bundle* bundle, const Text& text) {
  // The English text as the default answers a missing key; a missing bundle answers "".
  std::string found = host::bundle::localizedString(bundle, text.key, text.english, kStringTable);
  return found.empty() ? std::string(text.english) : found;
}

void storeAnswer(const std::string& promptKey, bool silenced) {
  host::prefs::setValue(promptKey, silenced, settings::kDomain, host::prefs::HostScope::AnyHost);
  host::prefs::appSynchronize(settings::kDomain);
  settings::postSettingsChanged();
  settings::snapshot().promptPending = false;
}

}  // namespace

void installBlockBased() {
  host::rt::Class* metaclass = host::rt::classOf(host::rt::classObject(host::alert::alertViewClass()));
  showAlertViewWithTitle.add(metaclass, &showWithHandlers);
  host::alert::didDismissWithButtonIndex.add(metaclass, &didDismiss);
}

void showAppPrompt(const std::string& promptKey) {
  host::bundle::Bundle* bundle = host::bundle::bundleWithPath(kSettingsBundlePath);
  const std::string message = localized(bundle, kMessage);
  const std::string no = localized(bundle, kNo);
  const std::string yes = localized(bundle, kYes);
  Alert* alert = showAlertViewWithTitle.send(
      host::rt::classObject(host::alert::alertViewClass()), kPromptTitle, message, no, std::vector<std::string>{yes},
      [promptKey](int32_t) { storeAnswer(promptKey, true); }, [promptKey] { storeAnswer(promptKey, false); });
  host::alert::release(alert);  // it stays on screen until answered; the prompt keeps no hold
}

}  // namespace orvessa::policies
