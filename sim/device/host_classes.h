#pragma once

namespace sim::device {

// Defines the home-screen process's classes with their default behaviour, which records what the
// phone does into the live home screen's recorder.
void defineHostClasses();

}  // namespace sim::device
