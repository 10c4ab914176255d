#include "sim/session/session.h"

#include <plist/plist.h>
#include <spawn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "host/file_lock.h"
#include "host/plist.h"
#include "settings/modes.h"
#include "settings/settings_file.h"
#include "sim/device/settings_bundle.h"
#include "sim/files/temporary_parent.h"
#include "sim/language/commands.h"
#include "sim/language/names.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/files/device_lock.h"
#include "sim/platform/lifecycle/clock_setting.h"
#include "sim/platform/lifecycle/device_setup.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/plist/replace_file.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/call_record.h"
#include "sim/platform/process/notifications.h"
#include "sim/platform/process/run_loop.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/device_clock.h"
#include "sim/platform/services/sounds_played.h"
#include "sim/platform/services/status_bar_view.h"

extern char** environ;

namespace sim::cli {
namespace {

namespace fs = std::filesystem;

std::string joinFrom(const Step& step, size_t first) {
  std::string text;
  for (size_t i = first; i < step.size(); ++i) text += (i > first ? " " : "") + step.arg(i);
  return text;
}

// A step's value as the settings vocabulary types it (the parser has checked that it fits). The
// translator file's keys are not settings keys: `asSetting` false takes its values untyped.
bool setValue(host::plist::Dictionary& dict, const std::string& key, const std::string& written, bool asSetting = true) {
  const ValueOrProblem typed = asSetting ? scenarioSettingValue(key, written) : settingValue({}, std::nullopt, written);
  if (!typed.value) return false;
  const SettingValue& value = *typed.value;
  switch (value.type) {
    case SettingValue::Type::Bool: return dict.setBool(key, value.boolean);
    case SettingValue::Type::Integer: return dict.setInteger(key, value.integer);
    case SettingValue::Type::Real:
      if (!host::plist::canCarry(key)) return false;
      plist_dict_set_item(static_cast<plist_t>(dict.node()), key.c_str(), plist_new_real(value.real));
      return true;
    case SettingValue::Type::String: return dict.setString(key, value.text);
  }
  return false;
}

// A platform's reason, or a plain word when it gave none.
std::string because(const std::string& reason) { return reason.empty() ? "no reason given" : reason; }

fs::path toolPath(const char* name) {
  std::error_code ignored;
  return fs::read_symlink("/proc/self/exe", ignored).parent_path() / name;
}

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {
  root_ = options_.device;
  if (root_.empty()) {
    std::string pattern = (temporaryDeviceParent() / "orvessa-phone-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    temporary_ = true;
  }
  // Anything at that name but nothing at all is the platform's to judge: a permission problem, a
  // link or a damaged file is refused with its reason rather than taken for a new device.
  std::error_code noEntry;
  const bool existing = fs::symlink_status(root_ / ".sim" / "device.plist", noEntry).type() != fs::file_type::not_found;
  if (existing) config_ = readDeviceConfig(root_);
  config_.durableWrites = !temporary_ || options_.durable;
  // One simulator per device: a second one's steps would mix with the first's unseen. The lock is
  // taken before this session writes anything to the device.
  if (!existing) writeDevice();
  lock_ = std::make_unique<sim::DeviceLock>(root_);
  if (!lock_->held())
    throw DeviceBusy("the device " + root_.string() + " is in use by another simulator" +
                     (lock_->holder() > 0 ? " (pid " + std::to_string(lock_->holder()) + ")" : std::string()));
  if (existing) writeDevice();
  // A device as the phone ships it: the settings pane's bundle with its English texts.
  if (!fs::exists(root_ / "Library/PreferenceBundles/Orvessa.bundle")) device::installSettingsBundle(root_);
  for (const char* alias : {"change", "translator", "respring"}) watchedNames_.insert(notificationName(alias));
  ensureScenarioProcess();
  // The clock as the device starts: a step that leaves it there draws no status bar for it.
  last_.clockShown = clockFace();
  last_.file = readEntries(kSettingsSystemPath);
  last_.fileExists = host::plist::fileExists(kSettingsSystemPath);
}

Session::~Session() {
  home_.reset();
  sim::endProcess();
  lock_.reset();
  if (temporary_) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

std::string Session::joinedWords(const Step& step, size_t first) { return joinFrom(step, first); }

void Session::writeDevice() { createDevice(root_, config_); }

// Before the home screen runs, the scenario's own file writes need an attached process.
void Session::ensureScenarioProcess() {
  if (!home_ && (!attached() || processName() != "Scenario")) attachProcess(root_, "Scenario");
}

int Session::serveRunLoop() { return home_ ? home_->runLoop() : sim::loop::runUntilIdle(); }

uint64_t Session::posts(const std::string& name) const { return postCount(name); }

std::optional<std::string> Session::frontApp() const {
  if (!home_ || !home_->tweakLoaded()) return std::nullopt;
  return home_->frontApp();
}

std::vector<std::string> Session::knownApps() const {
  std::set<std::string> apps = apps_;
  for (const auto& [key, value] : last_.file)
    for (std::string_view prefix : {orvessa::settings::kSilencedPrefix, orvessa::settings::kInAppPrefix,
                                    orvessa::settings::kMarkerPrefix})
      if (key.starts_with(prefix) && key.size() > prefix.size()) apps.insert(key.substr(prefix.size()));
  return {apps.begin(), apps.end()};
}

device::SwitchPanel* Session::switchPanel() {
  if (!panel_ || !panel_->loaded()) {
    panel_ = std::make_unique<device::SwitchPanel>();
    if (!panel_->load()) {
      error_ = "cannot load the switch plug-in: " + panel_->lastError();
      return nullptr;
    }
  }
  return panel_.get();
}

// The switch panel as a process of its own: the orvessa-switch tool, its answer shown.
void Session::runSwitchProcess(const std::vector<std::string>& args) {
  // Each path one word, whatever folder the build or the device lives in.
  auto quoted = [](const std::string& path) {
    std::string word = "'";
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
  };
  std::string command = quoted(toolPath("orvessa-switch").string()) + " --device " + quoted(root_.string());
  for (const std::string& arg : args) command += " " + arg;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    error_ = "cannot run orvessa-switch";
    return;
  }
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pclose(pipe);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    error_ = "the switch panel's process failed: " + output;
  else
    stepNote_ = "switch process answered " + output;
}

void Session::beginInputStep() {
  vibrationsBefore_ = soundCount(4095);
  stepNote_.clear();
  postsBefore_.clear();
  for (const std::string& name : watchedNames_) postsBefore_[name] = posts(name);
  recordedMark_ = home_ ? home_->recorder().events().size() : 0;
  settingsBefore_ = settingsIdentity();
}

int Session::runPane(const std::vector<std::string>& args, std::string* complaint) {
  std::string tool = toolPath("orvessa-prefs").string();
  std::vector<std::string> all = {tool, "--device", root_.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // What the pane says on its error stream is why it refused: the step's error carries it.
  int errors[2];
  if (pipe(errors) != 0) {
    error_ = std::string("cannot run the settings pane: ") + std::strerror(errno);
    return 127;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, errors[0]);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, errors[1]);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(errors[1]);
  if (spawned != 0) {
    close(errors[0]);
    error_ = "cannot run the settings pane " + tool;
    return 127;
  }
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) said.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  close(errors[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (complaint) *complaint = said;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Held by the caller around its read as well, when it reads first.
void Session::writeSettingsText(const std::string& text) {
  host::files::WriteLock lock(kSettingsSystemPath);
  std::string reason;
  if (!sim::replaceFile(kSettingsSystemPath, text, &reason))
    error_ = "cannot write " + resolve(kSettingsSystemPath).string() + ": " + because(reason);
}

void Session::writeKeyValues(std::string_view path, const Step& step, size_t first) {
  host::plist::Dictionary dict;
  for (size_t i = first; i < step.size(); ++i) {
    const std::string& pair = step.arg(i);
    size_t equals = pair.find('=');
    std::string key = unescape(pair.substr(0, equals)), value = unescape(pair.substr(equals + 1));
    if (!setValue(dict, key, value, path != kTranslatorSystemPath)) {
      error_ = "a property-list file cannot carry '" + pair + "'";
      return;
    }
  }
  host::files::WriteLock lock(path);
  std::string reason;
  if (!host::plist::writeDictionary(dict, path, &reason)) error_ = "cannot write " + std::string(path) + ": " + because(reason);
}

Session::FileIdentity Session::settingsIdentity() {
  struct stat info {};
  if (::lstat(resolve(kSettingsSystemPath).c_str(), &info) != 0) return {};
  auto nanoseconds = [](const timespec& at) { return static_cast<int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec; };
  return {true, info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// A file or a folder from the scenario's side becomes the settings file, as it is.
void Session::putInPlace(const Step& step, const std::string& source) {
  if (sourcesLimited_) return putInPlaceFromFolder(source);
  fs::path from = source;
  // Relative to the scenario's own folder; the shell's steps have none and take the current one.
  if (from.is_relative() && fs::is_regular_file(step.file)) from = fs::path(step.file).parent_path() / from;
  std::error_code failed;
  const fs::file_status status = fs::status(from, failed);
  if (fs::is_regular_file(status)) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      error_ = "cannot read " + from.string();
      return;
    }
    writeSettingsText(bytes);
  } else if (fs::is_directory(status)) {
    copyFolderInPlace(from, fs::copy_options::recursive);
  } else {
    error_ = "no file or folder at " + from.string();
  }
}

void Session::copyFolderInPlace(const fs::path& from, fs::copy_options how) {
  host::files::WriteLock lock(kSettingsSystemPath);
  const fs::path target = resolve(kSettingsSystemPath);
  std::error_code failed;
  fs::remove_all(target, failed);
  if (!failed) fs::copy(from, target, how, failed);
  if (failed) error_ = "cannot put " + from.string() + " in place: " + failed.message();
}

// The same, from a folder the owner named: what lies outside it is never read.
void Session::putInPlaceFromFolder(const std::string& source) {
  if (!sourceFolder_) {
    error_ = "'settings from' reads no file here: name a folder it may read with 'orvessa-sim serve --files DIR'";
    return;
  }
  std::string why;
  const int fd = sourceFolder_->openEntry(source, &why);
  if (fd < 0) {
    error_ = "'settings from' reads only inside " + sourceFolder_->path().string() + ": " + why;
    return;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error_ = "cannot read " + source + ": " + std::strerror(errno);
  } else if (S_ISREG(info.st_mode)) {
    constexpr off_t kLargest = 64 << 20;  // well beyond what the platform's reader takes
    std::string bytes;
    char buffer[65536];
    ssize_t got = 0;
    while (static_cast<off_t>(bytes.size()) <= kLargest && (got = ::read(fd, buffer, sizeof buffer)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    if (got < 0) error_ = "cannot read " + source + ": " + std::strerror(errno);
    else if (static_cast<off_t>(bytes.size()) > kLargest) error_ = source + " is larger than a settings file can be";
    else writeSettingsText(bytes);
  } else if (S_ISDIR(info.st_mode)) {
    // The folder opened, not its name again; links inside are copied as links, never followed.
    copyFolderInPlace("/proc/self/fd/" + std::to_string(fd) + "/.",
                      fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } else {
    error_ = source + " is neither a file nor a folder";
  }
  ::close(fd);
}

void Session::runInput(const Handler& handler, const StepCall& call) {
  // The scenario's own hand on the files is nothing the phone did: it stays out of the record.
  std::optional<sim::UnrecordedCalls> ownHand;
  if (handler.ownHand) ownHand.emplace();
  (this->*handler.act)(call);
  forgetSeenMissedCalls();
  if (!error_.empty() || handler.report == Report::Nothing) return;
  ownHand.reset();
  if (!loopHeld_) serveRunLoop();
  forgetSeenMissedCalls();
  reportStep(call.step, handler.report == Report::ChangesAndPhone);
}

// --- The device, before the home screen starts ------------------------------------------------------

bool Session::beforeStart() {
  if (home_) error_ = "the device is set up before 'start'";
  return !home_;
}

void Session::setDeviceVersion(const StepCall& call) {
  if (!beforeStart()) return;
  config_.systemVersion = call.arg(0);
  writeDevice();
  attachProcess(root_, "Scenario");  // re-read the configuration
}

// Once the home screen runs, the phone's own clock is set, as its user would in its settings: the
// platform tells the home screen. The session's copy of the configuration follows the device's.
void Session::setRunningClock(const std::optional<std::string>& problem) {
  if (problem) error_ = *problem;
  else config_ = deviceConfig();
}

void Session::setDeviceTimeZone(const StepCall& call) {
  const std::string zone = unescape(call.arg(0));
  // A phone's zone changes the hour it shows, never the moment.
  if (home_) return setRunningClock(setTimeZone(zone));
  if (!beforeStart()) return;
  if (std::optional<std::string> problem = timeZoneProblem(zone)) {
    error_ = *problem;
    return;
  }
  // The clock keeps the date and time it reads: a scenario's `device date` means the same moment
  // to its user whether the zone is named before it or after.
  const int64_t elapsed = std::llround(sim::loop::now());
  config_.clockStart = sameLocalTimeIn(config_.clockStart + elapsed, config_.timeZone, zone) - elapsed;
  config_.timeZone = zone;
  writeDevice();
  attachProcess(root_, "Scenario");  // re-read the configuration
}

// The date is the device's local time, so a scenario names the moment as its user would see it.
void Session::setDeviceDate(const StepCall& call) {
  std::string problem;
  const std::optional<int64_t> instant = localDateInstant(unescape(call.arg(0)), config_.timeZone, &problem);
  if (!instant) {
    error_ = problem;
    return;
  }
  if (home_) return setRunningClock(setWallClock(*instant));
  if (!beforeStart()) return;
  config_.clockStart = *instant - std::llround(sim::loop::now());
  writeDevice();
  attachProcess(root_, "Scenario");  // re-read the configuration
}

void Session::setDevicePiece(const StepCall& call) {
  if (!beforeStart()) return;
  const bool has = call.id() == StepId::DeviceWith;
  const std::string& piece = call.arg(0);
  if (piece == "statusbar") config_.hasStatusBar = has;
  if (piece == "simple-timer") config_.hasSimpleTimer = has;
  if (piece == "activator") config_.hasActivator = has;
  writeDevice();
  attachProcess(root_, "Scenario");  // re-read the configuration
}

// --- The files, by the scenario's own hand --------------------------------------------------------

void Session::writeSettingsKeys(const StepCall& call) { writeKeyValues(kSettingsSystemPath, call.step, call.first); }

void Session::writeTranslatorKeys(const StepCall& call) { writeKeyValues(kTranslatorSystemPath, call.step, call.first); }

void Session::writeCurrentHostKeys(const StepCall& call) {
  writeKeyValues("/var/mobile/Library/Preferences/ByHost/" + std::string(orvessa::settings::kDomain) + "." +
                     deviceConfig().hostId + ".plist",
                 call.step, call.first);
}

void Session::putSettingsFrom(const StepCall& call) { putInPlace(call.step, call.arg(0)); }

void Session::setSettingsKey(const StepCall& call) { changeSettings(unescape(call.arg(0)), unescape(call.arg(1))); }

void Session::removeSettingsKey(const StepCall& call) { changeSettings(unescape(call.arg(0)), std::nullopt); }

// Sets `key` to `value`, or removes it when there is no value.
void Session::changeSettings(const std::string& key, const std::optional<std::string>& value) {
  host::plist::Dictionary trial;
  if (value && !setValue(trial, key, *value)) {
    error_ = "a property-list file cannot carry that key or value";
    return;
  }
  // As every writer does, under the file's lock; a file that cannot be read is replaced, its
  // bytes kept beside it, since the scenario asked for this key to be there.
  std::string reason;
  const orvessa::settings::WriteResult result = orvessa::settings::modifySettings(
      [&](host::plist::Dictionary& dict) {
        if (!value)
          dict.remove(key);
        else
          setValue(dict, key, *value);
      },
      orvessa::settings::WhenUnreadable::Replace, &reason);
  if (result != orvessa::settings::WriteResult::Written && result != orvessa::settings::WriteResult::Created)
    error_ = "the settings file was not changed: " + because(reason);
}

void Session::writeSettingsXml(const StepCall& call) {
  std::string text = call.step.block;
  if (text.find("<plist") == std::string::npos)
    text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + text + "</dict>\n</plist>\n";
  writeSettingsText(text);
}

void Session::writeSettingsRaw(const StepCall& call) { writeSettingsText(unescape(call.arg(0))); }

void Session::writeSettingsBinary(const StepCall&) {
  host::files::WriteLock lock(kSettingsSystemPath);
  std::string reason;
  std::optional<host::plist::Dictionary> dict = host::plist::readDictionary(kSettingsSystemPath, &reason);
  if (!dict) {
    error_ = "there is no readable settings file to convert" + (reason.empty() ? std::string() : ": " + reason);
    return;
  }
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(static_cast<plist_t>(dict->node()), &bytes, &length);
  writeSettingsText(std::string(bytes ? bytes : "", length));
  plist_to_bin_free(bytes);
}

void Session::setSettingsBundle(const StepCall& call) {
  if (call.arg(0) == "present") {
    device::installSettingsBundle(root_);
  } else {
    std::error_code ignored;
    fs::remove_all(root_ / "Library/PreferenceBundles/Orvessa.bundle", ignored);
  }
}

void Session::removeSettingsFile(const StepCall&) {
  host::files::WriteLock lock(kSettingsSystemPath);
  std::error_code ignored;
  fs::remove_all(resolve(kSettingsSystemPath), ignored);
}

// --- How the host answers -------------------------------------------------------------------------

void Session::answerSuppressesCentre(const StepCall& call) {
  answers_.suppressesCentre = call.arg(0) == "yes";
  if (home_) home_->answers() = answers_;
}

void Session::answerLightsAndSirens(const StepCall& call) {
  answers_.lightsAndSirens = call.arg(0) == "on";
  if (home_) home_->answers() = answers_;
}

// --- The home-screen process ----------------------------------------------------------------------

void Session::startHomeScreen(const StepCall& call) {
  if (home_) {
    error_ = "the home screen is already running";
    return;
  }
  home_ = std::make_unique<device::HomeScreen>(root_);
  for (ScreenIndex& index : screenIndex_) index = ScreenIndex{};
  home_->answers() = answers_;
  recordedMark_ = 0;
  if (!home_->loadTweak()) {
    error_ = "cannot load the tweak: " + home_->lastError();
    return;
  }
  if (call.id() == StepId::Start) home_->finishLaunching();
}

void Session::finishLaunch(const StepCall&) {
  if (!home_ || !home_->tweakLoaded()) {
    error_ = "'launch' needs the home screen loaded first ('load')";
    return;
  }
  home_->finishLaunching();
}

void Session::respringFromPane(const StepCall&) {
  std::string complaint;
  if (runPane({"respring"}, &complaint) != 0 && error_.empty())
    error_ = "the settings pane failed" + (complaint.empty() ? "" : ": " + complaint);
}

// --- What reaches the home screen -----------------------------------------------------------------

bool Session::homeScreenRunning(const StepCall& call) {
  if (home_ && home_->tweakLoaded()) return true;
  error_ = "'" + std::string(call.command.verb) + "' needs the home screen running ('start' first)";
  return false;
}

// The posting app, when the step names one; met apps are offered by the shell's completion.
std::optional<std::string> Session::sectionOf(const StepCall& call) {
  if (call.count() == 0) return std::nullopt;
  std::string section = unescape(call.arg(0));
  apps_.insert(section);
  return section;
}

void Session::lockScreenBulletin(const StepCall& call) {
  if (homeScreenRunning(call)) home_->lockScreenBulletin(sectionOf(call));
}

void Session::lockScreenAsks(const StepCall& call) {
  if (homeScreenRunning(call)) home_->lockScreenSuppressesCentre();
}

void Session::banner(const StepCall& call) {
  if (homeScreenRunning(call)) home_->banner(sectionOf(call));
}

void Session::bulletinBanner(const StepCall& call) {
  if (homeScreenRunning(call)) home_->bulletinBanner(sectionOf(call));
}

void Session::centreBulletin(const StepCall& call) {
  if (homeScreenRunning(call)) home_->centreBulletin(sectionOf(call));
}

void Session::openCentre(const StepCall& call) {
  if (!homeScreenRunning(call)) return;
  home_->openNotificationCentre();
  centreOpen_ = true;
  centreOpenedAt_ = home_->launches();
}

void Session::appToFront(const StepCall& call) {
  if (!homeScreenRunning(call)) return;
  centreOpen_ = false;
  // The user opens an app from the home screen: a locked phone is unlocked on the way.
  home_->unlock();
  home_->appToFront(sectionOf(call));
}

void Session::homeToFront(const StepCall& call) {
  if (!homeScreenRunning(call)) return;
  centreOpen_ = false;
  home_->appToFront(std::nullopt);
}

void Session::lockPhone(const StepCall& call) {
  if (!homeScreenRunning(call)) return;
  centreOpen_ = false;
  if (!home_->lock()) stepNote_ = "the phone was locked already";
  coverBanners();
}

void Session::unlockPhone(const StepCall& call) {
  if (!homeScreenRunning(call)) return;
  centreOpen_ = false;
  if (!home_->unlock()) stepNote_ = "the phone was unlocked already";
}

void Session::newMessage(const StepCall& call) {
  if (!homeScreenRunning(call)) return;
  std::optional<std::string> sender;
  bool timeSensitive = false;
  for (size_t i = 1; i < call.count(); ++i) {
    if (call.arg(i) == "from")
      sender = unescape(call.arg(++i));
    else
      timeSensitive = true;  // the rule let only time-sensitive through
  }
  home_->message(sectionOf(call), std::move(sender), timeSensitive);
}

void Session::toggle(const StepCall& call) {
  if (homeScreenRunning(call)) home_->toggleEvent();
}

void Session::abortToggle(const StepCall& call) {
  if (homeScreenRunning(call)) home_->abortToggleEvent();
}

void Session::incomingCall(const StepCall& call) {
  if (!homeScreenRunning(call)) return;
  // The in-call screen is the user's only sight of a call: made and shown, it rings; refused, the
  // call never reached the user, who finds it missed.
  if (call.count() > 0) caller_ = unescape(call.arg(0));
  const device::CallOutcome outcome = home_->incomingCall(caller_);
  call_ = outcome.inCallScreen && outcome.inCallScreenCalls > 0 ? PhoneView::Call::Ringing : PhoneView::Call::Missed;
  if (call_ == PhoneView::Call::Ringing) {
    coverBanners();
    return;
  }
  missedCalls_.push_back(caller_);
  if (missedCalls_.size() > PhoneView::kScreenTail) {
    missedCalls_.erase(missedCalls_.begin());
    ++missedEarlier_;
  }
}

// Missed calls wait on the lock screen for the user; once the phone is open they have been seen
// (the one this step brought shows through it).
void Session::forgetSeenMissedCalls() {
  if (!home_ || home_->phone().locked || call_ == PhoneView::Call::Missed) return;
  missedCalls_.clear();
  missedEarlier_ = 0;
}

void Session::coverBanners() {
  if (home_) bannersCovered_ = {home_->launches(), home_->phone().banners.size()};
}

void Session::moveRinger(const StepCall& call) {
  if (homeScreenRunning(call)) home_->ringer(call.arg(0) == "mute");
}

void Session::changePlayback(const StepCall& call) {
  if (homeScreenRunning(call)) home_->playback(call.arg(0) == "start");
}

// --- The switch panel -----------------------------------------------------------------------------

void Session::tapSwitch(const StepCall& call) {
  device::SwitchPanel* panel = switchPanel();
  if (!panel) return;
  const std::string& request = call.arg(0);
  if (request == "on" || request == "off")
    panel->apply(request == "on" ? 1 : 0);
  else if (request == "state")
    stepNote_ = std::string("switch state ") + (panel->state() == 1 ? "on" : "off");
  else
    panel->alternateAction();
}

void Session::applySwitch(const StepCall& call) {
  if (device::SwitchPanel* panel = switchPanel()) panel->apply(static_cast<int32_t>(std::stol(call.arg(0))));
}

void Session::askSwitchProcess(const StepCall& call) {
  runSwitchProcess(std::vector<std::string>(call.step.words.begin() + static_cast<std::ptrdiff_t>(call.first), call.step.words.end()));
}

// --- Alerts on screen -----------------------------------------------------------------------------

// Alerts queue: the oldest is the one on top, the one the user answers.
std::optional<AlertOnScreen> Session::alertOnTop() {
  std::vector<AlertOnScreen> alerts = alertsOnScreen();
  if (alerts.empty()) {
    error_ = "there is no alert on screen";
    return std::nullopt;
  }
  return alerts.front();
}

bool Session::pressAlert(const AlertOnScreen& alert, int64_t index) {
  return home_ ? home_->answerAlert(index) : sim::answerAlert(alert.id, index);
}

void Session::pressAlertButton(const StepCall& call) {
  const std::optional<AlertOnScreen> alert = alertOnTop();
  if (!alert) return;
  const std::string& button = call.arg(0);
  int64_t index = -1;
  auto [end, error] = std::from_chars(button.data(), button.data() + button.size(), index);
  if (error != std::errc() || end != button.data() + button.size()) {
    index = -1;
    for (size_t i = 0; i < alert->buttons.size(); ++i)
      if (alert->buttons[i] == button) index = static_cast<int64_t>(i);
  }
  if (!pressAlert(*alert, index)) error_ = "the alert on screen has no button '" + button + "'";
}

void Session::setAlertCountDown(const StepCall& call) {
  const std::optional<AlertOnScreen> alert = alertOnTop();
  if (alert && !setCountDown(alert->id, *parseDuration(call.arg(0)))) error_ = "the alert on screen has no count-down picker";
}

void Session::startCountDown(const StepCall& call) {
  const std::optional<AlertOnScreen> alert = alertOnTop();
  if (!alert) return;
  if (!setCountDown(alert->id, *parseDuration(call.arg(0)))) {
    error_ = "the alert on screen has no count-down picker";
    return;
  }
  for (int64_t i = 0; i < static_cast<int64_t>(alert->buttons.size()); ++i)
    if (i != alert->cancelIndex) {
      pressAlert(*alert, i);
      return;
    }
  error_ = "the alert on screen has no start button";
}

// --- The settings pane, a process of its own ------------------------------------------------------

void Session::changeFromPane(const StepCall& call) {
  std::vector<std::string> args(call.step.words.begin() + 1, call.step.words.end());
  // "-string:ture" is the scenario's spelling of the pane's "--string ture".
  if (call.id() == StepId::PaneSet && args.size() == 3)
    if (std::optional<TypedText> typed = scenarioTypedValue(args[2])) {
      static const char* const kOption[] = {"--bool=", "--int=", "--float=", "--string="};
      args[2] = kOption[static_cast<int>(typed->type)] + std::string(typed->text);
    }
  runPaneStep(call, args);
}

void Session::postFromPane(const StepCall& call) {
  std::vector<std::string> args = {"post"};
  if (call.count() == 1) {
    // Counted from now, so that the report shows the post.
    args.push_back(notificationName(call.arg(0)));
    watchedNames_.insert(args[1]);
    postsBefore_.emplace(args[1], 0);
  }
  runPaneStep(call, args);
}

void Session::runPaneStep(const StepCall& call, const std::vector<std::string>& args) {
  std::string complaint;
  if (runPane(args, &complaint) != 0 && error_.empty())
    error_ = "the settings pane refused: " + joinFrom(call.step, 0) + (complaint.empty() ? "" : " (" + complaint + ")");
}

// --- The home screen's run loop, and time ---------------------------------------------------------

void Session::holdRunLoop(const StepCall& call) {
  loopHeld_ = true;
  notify(call.step, StepOutcome::Kind::Input);  // nothing ran, nothing to report
}

void Session::serveRunLoopNow(const StepCall&) {
  if (loopHeld_) serveRunLoop();  // a loop not held is served after every step anyway
}

void Session::releaseRunLoop(const StepCall&) { loopHeld_ = false; }

void Session::advanceClock(const StepCall& call) {
  if (loopHeld_) {
    error_ = "the clock fires timers on the run loop, which is held ('runloop serve' or 'runloop release' first)";
    return;
  }
  double seconds = *parseDuration(call.arg(0));
  if (sim::loop::now() + seconds > kLongestDuration) {
    error_ = "the virtual clock goes at most 36500 days past its start: this advance would take it further";
    return;
  }
  double target = sim::loop::now() + seconds;
  // A relaunch on the way stops the loop; the new process goes on with the rest of the time.
  while (sim::loop::now() < target) {
    sim::loop::advance(target - sim::loop::now());
    if (!relaunchRequested()) break;
    serveRunLoop();
  }
}

std::string Session::clockFace(double later) const { return localClockText(sim::wallClockNow() + later, deviceConfig().timeZone); }

PhoneView Session::phoneNow() {
  PhoneView phone;
  phone.running = home_ != nullptr;
  phone.clock = sim::loop::now();
  phone.icon = statusIcon(kIndicatorIdentifier);
  phone.fileExists = host::plist::fileExists(kSettingsSystemPath);
  phone.file = readEntries(kSettingsSystemPath);
  phone.alerts = alertsOnScreen();
  // The count-down's timer and quiet hours' are told apart by the message each sends.
  phone.nextTimer = sim::loop::nextTimerFor("fireAway");
  phone.nextBoundary = sim::loop::nextTimerFor("quietHoursBoundaryReached");
  // The times shown are the device's wall clock, the one quiet hours go by.
  phone.clockShown = clockFace();
  phone.dateShown = localDateText(sim::wallClockNow(), deviceConfig().timeZone);
  if (phone.nextTimer) phone.nextTimerShown = clockFace(*phone.nextTimer - phone.clock);
  if (phone.nextBoundary)
    phone.nextBoundaryText = localDateText(sim::wallClockNow() + (*phone.nextBoundary - phone.clock), deviceConfig().timeZone);
  // Without modes nothing is said: every drawing reads as it did before them. (The entries are a
  // sorted map: a mode's key sorts among those starting "mode:".)
  if (const auto first = phone.file.lower_bound(std::string(orvessa::settings::kModePrefix));
      first != phone.file.end() && first->first.starts_with(orvessa::settings::kModePrefix))
    if (const std::optional<host::plist::Dictionary> file = host::plist::readDictionary(kSettingsSystemPath);
        file && orvessa::settings::definesModes(*file))
      phone.modeShown = orvessa::settings::modeStatusText(*file, sim::wallClockNow()).value_or("");
  if (home_) {
    // The newest entries of each list, and how many came before them: copying whole lists would
    // make every step cost more than the last.
    const device::PhoneState& screens = home_->phone();
    auto tail = [](const std::vector<std::string>& all, std::vector<std::string>& newest, size_t& earlier) {
      earlier = all.size() > PhoneView::kScreenTail ? all.size() - PhoneView::kScreenTail : 0;
      newest.assign(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
    };
    tail(screens.lockScreen, phone.screens.lockScreen, phone.lockScreenEarlier);
    tail(screens.notificationCentre, phone.screens.notificationCentre, phone.centreEarlier);
    tail(screens.banners, phone.screens.banners, phone.bannersEarlier);
    phone.screens.ringerMuted = screens.ringerMuted;
    phone.screens.playing = screens.playing;
    phone.screens.locked = screens.locked;
    phone.screens.bannerShownAt = screens.bannerShownAt;
    phone.screens.lockScreenHeldBack = screens.lockScreenHeldBack;
    phone.screens.centreHeldBack = screens.centreHeldBack;
    phone.screens.bannersHeldBack = screens.bannersHeldBack;
    const bool covered = bannersCovered_.first == home_->launches() && screens.banners.size() <= bannersCovered_.second;
    if (!screens.banners.empty() && !covered && phone.clock - screens.bannerShownAt < PhoneView::kBannerSeconds)
      phone.bannerUp = screens.banners.back();
    phone.call = call_;
    phone.caller = caller_;
    phone.missedCalls = missedCalls_;
    phone.missedEarlier = missedEarlier_;
    if (home_->tweakLoaded()) phone.frontApp = home_->frontApp();
    phone.centreOpen = centreOpen_ && centreOpenedAt_ == home_->launches();
    if (const auto* current = home_->snapshot()) {
      phone.hasSnapshot = true;
      phone.quietMode = current->isOrvessaActive;
      phone.snapshot = snapshotLine(*current);
      phone.settings = *current;
    }
  }
  return phone;
}

bool Session::serveIdle(const Step& asStep) {
  if (loopHeld_) return false;
  // The marks of the last step stay unless something ran: its checks still look at them.
  const auto postsBefore = postsBefore_;
  const size_t recordedMark = recordedMark_;
  const uint64_t vibrationsBefore = vibrationsBefore_;
  const FileIdentity settingsBefore = settingsBefore_;
  const std::string stepNote = stepNote_;
  beginInputStep();
  const bool ran = home_ ? home_->runLoop() > 0 : sim::loop::runUntilIdle() > 0;
  if (ran) {
    reportStep(asStep, false);
    return true;
  }
  postsBefore_ = postsBefore;
  recordedMark_ = recordedMark;
  vibrationsBefore_ = vibrationsBefore;
  settingsBefore_ = settingsBefore;
  stepNote_ = stepNote;
  return false;
}

void Session::notify(const Step& step, StepOutcome::Kind kind, const StepView* view) {
  StepOutcome outcome{step, kind};
  outcome.view = view;
  for (StepObserver* observer : observers_) observer->stepDone(outcome);
}

void Session::notifyError(const Step& step, StepOutcome::Kind kind, const std::string& message) {
  StepOutcome outcome{step, kind};
  outcome.error = true;
  outcome.message = message;
  for (StepObserver* observer : observers_) observer->stepDone(outcome);
}

void Session::reportStep(const Step& step, bool drawPhone) {
  // Without observers nobody looks, so there is nothing to gather (reading the files took most of
  // a step).
  if (observers_.empty()) return;
  StepView view;
  view.fileBefore = last_.file;
  for (const auto& [name, before] : postsBefore_)
    if (uint64_t count = posts(name) - before) view.posted.emplace_back(shortName(name), count);
  view.vibrations = soundCount(4095) - vibrationsBefore_;
  view.answer = stepNote_;
  if (home_) {
    const auto& events = home_->recorder().events();
    for (size_t i = std::min(recordedMark_, events.size()); i < events.size(); ++i) view.recorded.push_back(events[i]);
  }
  view.phone = phoneNow();
  view.before = last_;
  view.bannersBefore = last_.bannerCount();
  // A new process starts with no banners: what it shows came with this step.
  if (view.phone.bannerCount() < view.bannersBefore) view.bannersBefore = 0;
  view.snapshotChanged = !view.phone.snapshot.empty() && view.phone.snapshot != last_.snapshot;
  const std::optional<StatusIcon>& icon = view.phone.icon;
  const std::optional<StatusIcon>& lastIcon = last_.icon;
  bool iconChanged = icon.has_value() != lastIcon.has_value() ||
                     (icon && (icon->image != lastIcon->image || icon->visible != lastIcon->visible ||
                               icon->alignment != lastIcon->alignment));
  view.drawStatusBar = drawPhone || iconChanged || view.phone.clockShown != last_.clockShown;
  notify(step, StepOutcome::Kind::Input, &view);
  // Without a home screen the screens keep what the last one showed, as before.
  if (!home_) {
    view.phone.screens = std::move(last_.screens);
    view.phone.lockScreenEarlier = last_.lockScreenEarlier;
    view.phone.centreEarlier = last_.centreEarlier;
    view.phone.bannersEarlier = last_.bannersEarlier;
  }
  last_ = std::move(view.phone);
}

StepResult Session::run(const Step& step) {
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.file = step.file;
  outcome.line = step.line;
  outcome.step = joinFrom(step, 0);
  // The step's end as the reports keep it: JUnit's outcome, and the error on the error stream.
  auto settle = [&](StepResult result, std::string message = {}) {
    outcome.result = result;
    outcome.message = std::move(message);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcomes_.push_back(std::move(outcome));
    return result;
  };
  // The parser found the row and checked the arguments: the step runs as it was resolved.
  if (!step.resolved) {
    const std::string message = "'" + outcome.step + "' did not come through the parser";
    notifyError(step, StepOutcome::Kind::Input, message);
    return settle(StepResult::Error, message);
  }
  const Resolved& resolved = *step.resolved;
  const StepCall call{step, resolved.command(), resolved.first()};
  const Handler& handler = kHandlers[index(resolved.id())];
  error_.clear();
  ++steps_;

  if (handler.flow == Flow::Narration) {
    (this->*handler.act)(call);
    return StepResult::Passed;
  }
  if (handler.flow == Flow::Expectation) {
    ++checked_;
    Check failure = (this->*handler.check)(call);
    if (!error_.empty()) {
      notifyError(step, StepOutcome::Kind::Expectation, error_);
      return settle(StepResult::Error, error_);
    }
    StepOutcome told{step, StepOutcome::Kind::Expectation};
    if (failure) {
      told.failed = true;
      told.expected = failure->expected;
      told.actual = failure->actual;
    }
    for (StepObserver* observer : observers_) observer->stepDone(told);
    if (failure) {
      ++failed_;
      outcome.expected = failure->expected;
      outcome.actual = failure->actual;
      return settle(StepResult::Failed);
    }
    return settle(StepResult::Passed);
  }

  beginInputStep();
  call_ = PhoneView::Call::None;  // a call rings through the step that brought it, no longer
  caller_.reset();
  runInput(handler, call);
  if (!error_.empty()) {
    notifyError(step, StepOutcome::Kind::Input, error_);
    return settle(StepResult::Error, error_);
  }
  return StepResult::Passed;
}

void Session::say(const StepCall& call) {
  StepOutcome told{call.step, StepOutcome::Kind::Say};
  told.message = joinFrom(call.step, 1);
  for (StepObserver* observer : observers_) observer->stepDone(told);
}

void Session::show(const StepCall& call) {
  if (!observers_.empty()) {
    StepView view;
    view.phone = phoneNow();
    view.before = view.phone;
    view.fileBefore = view.phone.file;
    view.bannersBefore = view.phone.bannerCount();
    notify(call.step, StepOutcome::Kind::Show, &view);
  }
}

StepResult Session::runScript(const Script& script) {
  // Names the script counts are watched from the start, so every step knows its posts of them.
  for (const Step& step : script.steps)
    if (step.resolved && (step.resolved->id() == StepId::ExpectPosted || step.resolved->id() == StepId::ExpectTotalPosted) &&
        step.size() >= 3)
      watchedNames_.insert(notificationName(step.words[2]));
  StepResult worst = StepResult::Passed;
  for (const Step& step : script.steps) {
    if (options_.stopSignal && *options_.stopSignal) {
      cut_ = *options_.stopSignal;
      break;
    }
    StepResult result = run(step);
    if (result == StepResult::Error) return result;
    if (result == StepResult::Failed) worst = result;
  }
  return worst;
}

}  // namespace sim::cli
