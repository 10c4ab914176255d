// Text from outside reaches every report escaped, whatever it holds: the terminal never gets a
// C1 control or a bidirectional control, the JUnit file parses as XML whatever a file name or a
// failure holds, and the storyboard shows file names, steps and its problem list as text, never
// as markup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/language/outside_text.h"
#include "tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fileBytes;
using testing_support::contains;
using testing_support::TempFolder;
using testing_support::runCommand;



std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The first raw C1 control, bidirectional control or other control byte in `text` (valid UTF-8
// around it), as an escape for the message; empty when there is none.
std::string firstRawControl(const std::string& text, bool newlinesAllowed) {
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    const auto third = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 2]) : 0;
    if ((byte < 0x20 && !(newlinesAllowed && byte == '\n')) || byte == 0x7F) return "byte " + std::to_string(byte);
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return "C1 control " + std::to_string(next);
    if (byte == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9) return "bidirectional isolate";
    if (byte == 0xE2 && next == 0x80 && third >= 0xAA && third <= 0xAE) return "bidirectional embedding";
    if (byte == 0xEF && next == 0xBF && (third == 0xBE || third == 0xBF)) return "non-character";
  }
  return "";
}

// Every C1 control and every bidirectional isolate in an app's identifier, as a scenario writes
// them (\xHH), and as the bytes themselves.
std::string everyControlEscaped() {
  std::string text;
  char hex[16];
  for (unsigned code = 0x80; code <= 0x9F; ++code) {
    std::snprintf(hex, sizeof hex, "\\xC2\\x%02X", code);
    text += hex;
  }
  for (unsigned last = 0xA6; last <= 0xA9; ++last) {
    std::snprintf(hex, sizeof hex, "\\xE2\\x81\\x%02X", last);
    text += hex;
  }
  return text;
}

TEST(TextPaths, TerminalGetsEveryC1ControlAndBidirectionalIsolateEscaped) {
  TempFolder folder;
  const fs::path steps = folder.path() / "steps.scn";
  std::ofstream(steps) << "settings isOrvessaActive=false\nstart\nlockscreen bulletin com.example." << everyControlEscaped()
                       << ".end\nshow\n";
  // The shell's narrated report: the step, the phone's record and the lock screen, each naming the app.
  const testing_support::ToolRun run =
      runCommand(testing_support::quoted(ORVESSA_SIM_TOOL) + " --no-colour shell < " + quoted(steps) + " 2>&1");
  ASSERT_EQ(run.status, 0) << sim::cli::shown(run.output);
  ASSERT_TRUE(contains(run.output, "lockscreen.listed com.example.")) << sim::cli::shown(run.output);
  EXPECT_EQ(firstRawControl(run.output, true), "") << sim::cli::shown(run.output);
  for (unsigned code = 0x80; code <= 0x9F; ++code) {
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "\\u{%04X}", code);
    EXPECT_TRUE(contains(run.output, escaped)) << escaped;
  }
  EXPECT_TRUE(contains(run.output, "\\u{2066}\\u{2067}\\u{2068}\\u{2069}.end")) << sim::cli::shown(run.output);
}

// A folder of scenarios whose names and steps hold quotes, markup, control characters, a C1
// control, a bidirectional isolate and a non-character: one that fails, one with a bad line.
class OutsideTextInReports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder_.path() / (failingName_ + ".scn"))
        << "settings isOrvessaActive=false\nstart\n"
           "lockscreen bulletin \"com.\\x01\\\"<x>&\\xC2\\x85\\xE2\\x81\\xA7q\"\n"
           "expect recorded \"banner.presented com.example.none\"\n";
    std::ofstream(folder_.path() / (typoName_ + ".scn")) << "start\nfrobnicate <b>bold</b> \"\\x1b[2J\n";
  }

  // Runs both files with the given report options; the tool's exit status.
  int run(const std::string& options) {
    return runCommand(testing_support::quoted(ORVESSA_SIM_TOOL) + " --no-colour -q run " + quoted(folder_.path()) + " " + options +
                      " > /dev/null 2>&1")
        .status;
  }

  TempFolder folder_;
  const std::string failingName_ = "q\"<&>'\x01\x1b[31m\xc2\x85\xe2\x81\xa6\xef\xbf\xbe" "fails";
  const std::string typoName_ = "t\"><img src=x onerror=alert(1)>\x1b\xc2\x9b" "typo";
};

TEST_F(OutsideTextInReports, JUnitParsesAsXmlWhateverNamesAndFailuresHold) {
  const fs::path junit = folder_.path().parent_path() / (folder_.path().filename().string() + ".xml");
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove(path); }
  } removed{junit};
  EXPECT_NE(run("--junit " + quoted(junit)), 0);
  // Parsed by an XML parser of its own: every attribute and text, one a line.
  const testing_support::ToolRun parsed = runCommand(
      "python3 -c 'import sys, xml.etree.ElementTree as E\n"
      "for e in E.parse(sys.argv[1]).getroot().iter():\n"
      "  for k, v in sorted(e.attrib.items()): print(e.tag, k, v)\n"
      "  if e.text and e.text.strip(): print(e.tag, \"text\", e.text)' " +
      quoted(junit) + " 2>&1");
  ASSERT_EQ(parsed.status, 0) << "not well-formed XML:\n" << sim::cli::shown(parsed.output) << "\n"
                              << sim::cli::shown(fileBytes(junit));
  // The failing file's name, its step and what was seen come back as the escapes the terminal shows.
  EXPECT_TRUE(contains(parsed.output, sim::cli::shown(failingName_))) << sim::cli::shown(parsed.output);
  EXPECT_TRUE(contains(parsed.output, "q\"<&>'\\x01\\x1B[31m\\u{0085}\\u{2066}\\u{FFFE}fails")) << parsed.output;
  EXPECT_TRUE(contains(parsed.output, "lockscreen.listed com.\\x01\"<x>&\\u{0085}\\u{2067}q")) << parsed.output;
  EXPECT_EQ(firstRawControl(parsed.output, true), "");
}

TEST_F(OutsideTextInReports, StoryboardShowsNamesStepsAndProblemsAsText) {
  const fs::path html = folder_.path().parent_path() / (folder_.path().filename().string() + ".html");
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove(path); }
  } removed{html};
  EXPECT_NE(run("--html " + quoted(html)), 0);
  const std::string page = fileBytes(html);
  ASSERT_TRUE(contains(page, "</html>")) << page.size();
  EXPECT_EQ(firstRawControl(page, true), "") << sim::cli::shown(page);
  for (const char* markup : {"<x>", "<img", "<b>bold", "q\"<&>"}) EXPECT_FALSE(contains(page, markup)) << markup;
  // The failing file by name (its section, its frames' places, the problem list's link) and the
  // record it failed on.
  const std::string name = sim::cli::shownInMarkup(failingName_);
  EXPECT_TRUE(contains(page, name + ".scn <small>")) << "the section names the file";
  EXPECT_TRUE(contains(page, name + ".scn:4</a>")) << "the problem list names the place";
  EXPECT_TRUE(contains(page, "lockscreen.listed com.\\x01&quot;&lt;x&gt;&amp;\\u{0085}\\u{2067}q"));
  // A file with a bad line, once the storyboard lists it, shows as text too (the checks above).
}

}  // namespace
