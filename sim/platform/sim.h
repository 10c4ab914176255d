// Control of the simulated platform, for the simulated device, its tools and the tests. The
// deliverables never include this: they see the platform only through host/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plist.h"
#include "host/runtime.h"

namespace sim {

// What a simulated device is: its system version and which optional platform pieces it has.
struct DeviceConfig {
  std::string systemVersion = "8.4";
  bool hasStatusBar = true;    // the status-bar item service
  bool hasSimpleTimer = true;  // the timer class found by name
  bool hasActivator = true;    // the toggle-event service
  std::string hostId = "00000000-0000-0000-0000-000000000000";  // names the current-host store
  // The wall clock: its time zone (a name of the system's time-zone data), and the instant (seconds
  // since 1970 UTC) its clock shows when the simulator starts: Monday 2027-01-04 09:41 in its zone,
  // the time the status bar has always shown first. The default is that moment in UTC; whoever gives
  // a device another zone moves it with sameLocalTimeIn, so the clock still reads 09:41 there.
  std::string timeZone = "UTC";
  int64_t clockStart = kDefaultClockStart;
  static constexpr int64_t kDefaultClockStart = 1'799'055'660;
  // A clock starts in the years 1970 to 9999 of its zone, as `device date` takes them: these
  // bounds hold every such moment in every zone (UTC+14 to UTC-12). A configuration beyond them
  // is refused; every time shown then stays a date of four digits.
  static constexpr int64_t kEarliestClockStart = -14 * 3600;
  static constexpr int64_t kLatestClockStart = 253'402'300'799 + 12 * 3600;
  // Whether the platform's writers flush each file and its folder to the disk before and after the
  // rename. A temporary device dies with its run and has nothing to keep across a power cut, so it
  // skips the flushes; the rename stays, so every reader still sees a whole file.
  bool durableWrites = true;
};

// Whether this process's writes are flushed: always, unless the attached device says otherwise.
bool writesDurable();

// Makes `root` a device: its folders and its configuration. An existing device is updated.
// Throws std::runtime_error when the folder cannot be made.
void createDevice(const std::filesystem::path& root, const DeviceConfig& config);
DeviceConfig readDeviceConfig(const std::filesystem::path& root);
// Puts a file of the phone's own system (`relative` to the device root, as the settings pane's
// bundle) in a device: the folders on the way made and opened without following a link, the file
// replaced atomically. Throws std::runtime_error naming a link on the way or what failed.
void installDeviceFile(const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view bytes);

// Starts a simulated process of the device at `root` in this OS process. Everything of the
// process before (classes, observers, timers, pending preferences, status-bar items) ends first.
void attachProcess(const std::filesystem::path& root, std::string_view processName);
// Ends the simulated process: its classes, observers, timers, pending preferences and status-bar
// items are gone; the device's files stay.
void endProcess();
// Runs `cleanup` once, when the simulated process attached now ends, after its classes, observers,
// timers and alerts are gone: the moment to unload code that they pointed into. Later
// registrations run first. Ignored when no process is attached.
void atProcessEnd(std::function<void()> cleanup);
bool attached();
const std::filesystem::path& deviceRoot();
const DeviceConfig& deviceConfig();
std::string_view processName();

// Where a system path ("/var/mobile/...") lives on this machine: always inside the device root.
// ".." never leaves it. Empty when no process is attached.
std::filesystem::path resolve(std::string_view systemPath);

// Replaces the file at the system path with `bytes` atomically, as every writer of the platform
// does (a temporary file beside it, flushed, renamed; no link followed on the way), for tools
// that put raw bytes in place. False, with `reason`, when any step fails; the old file stays.
bool replaceFile(std::string_view systemPath, std::string_view bytes, std::string* reason = nullptr);

// Objects of the simulated platform and device that carry C++ state of their own (alerts, timers,
// the home screen's bulletins). The state owns its object of the runtime: it is made by makeObject
// and disposed of (object_dispose) when the state goes. The object points back to its state from an
// instance variable that every class of the runtime has (each root class gets it before it is
// registered); objects made any other way point to none.
class ObjectState {
 public:
  ObjectState() = default;
  virtual ~ObjectState();
  ObjectState(const ObjectState&) = delete;
  ObjectState& operator=(const ObjectState&) = delete;
  host::rt::Object* object() const { return object_; }

