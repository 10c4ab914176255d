#include "sim/programs/shell.h"

#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "settings/settings_file.h"
#include "sim/files/atomic_file.h"
#include "sim/files/devices_folder.h"
#include "sim/language/commands.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/files/device_state_files.h"
#include "sim/platform/process/run_loop.h"
#include "sim/programs/devices.h"
#include "sim/programs/outside_steps.h"
#include "sim/programs/saved_steps.h"

namespace sim::cli {
namespace {

constexpr const char* kHistoryName = "shell_history";
constexpr size_t kHistoryLines = 1000;
constexpr const char* kPrompt = "phone> ";
constexpr const char* kMorePrompt = "  ...> ";

volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// Where the shell remembers what was typed: in the device, or in the devices folder when the
// device is a temporary one that goes with the session. The shared file is reached only through
// the checked devices folder: never a link, a FIFO or another user's file, and read within a bound
// (kHistoryLines lines of kHistoryLineBytes, the longest line kept).
constexpr const char* kSharedHistoryName = ".shell_history";
constexpr size_t kHistoryLineBytes = 4096;

struct History {
  std::filesystem::path device;  // empty: the shared file
  std::vector<std::string> lines;

  void load() {
    std::optional<std::string> text;
    if (!device.empty()) {
      text = readDeviceStateFile(device, kHistoryName);
    } else {
      std::string reason;
      try {
        if (std::optional<DevicesFolder> folder = DevicesFolder::open(devicesFolder(), false))
          text = folder->readOwnFile(kSharedHistoryName, kHistoryLines * kHistoryLineBytes, &reason);
      } catch (const std::exception& error) {
        reason = error.what();
      }
      if (!reason.empty()) std::cerr << "orvessa-sim: no shell history: " << shown(reason) << "\n";
    }
    if (!text) return;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.size() <= kHistoryLineBytes) lines.push_back(line);
  }
  void add(const std::string& line) {
    if (line.empty() || line.size() > kHistoryLineBytes || line.find('\n') != std::string::npos ||
        (!lines.empty() && lines.back() == line))
      return;
    lines.push_back(line);
    if (lines.size() > kHistoryLines) lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines.size() - kHistoryLines));
    std::string text;
    for (const std::string& kept : lines) text += kept + "\n";
    // A history that cannot be kept is no reason to stop the session.
    if (!device.empty()) {
      writeDeviceStateFile(device, kHistoryName, text);
    } else {
      try {
        if (std::optional<DevicesFolder> folder = DevicesFolder::open(devicesFolder(), true))
          folder->writeOwnFile(kSharedHistoryName, text);
      } catch (const std::exception&) {
        // Said once, when the history was loaded.
      }
    }
  }
};

