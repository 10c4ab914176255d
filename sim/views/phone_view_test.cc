// The phone's pictures: text from outside never becomes markup, the storyboard shows every step
// and links to what failed, watching a session leaves its text report as it was, and the live
// server takes requests only from its own page.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/language/script.h"
#include "sim/platform/services/alerts_on_screen.h"
#include "sim/platform/services/status_bar_view.h"
#include "sim/programs/live_access.h"
#include "sim/programs/saved_steps.h"
#include "sim/session/session.h"
#include "sim/views/phone_view.h"
#include "sim/views/storyboard.h"
#include "sim/views/text_report.h"

namespace {

using sim::cli::escapeHtml;
using sim::cli::jsonString;
using sim::cli::readable;

TEST(PhoneView, TextFromOutsideIsShownNotObeyed) {
  struct Case {
    std::string raw, readable;
  };
  const Case cases[] = {
      {"com.example.chat", "com.example.chat"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},             // UTF-8 stays
      {"a\nb\tc", "a\\nb\\tc"},                   // line breaks cannot split a line of the report
      {"\x01\x7f", "\\x01\\x7F"},                 // control characters
      {"\xff\xc3", "\\xFF\\xC3"},                 // invalid and cut-short sequences
      {"\xc0\xaf", "\\xC0\\xAF"},                 // an overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},        // a surrogate
      {"abc\xe2\x80\xaexyz", "abc\\u{202E}xyz"},  // a direction override would reverse the rest
      {"\xe2\x80\x8b", "\\u{200B}"},              // invisible
  };
  for (const Case& c : cases) EXPECT_EQ(readable(c.raw), c.readable) << c.raw;

  const std::string hostile = "<img src=x onerror=alert(1)>\"'&";
  EXPECT_EQ(escapeHtml(hostile), "&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;");
  const std::string json = jsonString("</script><!-- \"\\");
  EXPECT_EQ(json.find('<'), std::string::npos) << json;
  EXPECT_EQ(json, "\"\\u003c/script\\u003e\\u003c!-- \\\"\\\\\"");
}

TEST(PhoneView, EveryPartOfThePhoneEscapesWhatItShows) {
  const std::string evil = "<b id=evil>\"";
  sim::cli::StepView view;
  view.phone.running = true;
  view.phone.icon = sim::StatusIcon{evil, true, 1, 1};
  view.phone.screens.lockScreen = {evil};
  view.phone.screens.banners = {evil};
  view.phone.bannerUp = evil;
  view.phone.screens.notificationCentre = {evil};
  view.phone.centreOpen = true;
  view.phone.frontApp = evil;
  view.phone.missedCalls = {evil};
  view.phone.alerts = {sim::AlertOnScreen{1, evil, evil, {evil, evil}, 0, 60}};
  view.phone.file = {{evil, evil}};
  view.recorded = {evil};
  view.answer = evil;
  view.posted = {{evil, 1}};
  sim::cli::Step step{"s.scn", 3, {"banner", evil}, {}, "banner \"" + evil + "\""};
  sim::cli::CheckLine check{"s.scn:4", evil, true, false, evil, evil, "", "problem-1"};
  // Locked, the lock screen lists it; unlocked, the app in front shows its name full screen.
  for (bool live : {false, true}) {
    view.phone.screens.locked = live;
    const std::string html = sim::cli::drawPhoneHtml(view, live) + sim::cli::drawStepDetails(step, &view, {check}, evil);
    EXPECT_EQ(html.find("<b id=evil>"), std::string::npos) << html;
    EXPECT_NE(html.find("&lt;b id=evil&gt;&quot;"), std::string::npos);
    // Every part drew it: icon, lock screen, banner, centre, front app, missed call, alert, file, record, check.
    size_t shown = 0;
    for (size_t at = html.find("&lt;b id=evil"); at != std::string::npos; at = html.find("&lt;b id=evil", at + 1)) ++shown;
    EXPECT_GE(shown, 15u) << html;
  }
  // The call screen names the caller, escaped too.
  view.phone.call = sim::cli::PhoneView::Call::Ringing;
  view.phone.caller = evil;
  const std::string call = sim::cli::drawPhoneHtml(view, false);
  EXPECT_NE(call.find("<div class=\"call-who\">&lt;b id=evil&gt;&quot;</div>"), std::string::npos) << call;
  view.phone.caller.reset();
  EXPECT_NE(sim::cli::drawPhoneHtml(view, false).find("<div class=\"call-who\">unknown caller</div>"), std::string::npos);
}

TEST(ModeDrawing, ANamesMarkupIsEscapedEverywhereItIsDrawn) {
  // A mode's name is the user's text: it may hold markup, which is drawn, never obeyed.
  sim::cli::StepView view;
  view.phone.running = true;
  view.phone.screens.locked = true;
  view.phone.modeShown = "<i>Sleep</i> until 07:00";
  for (bool live : {false, true}) {
    const std::string html = sim::cli::drawPhoneHtml(view, live);
    EXPECT_EQ(html.find("<i>"), std::string::npos) << html;
    EXPECT_NE(html.find("<span class=\"sb-mode\">&lt;i&gt;Sleep&lt;/i&gt; until 07:00</span>"), std::string::npos) << html;
    EXPECT_NE(html.find("<div class=\"ls-mode\">&lt;i&gt;Sleep&lt;/i&gt; until 07:00</div>"), std::string::npos) << html;
  }
  // Without modes the status bar and the lock screen say nothing of them.
  view.phone.modeShown.clear();
  const std::string plain = sim::cli::drawPhoneHtml(view, false);
  EXPECT_EQ(plain.find("sb-mode"), std::string::npos);
  EXPECT_EQ(plain.find("ls-mode"), std::string::npos);
}

TEST(LiveServer, RequestsOnlyFromItsOwnPage) {
  struct Case {
    const char* host;
    const char* origin;  // null: no Origin header
    const char* bind;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1:8941", nullptr, "127.0.0.1", true},
      {"localhost:8941", "http://localhost:8941", "127.0.0.1", true},
      {"LOCALHOST:8941", "http://127.0.0.1:8941", "127.0.0.1", true},
      {"[::1]:8941", "http://[::1]:8941", "127.0.0.1", true},
      {"", nullptr, "127.0.0.1", false},                                  // no Host at all
      {"evil.example:8941", nullptr, "127.0.0.1", false},                 // DNS rebinding
      {"localhost.evil.example:8941", nullptr, "127.0.0.1", false},
      {"127.0.0.1:8942", nullptr, "127.0.0.1", false},                    // another port
      {"127.0.0.1", nullptr, "127.0.0.1", false},                         // port 80 implied
      {"127.0.0.1:8941x", nullptr, "127.0.0.1", false},
      {"127.0.0.1:8941", "http://evil.example", "127.0.0.1", false},      // another site's page
      {"127.0.0.1:8941", "http://127.0.0.1:9999", "127.0.0.1", false},    // another local server
      {"127.0.0.1:8941", "https://127.0.0.1:8941", "127.0.0.1", false},
      {"127.0.0.1:8941", "null", "127.0.0.1", false},                     // a sandboxed frame or a file
      {"192.168.1.5:8941", nullptr, "127.0.0.1", false},                  // bound to loopback only
      {"192.168.1.5:8941", "http://192.168.1.5:8941", "0.0.0.0", true},   // told to listen everywhere
      {"[fe80::1]:8941", nullptr, "::", true},
      {"phone.lan:8941", nullptr, "0.0.0.0", false},                      // still never a name
      {"10.0.0.2:8941", nullptr, "10.0.0.2", true},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> origin;
    if (c.origin) origin = c.origin;
    auto refused = sim::cli::refuseRequest(c.host, origin, c.bind, 8941);
    EXPECT_EQ(!refused, c.served) << c.host << " origin " << (c.origin ? c.origin : "-") << " bind " << c.bind
                                  << (refused ? ": " + *refused : std::string());
  }
}

TEST(LiveServer, ControlsBecomeLinesThatSplitBackIntoTheirWords) {
  const std::vector<std::vector<std::string>> cases = {
      {"lockscreen", "bulletin", "com.example.chat"},
      {"pane", "set", "Silenced:my app", "true"},
      {"banner", "say \"hi\" # not a comment"},
      {"banner", "back\\slash"},
      {"banner", ""},
      {"banner", "caf\\xc3\\xa9"},  // a scenario's escape, kept for the step to read
  };
  for (const auto& words : cases) {
    std::optional<std::string> line = sim::cli::scenarioLine(words);
    ASSERT_TRUE(line);
    EXPECT_EQ(sim::cli::splitWords(*line), words) << *line;
  }
  EXPECT_FALSE(sim::cli::scenarioLine({"banner", "two\nlines"}));
  EXPECT_FALSE(sim::cli::scenarioLine({"banner", std::string("nul\0", 4)}));
}

// A scenario with a failed expectation and an error, run with and without a storyboard.
struct ScenarioRun {
  std::string text;
  std::string html;
};

ScenarioRun runScenario(const std::string& text, bool withStoryboard, bool quiet) {
  sim::cli::Script script = sim::cli::parseScript(text, "story.scn");
  EXPECT_TRUE(script.ok());
  std::ostringstream out, err;
  sim::cli::SessionOptions options;
  options.quiet = quiet;
  sim::cli::Storyboard storyboard;
  {
    sim::cli::Session session(options);
    sim::cli::TextReport report(out, err, options.style, options.quiet);
    session.addObserver(&report);
    if (withStoryboard) {
      storyboard.beginScenario("story.scn");
      session.addObserver(&storyboard);
    }
    session.runScript(script);
  }
  return {out.str() + err.str(), withStoryboard ? storyboard.html() : std::string()};
}

const char* kStory =
    "say The chat app is silenced\n"
    "settings isOrvessaActive=true hideLS=true noIcon=true iconNoti=true Silenced:com.example.chat=true\n"
    "start\n"
    "lockscreen bulletin com.example.chat\n"
    "expect screen lockscreen lacks com.example.chat\n"
    "expect icon image Orvessa\n"  // fails: the icon turned to Noti
    "lockscreen bulletin com.example.mail\n"
    "alert press 0\n";  // an error: no alert on screen

TEST(Storyboard, ShowsEveryStepAndLinksToWhatWentWrong) {
  const ScenarioRun run = runScenario(kStory, true, /*quiet=*/true);
  const std::string& html = run.html;
  EXPECT_NE(html.find("data-failures=\"1\" data-errors=\"1\""), std::string::npos) << html;
  // The summary links to the failure and the error, which carry those ids.
  for (const char* anchor : {"problem-1", "problem-2"}) {
    EXPECT_NE(html.find(std::string("href=\"#") + anchor + "\""), std::string::npos) << anchor;
    EXPECT_NE(html.find(std::string("id=\"") + anchor + "\""), std::string::npos) << anchor;
  }
  EXPECT_NE(html.find("expected: image Orvessa"), std::string::npos);
  EXPECT_NE(html.find("actual: image Noti visible right"), std::string::npos);
  EXPECT_NE(html.find("error: there is no alert on screen"), std::string::npos);
  // A phone for each step that ran: settings, start and the two bulletins, even in a quiet run.
  size_t phones = 0;
  for (size_t at = html.find("<div class=\"phone\""); at != std::string::npos; at = html.find("<div class=\"phone\"", at + 1))
    ++phones;
  EXPECT_EQ(phones, 4u);
  EXPECT_NE(html.find("data-icon-image=\"Noti\" data-icon-side=\"right\""), std::string::npos);
  EXPECT_NE(html.find("<h3 class=\"say\">\u25b6 The chat app is silenced</h3>"), std::string::npos);
  // Nothing the page would fetch.
  for (const char* fetched : {"src=", "href=\"http", "<link", "<script", "@import", "url("})
    EXPECT_EQ(html.find(fetched), std::string::npos) << fetched;
}

TEST(Storyboard, WatchingASessionLeavesItsTextReportAsItWas) {
  EXPECT_EQ(runScenario(kStory, true, false).text, runScenario(kStory, false, false).text);
}

}  // namespace
