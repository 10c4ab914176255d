// The narrated text report draws from the step's view, which carries only the newest entries of
// each screen's list and how many came before them: the drawn lists must still read as the whole.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/language/script.h"
#include "sim/session/session.h"
#include "sim/views/text_report.h"

namespace {

std::string narrate(const std::string& text) {
  const sim::cli::Script script = sim::cli::parseScript(text, "long.scn");
  EXPECT_TRUE(script.ok());
  std::ostringstream out, err;
  sim::cli::SessionOptions options;
  sim::cli::Session session(options);
  sim::cli::TextReport report(out, err, options.style, /*quiet=*/false);
  session.addObserver(&report);
  session.runScript(script);
  return out.str() + err.str();
}

TEST(TextReport, LongListsShowTheirNewestEntriesAndCount) {
  std::string text = "settings isOrvessaActive=true\nstart\n";
  for (int i = 1; i <= 11; ++i) text += "lockscreen bulletin b" + std::to_string(i) + "\nbanner n" + std::to_string(i) + "\n";
  text += "show\nrespring\nlockscreen bulletin z\n";
  const std::string report = narrate(text);
  // After each step, only what arrived is new; the list shows its last four, after an ellipsis.
  EXPECT_NE(report.find("    lock screen \u2026 [b8]  [b9]  [b10]  [b11]\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  lock screen   \u2026 [b8]  [b9]  [b10]  [b11]\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  banner        [n11]  (11 shown in all)\n"), std::string::npos) << report;
  // A relaunch keeps the home screen's lists: the next bulletin joins them.
  EXPECT_NE(report.find("    lock screen \u2026 [b9]  [b10]  [b11]  [z]\n"), std::string::npos) << report;
  // Drawn after each step that changed it (twelve bulletins), never after a banner.
  size_t drawn = 0;
  for (size_t at = report.find("\n    lock screen "); at != std::string::npos; at = report.find("\n    lock screen ", at + 1)) ++drawn;
  EXPECT_EQ(drawn, 12u) << report;
}

}  // namespace