// Reads lines from the terminal (libedit) or from a pipe, serving the run loop while it waits.
class LineReader {
 public:
  LineReader(Session& session, bool interactive, History& history)
      : session_(session), outside_(session), interactive_(interactive), history_(history) {
    if (!interactive_) return;
    editor_ = el_init("orvessa-sim", stdin, stdout, stderr);
    log_ = ::history_init();
    HistEvent event;
    ::history(log_, &event, H_SETSIZE, static_cast<int>(kHistoryLines));
    for (const std::string& line : history_.lines) ::history(log_, &event, H_ENTER, line.c_str());
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_HIST, ::history, log_);
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &LineReader::prompt);
    el_set(editor_, EL_GETCFN, &LineReader::readChar);
    el_set(editor_, EL_ADDFN, "orvessa-complete", "complete a step, a key, a value or an app", &LineReader::complete);
    el_set(editor_, EL_ADDFN, "orvessa-cancel", "clear the line", &LineReader::cancel);
    el_set(editor_, EL_BIND, "^I", "orvessa-complete", nullptr);
    el_set(editor_, EL_BIND, "^C", "orvessa-cancel", nullptr);
    // Ctrl-C clears the line instead of ending the process (and the home screen's memory).
    // SA_RESTART: a Ctrl-C while a step writes its report must not cut a write short (a stream
    // that saw EINTR prints nothing more); the wait for input is woken all the same, as poll is
    // never restarted.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
    // The terminal again, as a description of our own that never blocks: a Ctrl-C throws away
    // what was typed before it, so input that poll saw may be gone by the read, and a blocking
    // read (restarted after the signal) would then wait for the next key with the Ctrl-C unseen.
    // Its own description: making standard input non-blocking would change it for the shell
    // that started us too.
    if (const char* terminal = ::ttyname(STDIN_FILENO))
      keys_ = ::open(terminal, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  ~LineReader() {
    if (!interactive_) return;
    if (keys_ >= 0) ::close(keys_);
    sigaction(SIGINT, &previous_, nullptr);
    el_end(editor_);
    ::history_end(log_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // One line without its newline; nothing at the end of input. `cancelled` says Ctrl-C cleared it.
  std::optional<std::string> read(const char* prompt, bool& cancelled) {
    prompt_ = prompt;
    cancelled_ = false;
    interrupted = 0;
    if (!interactive_) return readPipe();
    int count = 0;
    const char* line = el_gets(editor_, &count);
    cancelled = cancelled_;
    if (cancelled_) {
      std::cout << "^C\n" << std::flush;
      return std::string();
    }
    if (!line || count <= 0) return std::nullopt;
    std::string text(line, static_cast<size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) {
      HistEvent event;
      ::history(log_, &event, H_ENTER, text.c_str());
    }
    return text;
  }

 private:
  static LineReader* of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LineReader*>(self);
  }
  static char* prompt(EditLine* editor) { return const_cast<char*>(of(editor)->prompt_); }

  // Waits for the terminal or for the run loop's wake-up. 1 when there is input, 0 at the end.
  enum class Ready { Input, End, Interrupted };
  Ready wait() {
    for (;;) {
      // Ctrl-C stays blocked from the look at the flag until the wait has begun (ppoll lets it in
      // atomically), so that one arriving in between cannot be missed until the next key.
      sigset_t interrupt, before;
      sigemptyset(&interrupt);
      sigaddset(&interrupt, SIGINT);
      sigprocmask(SIG_BLOCK, &interrupt, &before);
      if (interrupted) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return Ready::Interrupted;
      }
      const int wake = session_.loopHeld() ? -1 : sim::loop::wakeDescriptor();
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
      sigset_t waiting = before;
      sigdelset(&waiting, SIGINT);
      const int ready = ::ppoll(fds, wake >= 0 ? 2 : 1, nullptr, &waiting);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Ready::End;
      }
      if (wake >= 0 && (fds[1].revents & POLLIN)) served();
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return Ready::Input;
    }
  }

  // Another process's post woke the loop: serve it, and show what it did above the prompt.
  void served() {
    if (interactive_) std::cout << "\r\033[K" << std::flush;
    static const Step kOutside{"(another process)", 0, {"its", "post", "reached", "the", "home", "screen"}, {}, {}};
    outside_.serve(kOutside);
    std::cout << std::flush;
    std::cerr << std::flush;
    if (interactive_) el_set(editor_, EL_REFRESH);
  }

  static int readChar(EditLine* editor, wchar_t* out) {
    LineReader* self = of(editor);
    for (;;) {
      const Ready ready = self->wait();
      if (ready == Ready::Interrupted) {
        interrupted = 0;
        *out = L'\x03';
        return 1;
      }
      if (ready == Ready::End) return 0;
      // One character, as many bytes as its UTF-8 form takes.
      char bytes[MB_LEN_MAX];
      size_t have = 0;
      std::mbstate_t state{};
      for (;;) {
        const int from = self->keys_ >= 0 ? self->keys_ : STDIN_FILENO;
        const ssize_t got = ::read(from, bytes + have, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
          // Nothing left to read (thrown away by a Ctrl-C, say): back to the wait, which sees the
          // Ctrl-C. A character cut in half by it is dropped with the line it was typed on.
          if (interrupted || have == 0) break;
          // The rest of a character still on its way; a Ctrl-C ends this poll too.
          pollfd rest{from, POLLIN, 0};
          ::poll(&rest, 1, -1);
          continue;
        }
        if (got <= 0) return have == 0 ? 0 : -1;
        ++have;
        wchar_t wide = 0;
        const size_t used = std::mbrtowc(&wide, bytes, have, &state);
        if (used == static_cast<size_t>(-2) && have < sizeof bytes) continue;
        *out = used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) ? static_cast<wchar_t>(bytes[0]) : wide;
        return 1;
      }
    }
  }

  static unsigned char cancel(EditLine* editor, int) {
    LineReader* self = of(editor);
    const LineInfo* line = el_line(editor);
    el_cursor(editor, static_cast<int>(line->lastchar - line->cursor));
    line = el_line(editor);
    el_deletestr(editor, static_cast<int>(line->cursor - line->buffer));
    // Inside a block step the whole step goes; otherwise editing goes on at a fresh prompt, without
    // leaving the line editor (the terminal stays as it is, so no key typed next is lost).
    if (self->prompt_ == kMorePrompt) {
      self->cancelled_ = true;
      return CC_NEWLINE;
    }
    std::cout << "^C" << std::flush;  // the redisplay goes on to a new line
    return CC_REDISPLAY;
  }

  static unsigned char complete(EditLine* editor, int) {
    LineReader* self = of(editor);
    const LineInfo* line = el_line(editor);
    const std::string before(line->buffer, line->cursor);
    const std::vector<std::string> offered = completions(before, self->session_.knownApps());
    if (offered.empty()) return CC_REFRESH_BEEP;
    const size_t start = before.find_last_of(' ') == std::string::npos ? 0 : before.find_last_of(' ') + 1;
    const std::string partial = before.substr(start);
    std::string common = offered.front();
    for (const std::string& word : offered)
      common.resize(std::mismatch(common.begin(), common.end(), word.begin(), word.end()).first - common.begin());
    if (offered.size() == 1) common += common.back() == '=' || common.back() == ':' ? "" : " ";
    if (common.size() > partial.size()) {
      el_insertstr(editor, common.substr(partial.size()).c_str());
      return CC_REFRESH;
    }
    std::cout << "\n";
    for (const std::string& word : offered) std::cout << shown(word) << "  ";
    std::cout << "\n" << std::flush;
    return CC_REDISPLAY;
  }

  std::optional<std::string> readPipe() {
    for (;;) {
      if (size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      if (ended_) {
        if (pending_.empty()) return std::nullopt;
        std::string line = std::move(pending_);
        pending_.clear();
        return line;
      }
      if (wait() != Ready::Input) {
        ended_ = true;
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        ended_ = true;
      else
        pending_.append(buffer, static_cast<size_t>(got));
    }
  }

  Session& session_;
  OutsideChanges outside_;
  bool interactive_;
  History& history_;
  EditLine* editor_ = nullptr;
  ::History* log_ = nullptr;
  struct sigaction previous_ {};
  int keys_ = -1;  // the terminal, non-blocking; -1: standard input as it is
  const char* prompt_ = kPrompt;
  bool cancelled_ = false;
  std::string pending_;
  bool ended_ = false;

 public:
  // The steps that make what other processes changed since the last call, one a line.
  std::string outsideSteps() {
    std::string lines;
    for (const std::string& step : outside_.take()) lines += step + "\n";
    return lines;
  }
};

const char* kShellHelp =
    "Type scenario steps ('start', 'pane set isOrvessaActive true', 'expect icon visible').\n"
    "  help [STEP]   the steps, or those starting with STEP      save FILE   the steps so far as a scenario\n"
    "  quit          leave (Ctrl-D too); Ctrl-C clears the line  Tab         complete steps, keys and values\n";

}  // namespace