 private:
  friend host::rt::Object* makeObject(host::rt::Class* cls, ObjectState& state);
  host::rt::Object* object_ = nullptr;
};
// class_createInstance of `cls`, pointing to `state`, which owns it from now on. Null, changing
// nothing, for a null class, a metaclass, or a state that has an object already.
host::rt::Object* makeObject(host::rt::Class* cls, ObjectState& state);
// The state `object` was made with; null for a null object, a class object, or one made without.
ObjectState* objectState(const host::rt::Object* object);
template <typename State>
State* stateOf(const host::rt::Object* object) {
  return dynamic_cast<State*>(objectState(object));
}

// The application object that sharedApplication answers, and relaunch requests made on it.
void setSharedApplication(host::rt::Object* application);
bool relaunchRequested();
void clearRelaunchRequest();

// The device's time zones and wall clock (sim/platform/calendar.cc).
// Why `zone` is no time zone the system knows ("unknown time zone 'Europe/Berln'"); nothing when it
// is one.
std::optional<std::string> timeZoneProblem(std::string_view zone);
// Every name of the system's time-zone data, zones and their links ("Europe/Berlin", "UTC"), sorted.
std::vector<std::string> timeZoneNames();
// A local date and time, "2027-03-28T01:30" (seconds optional), as an instant in `zone`; a time the
// clock skips is taken as the first moment after the gap, one it shows twice as its first time.
// Nothing, with `problem`, for text that is no such date or an unknown zone.
std::optional<int64_t> localDateInstant(std::string_view text, std::string_view zone, std::string* problem = nullptr);
// An instant as the device shows it in `zone`: "Sun 2027-03-28 03:00 CEST"; and as its clock face
// (the status bar, the lock screen) shows it: "3:00". An unknown zone is taken as UTC.
std::string localDateText(double instant, std::string_view zone);
std::string localClockText(double instant, std::string_view zone);
// The instant whose local time in `toZone` is the local time of `instant` in `fromZone`: a device
// given another zone keeps the date and time its clock reads. A time the new zone skips is taken as
// the first moment after the gap; an unknown `toZone` changes nothing.
int64_t sameLocalTimeIn(int64_t instant, std::string_view fromZone, std::string_view toZone);
// The attached device's wall clock now: its clock start plus the run loop's clock.
double wallClockNow();
// The user sets the clock of the device while a process of it runs, as a phone's settings do:
// setWallClock makes the wall clock read `instant` now; setTimeZone gives the device `zone`, the
// moment staying the same (its local time is read in the new zone). The run loop's clock goes on
// as it was, so timers armed in seconds fire when armed to. The device's file keeps the new clock,
// and the process's application object, when it has one, receives
// applicationSignificantTimeChange: (itself as the argument) when the main run loop is next served.
// Nothing changes, and the answer says why, for an unknown zone, a moment the clock cannot start
// from (DeviceConfig's bounds), or no process attached. Throws std::runtime_error, the clock
// unchanged, when the device's file cannot be written.
std::optional<std::string> setWallClock(int64_t instant);
std::optional<std::string> setTimeZone(std::string_view zone);

// The main run loop of this process.
namespace loop {
void useVirtualClock(bool virtualClock);  // default: virtual
double now();                              // seconds on this process's clock
// Runs what is ready now (notifications that arrived, timers that are due), until nothing is.
// Returns the number of callbacks run. Stops early once a relaunch is requested.
int runUntilIdle();
// Moves the virtual clock forward, firing timers in deadline order on the way; on a real clock
// waits that long while serving the loop.
void advance(double seconds);
size_t pendingTimers();
// When the earliest armed timer is due, on this process's clock; nothing when none is armed.
std::optional<double> nextTimer();
// The same for the timers of the timer class found by name whose action is `action` only.
std::optional<double> nextTimerFor(std::string_view action);
// A descriptor that becomes readable when a notification may have arrived for runUntilIdle, for a
// tool that waits on it beside its own input; -1 while the process observes nothing.
int wakeDescriptor();
}  // namespace loop

// The lock of the one simulator that runs a device's home screen: a file in the device's .sim,
// opened without following a link, held (flock) for as long as this object lives and released by
// the system when its process dies. Other processes of the device (the settings pane, the switch
// panel) take no part in it.
class DeviceLock {
 public:
  // Tries to take the lock of the device at `root` without waiting. Throws std::runtime_error
  // when the device's platform folder cannot be opened or the lock file is not a plain file.
  explicit DeviceLock(const std::filesystem::path& root);
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  bool held() const { return fd_ >= 0; }
  // When not held: the process that holds it (0 when it cannot be told).
  long holder() const { return holder_; }

