// The live page's Settings panel offers every option the vocabulary knows, once, and keeps the
// tweak's own keys apart as state: a key added to the vocabulary cannot be left out of the page.
#include "sim/views/settings_panel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/language/settings_keys.h"

namespace {

TEST(SettingsPanel, OffersEveryOptionOnceAndTheTweaksKeysAsState) {
  std::map<std::string, int> seen;
  for (const sim::cli::PanelGroup& group : sim::cli::settingsPanelGroups())
    for (const sim::cli::PanelOption& option : group.options) {
      ++seen[std::string(option.key)];
      const sim::cli::KnownKey* known = sim::cli::knownKeyFor(option.key);
      ASSERT_NE(known, nullptr) << option.key;
      // The control asks for what the key takes: a switch for a flag, words for the schedule.
      if (option.control == "bool") EXPECT_EQ(known->type, "bool") << option.key;
      if (option.control == "clock") EXPECT_EQ(known->words, sim::cli::KnownKey::Words::Clock) << option.key;
      if (option.control == "days") EXPECT_EQ(known->words, sim::cli::KnownKey::Words::Days) << option.key;
    }
  for (std::string_view key : sim::cli::tweakStateKeys()) {
    ++seen[std::string(key)];
    const sim::cli::KnownKey* known = sim::cli::knownKeyFor(key);
    ASSERT_NE(known, nullptr) << key;
    EXPECT_TRUE(std::string_view(known->writtenBy).starts_with("the tweak")) << key << " is the pane's";
  }
  for (const auto& keys : {sim::cli::knownKeys(), sim::cli::keyFamilies()})
    for (const sim::cli::KnownKey& known : keys) EXPECT_EQ(seen[std::string(known.key)], 1) << known.key;
  EXPECT_EQ(seen.size(), sim::cli::knownKeys().size() + sim::cli::keyFamilies().size()) << "no key of the panel's own";
}

}  // namespace
