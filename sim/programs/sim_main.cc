// orvessa-sim: runs the simulated phone with the tweak in it, from scenario files or a shell, and
// manages the simulated devices.
#include <unistd.h>

#include <csignal>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/files/atomic_file.h"
#include "sim/language/commands.h"
#include "sim/language/vocabulary.h"
#include "sim/programs/devices.h"
#include "sim/programs/runner.h"
#include "sim/programs/serve.h"
#include "sim/programs/shell.h"
#include "sim/programs/unknown_command.h"
#include "sim/session/session.h"
#include "sim/views/storyboard.h"
#include "sim/views/text_report.h"

namespace {

using namespace sim::cli;

// Given to CLI11 as the program's description, so it heads the top-level help.
constexpr const char* kAbout =
    "orvessa-sim: a simulated phone runs the home-screen process with the tweak loaded into it.\n"
    "A scenario is a text file, one step a line ('orvessa-sim steps' lists them); after each step\n"
    "the simulator shows what changed. Options go anywhere, as --opt VALUE or --opt=VALUE.\n";

// Appended both to the top-level footer and to the device command's footer, because both take a
// DEVICE.
constexpr const char* kDeviceNote =
    "DEVICE: a folder (with a '/': /tmp/phone, ./phone), made into a device when first used, or the\n"
    "name of a device in the devices folder ($ORVESSA_DEVICES, default ~/.local/share/orvessa/devices),\n"
    "made only by 'device create NAME': an unknown name is refused. $ORVESSA_DEVICE names the default.\n";
// What the scenario commands answer; the device commands and the server answer otherwise.
constexpr const char* kScenarioStatus =
    "Exit status: 0 every expectation held, 1 an expectation failed, 2 a bad scenario or usage, or\n"
    "nothing ran; 130 (SIGINT, Ctrl-C) or 143 (SIGTERM) when a signal stopped a run after its current\n"
    "step, with the closing line and every report written for what ran (a second signal ends it at once).";
// Shown only under 'device', whose commands report refusals rather than expectations.
constexpr const char* kDeviceStatus = "Exit status: 0 done, 1 refused (in use, not a device, cannot be written), 2 bad usage.";

// The signal that asks a run to stop after its current step; 0 while none came.
volatile std::sig_atomic_t stopSignal = 0;

// A second signal, while the first waits for a step that does not end, ends the run at once.
void noteStop(int signal) {
  // The first signal only records its number and returns, so the run can finish its current step
  // and see the flag through options.stopSignal. A second signal finds the flag non-zero, restores
  // the default action and raises the signal again, so the process ends at once as that signal
  // ends it. Example: Ctrl-C, then Ctrl-C again: the first sets stopSignal to SIGINT; the second
  // terminates the process.
  if (stopSignal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  stopSignal = signal;
}

// Ctrl-C and SIGTERM end a run between steps, so that what ran is still reported and the
// temporary device removed. Restarted system calls keep a step's own waits whole.
void stopAfterTheCurrentStep() {
  // With SA_RESTART, a read or wait that the handler interrupts resumes instead of failing with
  // EINTR, so a step never sees a spurious error from the signal.
  struct sigaction stop {};
  stop.sa_handler = noteStop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  // Only the run command installs these handlers, just before it starts.
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

// Everything the command line chose, filled in by the parser.
struct Choices {
  // CLI11 writes straight into these fields while parsing. colour and noColour are separate flags,
  // combined when the session style is chosen. deviceArgument is shared by the positional DEVICE
  // of create, erase, delete and info. html and trace are shared by run and demo, and are copied
  // into run afterwards.
  bool quiet = false;
  bool durable = false;
  bool colour = false, noColour = false;
  std::string device;
  RunOptions run;
  std::vector<std::string> stepWords;
  NewDevice wanted;
  std::string deviceArgument;
  std::string html;
  std::string trace;
  ServeOptions serve;
};

// Writes the storyboard, when one was asked for, and says where (on `terminal`; nowhere when the
// page went to standard output).
int writeStoryboard(const Storyboard* storyboard, const std::string& path, bool toOutput, std::ostream& terminal, int status) {
  // A null storyboard means --html was not given, and the status passes through unchanged. A
  // failed write raises the status to kBadInput, unless it is already higher.
  if (!storyboard) return status;
  std::string reason;
  if (!storyboard->write(path, &reason)) {
    std::cerr << "orvessa-sim: the storyboard was not written: " << shown(reason) << "\n";
    return std::max(status, kBadInput);
  }
  if (toOutput) return status;  // the page was the output
  // The error_code overload of absolute does not throw; on failure it yields an empty path, which
  // is then printed.
  std::error_code ignored;
  terminal << "storyboard: " << shown(std::filesystem::absolute(path, ignored).string()) << "\n";
  return status;
}

// Writes the trace, when one was asked for, and says where, as writeStoryboard does.
int writeTrace(const Trace* trace, const std::string& path, bool toOutput, std::ostream& terminal, int status) {
  // Same pattern as writeStoryboard: null means no --trace, and a failed write raises the status
  // to at least kBadInput.
  if (!trace) return status;
  std::string reason;
  if (!trace->write(path, &reason)) {
    std::cerr << "orvessa-sim: the trace was not written: " << shown(reason) << "\n";
    return std::max(status, kBadInput);
  }
  if (toOutput) return status;
  std::error_code ignored;
  terminal << "trace: " << shown(std::filesystem::absolute(path, ignored).string()) << "\n";
  return status;
}

// One line naming the problem and where the help is: the parser's own message, without its
// second line.
int usageError(const std::string& message, const std::string& command) {
  // command is the chosen subcommand path, so the hint points to that command's own help. Example:
  // "device create" prints "(see orvessa-sim device create --help)"; an empty command gives "(see
  // orvessa-sim --help)".
  std::cerr << "orvessa-sim: " << shown(message) << " (see orvessa-sim " << (command.empty() ? "" : command + " ") << "--help)\n";
  return kBadInput;
}

}  // namespace

// Declares every command and option, parses argv, then runs the branch of the one command chosen;
// each branch returns its own exit status.
int main(int argc, char** argv) {
  Choices choices;
  CLI::App app{kAbout, "orvessa-sim"};
  app.footer(std::string(kDeviceNote) + kScenarioStatus);
  app.get_formatter()->column_width(30);
  // ORVESSA_VERSION is supplied by the build as a string macro.
  app.set_version_flag("--version", std::string("orvessa-sim ") + ORVESSA_VERSION, "print the version and exit");
  // Exactly one top-level command must be given.
  app.require_subcommand(1);
  app.add_flag("-q,--quiet", choices.quiet, "print only failures and errors (run: and its closing line)");
  // When -d is absent, the value of $ORVESSA_DEVICE fills choices.device.
  app.add_option("-d,--device", choices.device, "keep the phone in DEVICE (default: a temporary one per scenario)")
      ->type_name("DEVICE")
      ->envname("ORVESSA_DEVICE");
  app.add_flag("--durable", choices.durable,
               "flush every write to the disk on a temporary device too (a kept device always does)");
  app.add_flag("--colour,--color", choices.colour, "colour, also when not on a terminal");
  app.add_flag("--no-colour,--no-color", choices.noColour, "no colour, also on a terminal ($NO_COLOR too)");

  CLI::App* run = app.add_subcommand("run", "run scenarios: files, folders of *.scn, - for standard input");
  run->add_option("PATH", choices.run.paths, "a scenario file, a folder (its *.scn), or -")->type_name("");
  run->add_flag("-l,--list", choices.run.list, "name the scenarios that would run, and run none");
  run->add_option("-R,--filter", choices.run.filter, "run only scenarios whose path matches REGEX")->type_name("REGEX");
  run->add_flag("-x,--stop-on-failure", choices.run.stopOnFailure, "run no more scenarios after one fails");
  run->add_flag("-v,--verbose", choices.run.verbose, "narrate every step, as the demo and the shell do");
  run->footer(std::string("Each report's FILE (--junit, --html, --trace) is checked before the first step: one that cannot\n"
                          "be written ends the run before anything runs.\n") +
              kScenarioStatus);
  // The JUnit path goes straight into RunOptions; --html and --trace go into Choices, because demo
  // takes them too.
  run->add_option("--junit", choices.run.junit, "write a JUnit XML report to FILE (one testsuite per scenario)")
      ->type_name("FILE");

  run->add_option("--html", choices.html, "also write a storyboard, every step's phone drawn, to FILE")->type_name("FILE");
  run->add_option("--trace", choices.trace,
                  "also write a trace of every process, for Perfetto or about:tracing, to FILE (-, /dev/stdout: standard "
                  "output, the report then on standard error)")
      ->type_name("FILE");

  CLI::App* shell = app.add_subcommand("shell", "type the steps yourself: line editing, history, Tab completion");
  CLI::App* demo = app.add_subcommand("demo", "play the bundled tour");
  demo->add_option("--html", choices.html, "also write the tour's storyboard to FILE")->type_name("FILE");
  demo->add_option("--trace", choices.trace,
                   "also write the tour's trace, for Perfetto or about:tracing, to FILE (-, /dev/stdout: standard output, "
                   "the report then on standard error)")
      ->type_name("FILE");
  CLI::App* serve = app.add_subcommand("serve", "the phone in a browser, live, until Ctrl-C");
  // CLI::Range rejects ports outside 0..65535 as a parse error. capture_default_str shows the
  // initial value of choices.serve.port in the help.
  serve->add_option("--port", choices.serve.port, "the port (0: any free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  serve->add_option("--bind", choices.serve.bind, "the address to listen on")->type_name("ADDR")->capture_default_str();
  serve->add_option("--files", choices.serve.files,
                    "the folder whose files and folders 'settings from' may put in place (default: none; no '..', no links)")
      ->type_name("DIR");
  serve->footer(
      "The address printed at start carries a secret (?token=...), made anew each start: open it as\n"
      "printed. The page sends it back in an X-Orvessa-Token header, never in a cookie (which every port\n"
      "of the host would receive); every request without it is refused (401), whatever its origin, so no\n"
      "other user of this machine can drive or read the phone. Steps from the page read\n"
      "files only below --files DIR.\n"
      "Exit status: 0 when ended by Ctrl-C or SIGTERM; 2 when it cannot listen, --files cannot be opened, or bad usage.");
  CLI::App* steps = app.add_subcommand("steps", "list the scenario steps, or those starting with WORDS (expect icon)");
  steps->add_option("WORDS", choices.stepWords, "a step's first words")->type_name("");

  CLI::App* device = app.add_subcommand("device", "create, erase, delete, list and describe simulated devices");
  // Like the top level, 'device' needs exactly one of its own commands.
  device->require_subcommand(1);
  device->footer(std::string(kDeviceNote) + kDeviceStatus);  // its commands take it too
  CLI::App* create = device->add_subcommand("create", "make a new device");
  create->add_option("DEVICE", choices.deviceArgument, "its folder or name (default: --device)")->type_name("");
  create->add_option("--version", choices.wanted.version, "the system version (default 8.4)")->type_name("VERSION");
  create->add_option("--timezone", choices.wanted.timeZone, "the time zone, a name of the system's time-zone data (default UTC)")
      ->type_name("ZONE");
  create->add_option("--without", choices.wanted.without, "a platform piece it lacks: statusbar, simple-timer, activator")
      ->type_name("PIECE");
  CLI::App* erase = device->add_subcommand("erase", "back to a new device: no settings, no history (the version stays)");
  CLI::App* remove = device->add_subcommand("delete", "remove a device that no simulator runs");
  CLI::App* info = device->add_subcommand("info", "what a device is and whether its home screen runs");
  // All three write to the same field; only one of them can be chosen.
  for (CLI::App* command : {erase, remove, info})
    command->add_option("DEVICE", choices.deviceArgument, "its folder or name (default: --device)")->type_name("");
  CLI::App* list = device->add_subcommand("list", "the devices in the devices folder");

  // Options of the whole tool are taken after a command's name as well.
  for (CLI::App* command : {run, shell, demo, serve, steps, device, create, erase, remove, info, list}) command->fallthrough();

  // The whole argv is checked against the top-level command names before CLI11 parses it, and any
  // message comes back as a single usage line with the general help hint.
  std::vector<std::string> commandNames;
  for (const CLI::App* command : app.get_subcommands({})) commandNames.push_back(command->get_name());
  if (std::optional<std::string> unknown = unknownCommand({argv, argv + argc}, commandNames, {"--device", "-d"}))
    return usageError(*unknown, "");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // app.exit prints the requested help or version and returns CLI11's exit code for it.
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    // Walks down the chosen commands, taking the first chosen at each level. Example: 'device
    // create --bogus' builds "device create", so the hint names that command's help.
    std::string where;
    for (const CLI::App* command = &app; command;) {
      const auto chosen = command->get_subcommands();
      if (chosen.empty()) break;
      command = chosen.front();
      where += (where.empty() ? "" : " ") + command->get_name();
    }
    return usageError(error.what(), where);
  }

  SessionOptions options;
  options.quiet = choices.quiet;
  options.durable = choices.durable;
  // --colour always turns colour on. Otherwise colour needs no --no-colour, standard output on a
  // terminal and NO_COLOR unset. Example: output piped to a file with no flags gives no colour.
  options.style.colour = choices.colour || (!choices.noColour && isatty(STDOUT_FILENO) != 0 && !getenv("NO_COLOR"));
  try {
    // A session makes its device when it is not there yet; the device commands say for themselves.
    const DevicesFolderUse use = *run || *shell || *demo || *serve ? DevicesFolderUse::Make : DevicesFolderUse::Existing;
    if (!choices.device.empty()) options.device = deviceFolder(choices.device, use);
    if (use == DevicesFolderUse::Make)
      if (std::optional<std::string> unknown = unknownDeviceName(choices.device)) {
        std::cerr << "orvessa-sim: " << *unknown << "\n";
        return kBadInput;
      }

    // The words are joined by single spaces, so 'steps expect icon' looks up the prefix "expect
    // icon".
    if (*steps) {
      std::string words;
      for (const std::string& word : choices.stepWords) words += (words.empty() ? "" : " ") + word;
      const std::string reference = commandReference(words);
      if (reference.empty()) return usageError("no step starts with '" + shown(words) + "'", "steps");
      std::cout << reference;
      return 0;
    }
    // The storyboard and trace exist only when their file was named. The run options hold raw
    // pointers, while these unique_ptrs keep the objects alive until main returns.
    std::unique_ptr<Storyboard> storyboard;
    if (!choices.html.empty()) storyboard = std::make_unique<Storyboard>();
    choices.run.storyboard = storyboard.get();
    std::unique_ptr<Trace> trace;
    if (!choices.trace.empty()) trace = std::make_unique<Trace>();
    choices.run.trace = trace.get();
    choices.run.traceFile = choices.trace;
    if (*demo) {
      std::ifstream in(ORVESSA_TOUR_PATH);
      std::ostringstream tour;
      tour << in.rdbuf();
      // A page or a trace on standard output is the output: the tour's report goes to the error stream.
      const bool htmlOut = storyboard && namesStandardOutput(choices.html);
      // When either file names standard output, the tour's report moves to the error stream, so it
      // does not mix with that file's content.
      const bool traceOut = trace && namesStandardOutput(choices.trace);
      std::ostream& terminal = htmlOut || traceOut ? std::cerr : std::cout;
      const int status = runScenarioText(tour.str(), "tour", options, terminal, std::cerr, storyboard.get(), trace.get());
      // The storyboard is written first and its status fed into writeTrace, so a failure in either
      // raises the final status.
      return writeTrace(trace.get(), choices.trace, traceOut, terminal,
                        writeStoryboard(storyboard.get(), choices.html, htmlOut, terminal, status));
    }
    choices.run.html = choices.html;
    if (*run) {
      // The run checks this flag between steps; the handlers that set it are installed only now,
      // so other commands keep their usual signal handling.
      options.stopSignal = &stopSignal;
      stopAfterTheCurrentStep();
      return runScenarios(choices.run, options, std::cout, std::cerr);
    }
    if (*serve) return sim::cli::serve(options, choices.serve);
    if (*shell) {
      // The report observes the session for the whole shell, and both live until runShell returns.
      Session session(options);
      TextReport report(std::cout, std::cerr, options.style, options.quiet);
      session.addObserver(&report);
      return runShell(session);
    }
    if (*device) {
      if (*list) return listDevices(std::cout, std::cerr);
      // A positional DEVICE overrides --device and $ORVESSA_DEVICE.
      const std::string given = !choices.deviceArgument.empty() ? choices.deviceArgument : choices.device;
      // This name is used only to point the usage hint at the right command.
      const char* name = *create ? "create" : *erase ? "erase" : *remove ? "delete" : "info";
      if (given.empty()) return usageError("which device? give DEVICE, --device or $ORVESSA_DEVICE", std::string("device ") + name);
      // Only create may make a new folder; erase, delete and info need a device that already
      // exists.
      const std::filesystem::path folder = deviceFolder(given, *create ? DevicesFolderUse::Make : DevicesFolderUse::Existing);
      if (*create) return createDevice(folder, choices.wanted, std::cout, std::cerr);
      if (*erase) return eraseDevice(folder, std::cout, std::cerr);
      if (*remove) return deleteDevice(folder, std::cout, std::cerr);
      return describeDevice(folder, std::cout, std::cerr);
    }
  } catch (const std::invalid_argument& error) {
    // This catch comes before the generic one because std::invalid_argument derives from
    // std::exception; such errors are reported as usage errors rather than plain failures.
    return usageError(error.what(), "");
  } catch (const std::exception& error) {
    std::cerr << "orvessa-sim: " << shown(error.what()) << "\n";
    return kBadInput;
  }
  // Reached only if no branch above returned.
  return usageError("no command", "");
}
