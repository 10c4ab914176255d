// The host methods the tweak replaces, in the order they are installed.
#pragma once

#include <span>
#include <string_view>

#include "host/runtime.h"

namespace orvessa::tweak {

enum class MethodKind { Instance, Class };  // class methods are replaced on the metaclass

enum class InstallWhen {
  Always,
  From8_2,       // system version 8.2 or higher
  UpTo8_1_2,     // system version 8.1.2 or lower
};

struct HookEntry {
  std::string_view className;
  std::string_view selector;
  MethodKind kind;
  InstallWhen when;
  void (*install)(host::rt::Class* target);  // hooks the entry's replacement, filling its own slot
};

std::span<const HookEntry> hookTable();

// Whether an entry's condition holds on a system of the given version.
bool shouldInstall(InstallWhen when, std::string_view systemVersion);

// Installs every entry whose condition holds, in table order. Looks each class up by name and
// tests nothing: a missing class makes a request with no class, which hooks nothing.
void installHookTable();

}  // namespace orvessa::tweak
