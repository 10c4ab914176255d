// The status-bar item service. Items with the same identifier stand for one icon, shared by every
// process of the device through a small locked state file per identifier.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/statusbar.h"
#include "sim/platform/internal.h"
#include "sim/platform/sim.h"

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

struct StatusItem : host::rt::Object {
  std::string identifier;
};

struct ProcessItems {
  std::string ownerId;  // unique per simulated process
  pid_t ownerPid = 0;   // a forked child inherits the list but must not end its parent's items
  std::vector<std::unique_ptr<StatusItem>> items;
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

std::filesystem::path statePath(std::string_view identifier) {
  // Hex keeps any identifier from choosing another file; long ones are cut (shared icon anyway).
  return deviceRoot() / ".sim" / "statusbar" / hex(identifier.substr(0, 100));
}

IconState parse(const std::string& text) {
  IconState state;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "image") {
      std::getline(fields >> std::ws, state.image);
    } else if (tag == "visible") {
      fields >> state.visible;
    } else if (tag == "item") {
      IconState::Owner owner{};
      fields >> owner.owner >> owner.alignment;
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
  std::ostringstream out;
  out << "image " << sanitised(state.image) << "\nvisible " << state.visible << "\n";
  for (const auto& item : state.items) out << "item " << item.owner << " " << item.alignment << "\n";
  return out.str();
}

// Runs `change` on the icon's state under an exclusive lock and stores the result.
template <typename Change>
void updateIcon(std::string_view identifier, Change change) {
  if (!attached()) return;
  std::error_code ignored;
  std::filesystem::create_directories(deviceRoot() / ".sim" / "statusbar", ignored);
  int fd = open(statePath(identifier).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  IconState state = parse(text);
  change(state);
  std::string out = format(state);
  // A state that did not change is not written again: the file would only be cut and rewritten
  // to the same bytes (and both cost a journal entry).
  if (out != text && ftruncate(fd, 0) == 0) {
    ssize_t written = pwrite(fd, out.data(), out.size(), 0);
    (void)written;
  }
  flock(fd, LOCK_UN);
  close(fd);
}

// The class's methods, so that messages to items behave as on the phone.
void setImageNameImp(host::rt::Object* self, host::rt::Selector, std::string_view image) {
  auto* item = static_cast<StatusItem*>(self);
  updateIcon(item->identifier, [&](IconState& state) { state.image = std::string(image); });
}

void setVisibleImp(host::rt::Object* self, host::rt::Selector, bool visible) {
  auto* item = static_cast<StatusItem*>(self);
  updateIcon(item->identifier, [&](IconState& state) { state.visible = visible; });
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
}

std::optional<StatusIcon> statusIcon(std::string_view identifier) {
  if (!attached()) return std::nullopt;
  int fd = open(statePath(identifier).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  flock(fd, LOCK_SH);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  flock(fd, LOCK_UN);
  close(fd);
  IconState state = parse(text);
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
  item->isa = cls;
  item->identifier = std::string(identifier);
  sim::updateIcon(identifier, [&](sim::IconState& icon) { icon.items.push_back({state.ownerId, alignment}); });
  state.items.push_back(std::move(item));
  return state.items.back().get();
}

void setImageName(Item* item, std::string_view imageName) { sim::setImageNameMessage.send(item, imageName); }

void setVisible(Item* item, bool visible) { sim::setVisibleMessage.send(item, visible); }

}  // namespace host::statusbar