int runShell(Session& session) {
  const bool interactive = isatty(STDIN_FILENO) != 0;
  History history;
  history.device = session.deviceRoot();
  // A temporary device goes with the session: its history is kept beside the named devices.
  if (session.temporaryDevice()) history.device.clear();
  history.load();
  if (interactive)
    std::cout << "Orvessa simulator shell. The phone lives at " << shown(session.deviceRoot().string()) << "\n"
              << kShellHelp;
  LineReader reader(session, interactive, history);
  std::vector<std::string> transcript;  // the steps that ran, for 'save'
  int line = 0;
  bool cancelled = false;
  while (std::optional<std::string> text = reader.read(kPrompt, cancelled)) {
    ++line;
    if (cancelled) continue;
    if (interactive) history.add(*text);
    std::optional<std::vector<std::string>> words = splitWords(*text);
    if (!words) {
      std::cerr << "shell:" << line << ": error: a quote is left open\n";
      continue;
    }
    if (words->empty()) continue;
    const std::string& verb = (*words)[0];
    if (verb == "quit" || verb == "exit") break;
    if (verb == "help") {
      const std::string prefix = words->size() > 1 ? text->substr(text->find("help") + 5) : std::string();
      const std::string reference = commandReference(prefix);
      if (words->size() == 1) std::cout << kShellHelp << "\nsteps:\n";
      if (reference.empty())
        std::cerr << "shell:" << line << ": error: no step starts with '" << shown(prefix) << "'\n";
      else
        std::cout << reference;
      continue;
    }
    if (verb == "save") {
      if (words->size() != 2) {
        std::cerr << "shell:" << line << ": error: 'save' takes FILE\n";
        continue;
      }
      if (std::string outside = reader.outsideSteps(); !outside.empty()) transcript.push_back(outside);
      std::string scenario = "# Saved from the orvessa-sim shell.\n";
      for (const std::string& step : transcript) scenario += step;
      std::string reason;
      if (writeOutputFile((*words)[1], scenario, &reason))
        std::cout << "saved " << transcript.size() << " step(s) to " << shown((*words)[1]) << std::endl;
      else
        std::cerr << "shell:" << line << ": error: " << shown(reason) << "\n";
      continue;
    }
    // A block step takes the lines that follow, up to "end".
    std::string source = text->substr(0, text->find_last_not_of(" \t") + 1) + "\n";
    bool dropped = false;
    if (const CommandInfo* command = findCommand(*words); command && command->block()) {
      while (std::optional<std::string> more = reader.read(kMorePrompt, cancelled)) {
        if (cancelled) {
          dropped = true;
          break;
        }
        source += *more + "\n";
        std::optional<std::vector<std::string>> inner = splitWords(*more);
        if (inner && inner->size() == 1 && (*inner)[0] == "end") break;
      }
    }
    if (dropped) continue;
    Script script = parseScript(source, "shell");
    if (!script.ok()) {
      for (const ParseError& error : script.errors) std::cerr << "shell:" << line << ": error: " << error.message << "\n";
      continue;
    }
    // What other processes changed in between, as the steps that do the same: the save replays it.
    if (std::string outside = reader.outsideSteps(); !outside.empty()) transcript.push_back(outside);
    for (const Step& step : script.steps) {
      Step numbered = step;
      numbered.line = line;
      const StepResult result = session.run(numbered);
      // A failed expectation stays as a comment with what was seen, so that the save passes.
      if (result == StepResult::Failed && !session.outcomes().empty())
        transcript.push_back(failedExpectationLine(session.outcomes().back().actual, source));
      else if (result == StepResult::Passed)
        transcript.push_back(source);
    }
    std::cout << std::flush;
  }
  if (interactive) std::cout << "\n";
  // The failures were reported as they came; a session that ends as asked ends well.
  return 0;
}

}  // namespace sim::cli
