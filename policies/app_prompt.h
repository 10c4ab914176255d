// The app prompt, which asks whether an app's notifications are to be silenced, and the
// block-based alert it is shown with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/alert.h"
#include "host/runtime.h"

namespace orvessa::policies {

// The BlockBased category on UIAlertView: class methods that show an alert and, when it is
// dismissed, run one of two handlers. onSelect gets the position of the chosen button among the
// other buttons (the dismissal index minus 1, the cancel button being 0).
using SelectHandler = std::function<void(int32_t otherButton)>;
using CancelHandler = std::function<void()>;

// Copies both handlers into the process's two slots (replacing the previous alert's), makes an
// alert with UIAlertView itself as delegate, adds the other buttons in order and shows it. The
// slots serve whichever alert is dismissed next, so only one such alert may be on screen at a time.
// Answers the alert, which the caller releases (host::alert::release) when done with it.
inline const host::rt::Message<host::alert::Alert*(
    std::string_view title, std::string_view message, std::string_view cancelButtonTitle,
    const std::vector<std::string>& otherButtonTitles, const SelectHandler& onSelect, const CancelHandler& onCancel)>
    showAlertViewWithTitle{"showAlertViewWithTitle:message:cancelButtonTitle:otherButtonTitles:onSelect:onCancel:"};

// Adds the category's two class methods (the show above and alertView:didDismissWithButtonIndex:)
// to the metaclass of UIAlertView. Does nothing when the process has no alerts; a method the class
// already has is kept.
void installBlockBased();

// Where the prompt's texts come from, and the table's keys.
inline constexpr std::string_view kSettingsBundlePath = "/Library/PreferenceBundles/Orvessa.bundle";
inline constexpr std::string_view kStringTable = "Localizable";
inline constexpr std::string_view kPromptTitle = "Orvessa";

// Shows the prompt for the app whose prompt key ("Silenced:" and its identifier) is given and
// returns at once. YES stores the key true, NO false, through the preference domain's any-host
// scope (the settings file); either then posts the change notification and clears promptPending.
// Texts missing from the settings pane's bundle are shown in English, the buttons in their places.
void showAppPrompt(const std::string& promptKey);

}  // namespace orvessa::policies
