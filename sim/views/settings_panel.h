// The live page's Settings panel as a settings pane lays it out: the options grouped by what they
// decide, each in words with its key beside it, and the keys the tweak writes itself apart, as
// state. Every value the panel sends is checked by the one settings vocabulary (through `pane set`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim::cli {

struct PanelOption {
  std::string_view key;    // a known key, or a family's prefix
  std::string_view label;  // what it decides, in words
  // How the panel asks for it: "bool" a switch, "clock" a time as HH:MM, "days" days by name, "int"
  // a number, "text" a name, "family" a list of identifiers, each one key of the family, "mode" the
  // modes' keys, each NAME/KEY with its value.
  std::string_view control;
};
struct PanelGroup {
  std::string_view title;
  std::vector<PanelOption> options;
};
const std::vector<PanelGroup>& settingsPanelGroups();
// The keys (and families) the tweak writes itself: shown as state, never offered as options.
const std::vector<std::string_view>& tweakStateKeys();

// Both as JSON for the page's script: {"groups":[{"title","options":[{key,label,control,meaning}]}],"state":[...]}.
std::string settingsPanelJson();

}  // namespace sim::cli
