// The home-screen process's own classes and the messages of theirs that the tweak replaces or
// sends, with their signatures. Class names are looked up at run time; a system may lack any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/runtime.h"

namespace host::sb {

using rt::Message;
using rt::Object;
using OptionalString = std::optional<std::string>;  // an NSString or nil
// An NSString the receiver keeps alive (a result the caller does not own), or nil: valid while the
// receiver is, which covers the message that asked for it.
using BorrowedString = std::optional<std::string_view>;

// SpringBoard (the application object)
inline const Message<void(Object* application)> applicationDidFinishLaunching{"applicationDidFinishLaunching:"};
inline const Message<void(Object* display)> frontDisplayDidChange{"frontDisplayDidChange:"};
// Sent by the system to the application object, on the main run loop, when the clock is set or the
// time zone changes (applicationSignificantTimeChange:): times computed from the old wall clock
// are stale. The argument is the application object.
inline const Message<void(Object* application)> applicationSignificantTimeChange{"applicationSignificantTimeChange:"};
// _accessibilityFrontMostApplication, sent to the application object: the application in front
// (an SBApplication); null at the home screen, and null when the application object is null.
inline const Message<Object*()> accessibilityFrontMostApplication{"_accessibilityFrontMostApplication"};

// SBApplication: its bundle identifier; nothing for a null application.
inline const Message<OptionalString()> bundleIdentifier{"bundleIdentifier"};

// SBMediaController
inline const Message<void(bool muted)> setRingerMuted{"setRingerMuted:"};

// Telephony: TUTelephonyCall, CTCallCenter, CTCall (class method), PHInCallRootViewController
inline const Message<Object*(Object* call)> initWithCall{"initWithCall:"};
inline const Message<Object*()> init{"init"};
inline const Message<Object*(Object* callRef)> callForCTCallRef{"callForCTCallRef:"};
inline const Message<Object*(Object* nibName, Object* bundle)> initWithNibNameBundle{"initWithNibName:bundle:"};
inline const Message<void(Object* remoteViewController)> willAppearInRemoteViewController{"_willAppearInRemoteViewController:"};
inline const Message<void(bool animated)> viewDidAppear{"viewDidAppear:"};
inline const Message<void(bool animated)> viewWillAppear{"viewWillAppear:"};
inline const Message<void()> loadView{"loadView"};
// CTCall, and the call reference it is made for: the call's other party as the network gave it (a
// phone number, or an address for a call over the network), nil when withheld or unknown. The
// phone answers it through its telephony's copy of a call's address.
inline const Message<BorrowedString()> callAddress{"address"};

// Bulletins: SBLockScreenNotificationListController, SBBulletinBannerController (8.2 and later),
// SBBulletinObserverViewController, SBBulletinBannerController (8.1.2 and earlier)
inline const Message<void(Object* observer, Object* bulletin, uint64_t feed, bool playLightsAndSirens, Object* reply)>
    observerAddBulletinForFeedPlayLightsAndSirensWithReply{"observer:addBulletin:forFeed:playLightsAndSirens:withReply:"};
inline const Message<void(Object* observer, Object* bulletin, uint64_t feed)> observerAddBulletinForFeed{
    "observer:addBulletin:forFeed:"};
inline const Message<void(Object* bulletin)> playSoundForBulletinIfPossible{"_playSoundForBulletinIfPossible:"};

// SBLockScreenViewController
inline const Message<bool()> suppressesNotificationCenter{"suppressesNotificationCenter"};

// SBBannerController and its banner contexts
inline const Message<void(Object* context, int64_t reason)> presentBannerForContextReason{"_presentBannerForContext:reason:"};
inline const Message<void(Object* context)> playSoundForContext{"_playSoundForContext:"};
inline const Message<Object*()> item{"item"};
inline const Message<Object*()> pullDownNotification{"pullDownNotification"};

// A bulletin, or a banner item's pull-down notification
inline const Message<BorrowedString()> sectionID{"sectionID"};
// The same: the address of the person who sent it (as a caller's: a phone number or a network
// address), nil for a bulletin from no person or an unknown one; and whether its app marked it
// time-sensitive (false for an object that cannot say).
inline const Message<BorrowedString()> senderAddress{"senderAddress"};
inline const Message<bool()> isTimeSensitive{"isTimeSensitive"};

// MPUSystemMediaControlsViewController
inline const Message<void(Object* nowPlayingController, bool playing)> nowPlayingControllerPlaybackStateDidChange{
    "nowPlayingController:playbackStateDidChange:"};

}  // namespace host::sb
