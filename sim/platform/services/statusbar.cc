// The status-bar item service. Items with the same identifier stand for one icon, shared by every
// process of the device through a small state file per identifier in .sim/statusbar.
//
// The folder is opened once per process, at first use, without following a link and checked as the
// other .sim folders are; from then on every file is read, locked and replaced relative to it, never
// through a link. A process that finds the folder or a state file replaced by a link leaves it as it
// is and does nothing: its icon shows nothing rather than writing anywhere else.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/statusbar.h"
#include "sim/platform/plist/plist_files.h"
#include "sim/platform/process/attached_process.h"
#include "sim/platform/process/private_folder.h"
#include "sim/platform/runtime/object_state.h"
#include "sim/platform/services/status_bar_view.h"

namespace sim {
namespace {

struct IconState {
  std::string image;
  bool visible = false;
  struct Owner {
    std::string owner;
    int alignment;
  };
  std::vector<Owner> items;  // live items, oldest first
};

struct StatusItem : ObjectState {
  std::string identifier;
};

struct ProcessItems {
  std::string ownerId;  // unique per simulated process
  pid_t ownerPid = 0;   // a forked child inherits the list but must not end its parent's items
  std::vector<std::unique_ptr<StatusItem>> items;
  // .sim/statusbar, open from the process's first use to its end; refused for the rest of the
  // process when it is a link, not a folder, or another user's.
  int folderFd = -1;
  bool folderRefused = false;
};

ProcessItems& processItems() {
  static ProcessItems state;
  return state;
}

std::string hex(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string stateName(std::string_view identifier) {
  // Hex keeps any identifier from choosing another file; long ones are cut (shared icon anyway).
  return hex(identifier.substr(0, 100));
}

// The state folder, opened and checked at the process's first use: made 0700 when `make` and it is
// absent, closed to others when an older version left it open. -1 when there is none (yet) or it
// was refused.
int stateFolder(bool make) {
  ProcessItems& state = processItems();
  if (state.folderFd >= 0 || state.folderRefused || !attached()) return state.folderFd;
  const int rootFd = internal::openFolderInsideRoot("");
  if (rootFd < 0) return -1;
  int platformFd = -1;
  try {
    const std::string platform(internal::platformFolderName());
    platformFd = internal::openPrivateFolder(rootFd, deviceRoot(), platform, internal::PrivateFolder::Check);
    struct stat info {};
    const bool absent = ::fstatat(platformFd, "statusbar", &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    if (make || !absent)
      state.folderFd =
          internal::openPrivateFolder(platformFd, deviceRoot(), platform + "/statusbar", internal::PrivateFolder::Make);
  } catch (const std::exception&) {
    state.folderRefused = true;
  }
  if (platformFd >= 0) ::close(platformFd);
  ::close(rootFd);
  return state.folderFd;
}

// The icon's state file as it stands: empty when absent, nothing when it is not a regular file
// (a link above all) or cannot be read.
std::optional<std::string> readState(int folderFd, const std::string& name) {
  std::string reason;
  std::optional<std::string> text = internal::readFileAt(folderFd, name, &reason);
  if (!text && reason.empty()) return std::string();
  return text;
}

constexpr std::string_view kBlanks = " \t\v\f\r";

// The next word of `rest`, blanks before it skipped; `rest` keeps what follows it.
std::string_view nextWord(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  const size_t end = std::min(rest.find_first_of(kBlanks, start), rest.size());
  const std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

// A number where the word starts with one (0 when it does not), as a stream reads it.
int leadingNumber(std::string_view word) {
  int value = 0;
  if (std::from_chars(word.data(), word.data() + word.size(), value).ec != std::errc()) return 0;
  return value;
}

// The state file is read on every change of the icon: read by hand, not through streams, which
// cost more than the rest of the change together.
IconState parse(std::string_view text) {
  IconState state;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view fields = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::string_view tag = nextWord(fields);
    if (tag == "image") {
      const size_t start = fields.find_first_not_of(kBlanks);
      state.image = start == std::string_view::npos ? std::string() : std::string(fields.substr(start));
    } else if (tag == "visible") {
      state.visible = leadingNumber(nextWord(fields)) == 1;
    } else if (tag == "item") {
      IconState::Owner owner{};
      owner.owner = std::string(nextWord(fields));
      owner.alignment = leadingNumber(nextWord(fields));
      state.items.push_back(owner);
    }
  }
  return state;
}

// One line per field: an image name cannot break the format.
std::string sanitised(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string format(const IconState& state) {
  std::string out = "image " + sanitised(state.image) + "\nvisible " + (state.visible ? "1" : "0") + "\n";
  for (const auto& item : state.items) out += "item " + item.owner + " " + std::to_string(item.alignment) + "\n";
  return out;
}

// Runs `change` on the icon's state and stores the result. The file is only ever replaced whole,
// so it can be read without a lock; writers take the icon's lock file, beside it, so that no change
// is lost between their read and their replace.
template <typename Change>
void updateIcon(std::string_view identifier, Change change) {
  if (!attached()) return;
  const int folderFd = stateFolder(true);
  if (folderFd < 0) return;
  const std::string name = stateName(identifier);
  // A change that leaves the icon as it was is done at the moment of this read, so the state file is
  // not written again (a rewrite costs a flush of the file and the folder), nor the lock taken.
  std::optional<std::string> text = readState(folderFd, name);
  if (!text) return;
  IconState state = parse(*text);
  change(state);
  if (format(state) == *text) return;

  const std::string lockName = name + ".lock";
  const int lockFd = ::openat(folderFd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lockFd < 0) return;
  if (::flock(lockFd, LOCK_EX) == 0 && (text = readState(folderFd, name))) {
    state = parse(*text);
    change(state);
    const std::string out = format(state);
    // The icon's state lives as long as the device's processes: atomic, but not flushed.
    if (out != *text) internal::replaceFileAt(folderFd, name, out, 0600, nullptr, internal::Durability::ProcessesOnly);
  }
  ::close(lockFd);  // ends the lock
}

// The class's methods, so that messages to items behave as on the phone.
void setImageNameImp(host::rt::Object* self, host::rt::Selector, std::string_view image) {
  if (auto* item = stateOf<StatusItem>(self)) updateIcon(item->identifier, [&](IconState& state) { state.image = std::string(image); });
}

void setVisibleImp(host::rt::Object* self, host::rt::Selector, bool visible) {
  if (auto* item = stateOf<StatusItem>(self)) updateIcon(item->identifier, [&](IconState& state) { state.visible = visible; });
}

const host::rt::Message<void(std::string_view)> setImageNameMessage{"setImageName:"};
const host::rt::Message<void(bool)> setVisibleMessage{"setVisible:"};

int processGeneration = 0;

}  // namespace

void internal::registerStatusBarClass() {
  ProcessItems& state = processItems();
  state.ownerPid = getpid();
  // One word: the state file separates fields by spaces.
  std::string name(processName());
  std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }, '_');
  state.ownerId = std::to_string(getpid()) + "/" + name + "/" + std::to_string(++processGeneration);
  if (!deviceConfig().hasStatusBar) return;
  host::rt::Class* cls = host::rt::defineClass("LSStatusBarItem", nullptr);
  setImageNameMessage.add(cls, &setImageNameImp);
  setVisibleMessage.add(cls, &setVisibleImp);
}

void internal::resetStatusBar() {
  ProcessItems& state = processItems();
  if (state.ownerPid != getpid()) state.items.clear();
  for (const auto& item : state.items) {
    updateIcon(item->identifier, [&](IconState& icon) {
      std::erase_if(icon.items, [&](const IconState::Owner& owner) { return owner.owner == state.ownerId; });
    });
  }
  state.items.clear();
  // The next process opens and checks the folder again.
  if (state.folderFd >= 0) ::close(state.folderFd);
  state.folderFd = -1;
  state.folderRefused = false;
}

std::optional<StatusIcon> statusIcon(std::string_view identifier) {
  if (!attached()) return std::nullopt;
  const int folderFd = stateFolder(false);
  if (folderFd < 0) return std::nullopt;
  std::optional<std::string> text = readState(folderFd, stateName(identifier));
  if (!text) return std::nullopt;
  IconState state = parse(*text);
  if (state.items.empty()) return std::nullopt;
  return StatusIcon{state.image, state.visible, state.items.back().alignment, static_cast<int>(state.items.size())};
}

}  // namespace sim

namespace host::statusbar {

rt::Class* itemClass() { return rt::getClass("LSStatusBarItem"); }

Item* createItem(rt::Class* cls, std::string_view identifier, int alignment) {
  if (!cls || !sim::attached()) return nullptr;
  auto& state = sim::processItems();
  auto item = std::make_unique<sim::StatusItem>();
  if (!sim::makeObject(cls, *item)) return nullptr;
  item->identifier = std::string(identifier);
  sim::updateIcon(identifier, [&](sim::IconState& icon) { icon.items.push_back({state.ownerId, alignment}); });
  state.items.push_back(std::move(item));
  return state.items.back()->object();
}

void setImageName(Item* item, std::string_view imageName) { sim::setImageNameMessage.send(item, imageName); }

void setVisible(Item* item, bool visible) { sim::setVisibleMessage.send(item, visible); }

}  // namespace host::statusbar