 private:
  int fd_ = -1;
  long holder_ = 0;
};
// The process holding the device's lock now; 0 when none (or no device).
long deviceLockHolder(const std::filesystem::path& root);

// Small files of the tools' own in the device's .sim (the shell's history), read and replaced
// atomically relative to the checked folder, never through a link. `name` is a plain file name.
std::optional<std::string> readDeviceStateFile(const std::filesystem::path& root, std::string_view name);
bool writeDeviceStateFile(const std::filesystem::path& root, std::string_view name, std::string_view bytes,
                          std::string* reason = nullptr);

// A property-list file on this machine (not inside a device), read behind the same guards as the
// device's files: a dictionary, or nothing with `reason`.
std::optional<host::plist::Dictionary> readDictionaryFile(const std::filesystem::path& path, std::string* reason = nullptr);

// The device's status bar as the phone shows it.
struct StatusIcon {
  std::string image;
  bool visible = false;
  int alignment = 0;
  int items = 0;  // live items with this identifier, in all processes
};
std::optional<StatusIcon> statusIcon(std::string_view identifier);

// A turn of this process's main thread: one call from the system into the process (a hooked
// method, a toggle event, an alert's answer), one delivered notification or one fired timer. The
// home screen's write locks share a budget per turn (host/file_lock.h); it is renewed when the
// outermost turn starts. Turns nest: one inside another is part of it.
class Turn {
 public:
  Turn();
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
};

// This process's waits for write locks held by other processes, since it attached, for the tools
// (which say when they wrote without the lock) and the tests.
struct LockWaits {
  uint64_t waited = 0;       // locks found held and waited for
  uint64_t timedOut = 0;     // of those, waits that ran out of patience
  uint64_t notWaited = 0;    // locks found held when the turn's budget was spent: tried, not waited for
  uint64_t wentWithout = 0;  // writers that ended without the lock after one of those (tryNow never took it)
  uint64_t noLockFile = 0;   // writers whose lock file could not be made (a link or a folder there, no permission)
  std::string lastLock;      // the lock file (on this machine) of the last writer counted in either
};
LockWaits lockWaits();

// For tests: another writer acting between a writer's read and its write. `writer` runs (not
// within itself) each time a writer of this process is about to replace a file it holds or waited
// the lock of, just before its last try for the lock, with the file's system path. Empty: none.
void interleaveWriter(std::function<void(std::string_view systemPath)> writer);

// How many times this OS process read the property-list file at the system path (every simulated
// process in it, every library), as host::plist::readDictionary: what a cache saves shows here.
uint64_t fileReads(std::string_view systemPath);

// How many of this OS process's writes of the property-list file at the system path were made from
// its last write's bytes, by changing only the entries of the keys edited since.
uint64_t splicedWrites(std::string_view systemPath);

// How many times `name` has been posted on this device, by any process.
uint64_t postCount(std::string_view name);

// How many times any process of the device asked for the system sound (4095: a vibration).
uint64_t soundCount(uint32_t soundId);

// Alerts on this process's screen, oldest first.
struct AlertOnScreen {
  uint64_t id = 0;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // by index; the cancel button, when there is one, first
  int64_t cancelIndex = -1;
  std::optional<double> countDown;  // the duration of a date picker shown inside, in seconds
};
std::vector<AlertOnScreen> alertsOnScreen();
// The user sets the count-down of the picker inside an alert. False when there is none.
bool setCountDown(uint64_t alertId, double seconds);
// The user presses a button: the alert leaves the screen and its delegate hears the click, then
// the dismissal. False (nothing happens) for an alert not on screen or a button it lacks.
bool answerAlert(uint64_t alertId, int64_t buttonIndex);

// The toggle-event service delivers an event (or its abort) to the listener registered under
// the name, in this process.
struct ToggleEventResult {
  bool delivered = false;
  bool handled = false;
};
ToggleEventResult sendToggleEvent(std::string_view listenerName, bool abort = false);
bool hasListener(std::string_view listenerName);

// What the attached process asks of the platform, one line per call, in order, to `watcher` until
// the process ends:
//   prefs.set any-host|current-host KEY true|false|nil   (nil: the key is to be removed)
//   prefs.synchronize any-host|current-host
//   posted NAME                                          (a name-only notification)
//   file.written SYSTEM-PATH                             (a property-list file replaced)
void watchPlatformCalls(std::function<void(const std::string&)> watcher);
// While one lives, the process's calls go unrecorded: a scenario's own hand on the files is not
// something the phone did.
class UnrecordedCalls {
 public:
  UnrecordedCalls();
  ~UnrecordedCalls();
  UnrecordedCalls(const UnrecordedCalls&) = delete;
  UnrecordedCalls& operator=(const UnrecordedCalls&) = delete;
};

// For a trace of the run: what the simulated processes of this OS process do, told as it happens.
// A post carries its number (the name's count once it is counted), and a delivery the numbers it
// covers (posts coalesce: an observer runs once for all that arrived), so that a delivery can be
// joined to the posts that woke it, whichever OS process made them.
struct PlatformEvent {
  enum class Kind {
    Recorded,    // a line the home screen's record kept (sim/device), `text`
    Call,        // a platform call made while nothing records it (a scenario's own hand), `text`
    Post,        // `text` posted; `first` == `last`: its number
    Delivery,    // an observer of `text` ran for the posts numbered `first` to `last`
    Sound,       // the system sound `first` (4095: a vibration)
    TimerArmed,  // a run-loop timer, due `seconds` from now
    TimerFired,
  };
  Kind kind = Kind::Recorded;
  std::string_view process;  // the simulated process attached
  std::string_view actor;    // what acts inside it (ActingAs), or empty
  std::string_view text;
  uint64_t first = 0, last = 0;
  double seconds = 0;
  double clock = 0;       // the process's clock when it happened
  bool ownHand = false;   // made while UnrecordedCalls lives
};
// One watcher for the whole OS process; empty: none, and nothing is built for it.
void watchPlatformEvents(std::function<void(const PlatformEvent&)> watcher);
bool watchingPlatformEvents();
// The device's record tells its lines here (the watcher sees them with the process's others).
void noteRecorded(std::string_view line);
// While one lives, what this OS process does is told as done by `actor` (the switch panel's
// requests, made inside whichever simulated process is attached).
class ActingAs {
 public:
  explicit ActingAs(std::string_view actor);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

 private:
  std::string previous_;
};

// What a library of the attached process offered for inspection under `name`; null when nothing.
const void* offered(std::string_view name);

}  // namespace sim
