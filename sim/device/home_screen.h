// The simulated home-screen process: the host classes that the tweak replaces, with default
// behaviour that records what the phone does, and the loader that brings the tweak in.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "settings/snapshot.h"

namespace sim::device {

// What the phone did, one line per event, oldest first ("banner.presented com.example" ...).
class Recorder {
 public:
  void record(std::string event) { events_.push_back(std::move(event)); }
  const std::vector<std::string>& events() const { return events_; }
  // How many recorded events start with `prefix`.
  size_t count(std::string_view prefix) const;
  void clear() { events_.clear(); }

 private:
  std::vector<std::string> events_;
};

// A host object with a little state of its own: bulletins, banner contexts and the rest.
struct HostObject : host::rt::Object {
  std::optional<std::string> sectionID;  // bulletins and pull-down notifications
  host::rt::Object* link = nullptr;       // a banner context's item, an item's pull-down notification
  std::string label;                      // for the record
};

class HomeScreen {
 public:
  // Attaches a simulated home-screen process to the device at `root` and defines its classes.
  // The tweak is not loaded yet.
  explicit HomeScreen(std::filesystem::path root, std::string tweakPath = ORVESSA_TWEAK_PATH);
  ~HomeScreen();
  HomeScreen(const HomeScreen&) = delete;
  HomeScreen& operator=(const HomeScreen&) = delete;

  // Loads the tweak as the phone's loader would: its load-time initialiser runs now. False with
  // a message in lastError() when the library cannot be loaded.
  bool loadTweak();
  // The end of the launch: SpringBoard's applicationDidFinishLaunching:.
  void finishLaunching();
  // loadTweak, then finishLaunching.
  bool boot();
  // Serves the main run loop until idle; performs a relaunch that was asked for meanwhile.
  // Returns the number of callbacks run.
  int runLoop();
  // Ends the process and starts it afresh: classes, objects, tweak, launch.
  bool relaunch();
  int launches() const { return launches_; }

  // The tweak's snapshot; null when the loaded build has no inspection entry point.
  const orvessa::settings::SettingsSnapshot* snapshot() const;
  bool tweakLoaded() const { return tweak_ != nullptr; }
  void* tweakHandle() const { return tweak_; }
  const std::string& lastError() const { return lastError_; }

  Recorder& recorder() { return recorder_; }
  host::rt::Object* application() const { return application_; }
  // The one instance of a host class the process keeps (controllers); made on first use.
  host::rt::Object* instance(std::string_view className);
  // A new bulletin of the given section (none: a bulletin without a section identifier).
  host::rt::Object* makeBulletin(std::optional<std::string> sectionID, std::string label = {});

  // Whether the tweak replaced `selector` on the class (or its metaclass): the implementation in
  // force is not the host's own.
  bool isReplaced(std::string_view className, std::string_view selector, bool classMethod = false) const;

  static Recorder* current();  // the recorder of the live home screen, for the host classes

 private:
  void start();
  void stop();

  std::filesystem::path root_;
  std::string tweakPath_;
  void* tweak_ = nullptr;
  std::string lastError_;
  Recorder recorder_;
  host::rt::Object* application_ = nullptr;
  std::vector<std::unique_ptr<HostObject>> objects_;
  int launches_ = 0;
};

}  // namespace sim::device
