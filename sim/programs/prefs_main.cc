// orvessa-prefs: the settings pane as a process of its own. It edits the settings file the way
// the pane does (read, change, atomic write, under the file's write lock like every other writer)
// and then posts the change notification.
#include <plist/plist.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/notify.h"
#include "host/plist.h"
#include "settings/mode_keys.h"
#include "settings/settings_file.h"
#include "sim/files/atomic_file.h"
#include "sim/language/vocabulary.h"
#include "sim/platform/files/device_lock.h"
#include "sim/platform/files/device_state_files.h"
#include "sim/platform/files/lock_waits.h"
#include "sim/platform/lifecycle/process_lifecycle.h"
#include "sim/platform/process/attached_process.h"
#include "sim/programs/devices.h"
#include "sim/programs/lock_notice.h"
#include "sim/programs/unknown_command.h"
#include "sim/language/settings_keys.h"
#include "sim/language/vocabulary.h"

namespace {

using orvessa::settings::kSettingsPath;
using sim::cli::shown;
// The notification that follows every stored change; `post` with no NAME posts it too.
constexpr const char* kChangeNotification = "org.tallowgate.orvessa.preferences-changed";
// Exit statuses as the help footer gives them: 1 when the work was not done, 2 for usage or a
// value that does not fit its key; success returns 0.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The user looks for the file on this machine, not on the phone: a message naming the system
// path names the device's copy of it instead.
std::string onDevice(std::string message) {
  // Checked first, so a message that already names the device's copy is returned as it is rather
  // than rewritten or prefixed a second time. Otherwise the first mention of the system path is
  // replaced, and a message with neither gets the device's path in front.
  const std::string where = sim::resolve(kSettingsPath).string();
  if (message.find(where) != std::string::npos) return message;
  if (size_t at = message.find(kSettingsPath); at != std::string::npos) return message.replace(at, kSettingsPath.size(), where);
  return where + ": " + message;
}

// Every error goes through shown() before it reaches standard error, so text that came from the
// command line or the file is printed as shown() renders it. Returns `status` so callers can write
// `return fail(...)`.
int fail(const std::string& message, int status = kFailed) {
  std::cerr << "orvessa-prefs: " << shown(message) << "\n";
  return status;
}

// The NAME of `mode:NAME` (a whole mode, no key of it); "" for any other key.
std::string_view modeNamed(std::string_view key) {
  // Any '/' means a key inside a mode, so `mode:Sleep/hideLS` gives "" while `mode:Sleep` gives
  // "Sleep". A bare prefix gives "" as well, since the substring after it is empty.
  if (!key.starts_with(orvessa::settings::kModePrefix) || key.find('/') != std::string_view::npos) return {};
  return key.substr(orvessa::settings::kModePrefix.size());
}

// --- Values -----------------------------------------------------------------------------------

// A new value node for `key`, typed as asked ("bool", "int", "float", "string") or, untyped, as
// the settings vocabulary types it (a known key's own type only). Null with `problem`.
plist_t makeValue(const std::string& key, const std::string& type, const std::string& text, std::string& problem) {
  using Type = sim::cli::SettingValue::Type;
  // An empty `type` passes nullopt, so settingValue picks the type itself; a named type goes
  // through valueTypeNamed.
  const sim::cli::ValueOrProblem typed =
      sim::cli::settingValue(key, type.empty() ? std::nullopt : sim::cli::valueTypeNamed(type), text);
  if (!typed.value) {
    // The hint about `-string` is added only when no type was given and offersText(key) holds, so
    // the user learns how to store the same words as text.
    problem = typed.problem + (type.empty() && sim::cli::offersText(key) ? "; set " + shown(key) + " -string " + shown(text) + " stores the text as it is" : "");
    return nullptr;
  }
  // A real is refused for keys that realValueProblem objects to, even when settingValue produced
  // it.
  if (typed.value->type == Type::Real)
    if (std::optional<std::string> notReal = sim::cli::realValueProblem(key)) {
      problem = *notReal;
      return nullptr;
    }
  // Bool, Integer and Real return at once; a String falls through to the canCarry check below. The
  // node returned belongs to the caller.
  switch (typed.value->type) {
    case Type::Bool: return plist_new_bool(typed.value->boolean);
    case Type::Integer: return plist_new_uint(static_cast<uint64_t>(typed.value->integer));
    case Type::Real: return plist_new_real(typed.value->real);
    case Type::String: break;
  }
  // Text that host::plist::canCarry rejects never becomes a node, and the caller gets `problem`
  // instead.
  if (host::plist::canCarry(text)) return plist_new_string(text.c_str());
  problem = "a property list cannot carry that value";
  return nullptr;
}

// A value's type as the key table names types, for the check of an imported file.
std::string typeName(plist_t node) {
  // These names are passed to unexpectedTypeProblem when a file is imported; unlisted node kinds
  // share one description.
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: return "bool";
    case PLIST_UINT: return "int";
    case PLIST_REAL: return "float";
    case PLIST_STRING: return "string";
    case PLIST_DATE: return "date";
    case PLIST_DATA: return "data";
    case PLIST_ARRAY: return "array";
    case PLIST_DICT: return "dict";
    default: return "value of another kind";
  }
}

// Built from pointer and length, so bytes after an embedded NUL are kept. A node without a string
// pointer gives "".
std::string stringOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, length) : std::string();
}

// Standard base64 with '=' padding, three bytes to four digits. For "Ma": chunk = 0x4D6100, so the
// 6-bit groups are 19, 22, 4, and the missing third byte becomes '=', which gives "TWE=".
std::string base64(const char* bytes, uint64_t length) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (uint64_t i = 0; i < length; i += 3) {
    // A zero length never enters the loop, so a null `bytes` from an empty data node is never
    // read.
    uint32_t chunk = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < length) chunk |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < length) chunk |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[chunk >> 18 & 63];
    out += kDigits[chunk >> 12 & 63];
    // The third digit is written only when a second byte exists, and the fourth only when a third
    // exists; otherwise each is padded.
    out += i + 1 < length ? kDigits[chunk >> 6 & 63] : '=';
    out += i + 2 < length ? kDigits[chunk & 63] : '=';
  }
  return out;
}

// Quotes what shown() returns and escapes only '"' and '\', so any other byte is left to shown().
// For example a"b comes out as "a\"b".
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : shown(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A value as text: scalars as `get` prints them, arrays ( a, b ) and dictionaries { k = v; }
// whole; or as JSON. Strings inside a container are quoted. Text from the file is escaped.
std::string render(plist_t node, bool json, bool top = false) {
  // `top` changes only strings: a string printed on its own is unquoted, while one inside an array
  // or dictionary is quoted.
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: return plist_bool_val_is_true(node) ? "true" : "false";
    case PLIST_UINT:
    case PLIST_UID:
    // Integers, UIDs and reals take host::plist's describe() text, in both modes.
    case PLIST_REAL: return host::plist::ValueRef(node).describe();
    case PLIST_STRING: return json ? jsonString(stringOf(node)) : top ? shown(stringOf(node)) : "\"" + shown(stringOf(node)) + "\"";
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      // plist_get_data_val hands back a copy that is freed once it has been encoded.
      plist_get_data_val(node, &bytes, &length);
      std::string text = base64(bytes, length);
      free(bytes);
      return json ? "\"" + text + "\"" : "<" + text + ">";
    }
    // Dates are not converted; both modes print a placeholder, quoted in JSON.
    case PLIST_DATE: return json ? "\"<date>\"" : "<date>";
    case PLIST_ARRAY: {
      std::string out = json ? "[" : "(";
      const uint32_t size = plist_array_get_size(node);
      // Items are joined by ", " with no inner spaces: an array of 1 and "a" prints as (1, "a"),
      // or [1, "a"] in JSON.
      for (uint32_t i = 0; i < size; ++i) out += (i ? ", " : "") + render(plist_array_get_item(node, i), json);
      return out + (json ? "]" : ")");
    }
    case PLIST_DICT: {
      std::string out = "{";
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool first = true;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The iterator gives a null key once the dictionary is exhausted. Each key it hands out is
        // allocated and freed after use, and the iterator itself is freed after the loop.
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        if (json)
          out += (first ? "" : ", ") + jsonString(key) + ": " + render(value, json);
        else
          out += " " + shown(key) + " = " + render(value, json) + ";";
        first = false;
        free(key);
      }
      free(it);
      return out + (json ? "}" : " }");
    }
    // Node kinds not handled above print as null in JSON and ? as text.
    default: return json ? "null" : "?";
  }
}

// --- The command line -------------------------------------------------------------------------

struct Choices {
  // Filled by CLI11 from the options in main; `device` may come from $ORVESSA_DEVICE.
  std::string device;
  bool json = false;
  bool force = false;
  std::string key, value, file, notification;
  // Only one of these can be given, since each typed option excludes the others and the untyped
  // VALUE.
  std::string asBool, asInt, asFloat, asString;
};

// Printed under --help, followed by sim::cli::keyReference(2).
const char* kFooter =
    "DEVICE: a folder (with a '/'), or a device name ('orvessa-sim device list'); $ORVESSA_DEVICE is the default.\n"
    "Exit status: 0 done, 1 not done (not stored, absent, no settings file, no home screen to respring; the reason\n"
    "on standard error), 2 usage or a value that does not fit its key.\n"
    "Any key may be set: a known key takes its own type, a key of your own true|false, an integer or text. A key\n"
    "one letter or two from a known one is taken for a typo and refused (--force stores it all the same).\n"
    "\nThe settings keys, and when the deliverables read them (a change shows from then on):\n";

// "-bool true" as `defaults write` spells it: CLI11 takes long options with two dashes.
std::vector<std::string> withDoubleDashes(int argc, char** argv) {
  // Walks argv from its last argument down to argv[1], so the vector comes out in reverse; the
  // program name is left out.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) {
    std::string arg = argv[i];
    for (const char* type : {"-bool", "-int", "-integer", "-float", "-real", "-string", "-json"})
      if (arg == type) arg = std::string("-") + (arg == "-integer" ? "-int" : arg == "-real" ? "-float" : arg);
    args.push_back(arg);
  }
  return args;  // reversed, as CLI11's parse(vector) takes them
}

}  // namespace

int main(int argc, char** argv) {
  Choices c;
  CLI::App app{"orvessa-prefs: the settings pane as a process of its own. It reads and edits the settings file\n"
               "of a simulated device as the pane does, then posts the change notification, so that a running\n"
               "home screen picks the change up. A change that was not stored posts nothing.\n",
               "orvessa-prefs"};
  // The key table from keyReference ends the help text.
  app.footer(std::string(kFooter) + sim::cli::keyReference(2));
  app.get_formatter()->column_width(34);
  app.set_version_flag("--version", std::string("orvessa-prefs ") + ORVESSA_VERSION, "print the version and exit");
  // Exactly one subcommand must be given; with none, parse throws and the ParseError branch below
  // exits with kUsage.
  app.require_subcommand(1);
  app.add_option("-d,--device", c.device, "the simulated device")->type_name("DEVICE")->envname("ORVESSA_DEVICE");
  app.add_flag("--json", c.json, "list and get print JSON");
  app.add_flag("-f,--force", c.force, "set, remove or import a key that looks like a misspelt known key");

  CLI::App* list = app.add_subcommand("list", "every key and value, arrays and dictionaries whole");
  CLI::App* get = app.add_subcommand("get", "the raw value of KEY (strings unquoted); exit 1 when absent");
  get->add_option("KEY", c.key)->required()->type_name("");
  CLI::App* set = app.add_subcommand("set", "KEY VALUE: a known key's own type (quiet hours: 22:00, weekdays, mon,wed,fri);\n"
                                            "else true|false, an integer, or text;\n"
                                            "-string TEXT (-bool, -int, -float) types it yourself");
  set->add_option("KEY", c.key)->required()->type_name("");
  CLI::Option* untyped = set->add_option("VALUE", c.value)->type_name("");
  std::vector<CLI::Option*> typed = {set->add_option("--bool", c.asBool, "a boolean: true, false, yes, no, 1, 0")->type_name("B"),
                                     set->add_option("--int", c.asInt, "an integer")->type_name("N"),
                                     set->add_option("--float", c.asFloat, "a real number")->type_name("X"),
                                     set->add_option("--string", c.asString, "text, as it is")->type_name("TEXT")};
  // Each typed option excludes the positional VALUE and every other typed option, so `set k v
  // --int 3` and `set k --int 3 --bool true` fail to parse.
  for (CLI::Option* option : typed) {
    option->excludes(untyped);
    for (CLI::Option* other : typed)
      if (other != option) option->excludes(other);
  }
  CLI::App* remove = app.add_subcommand("remove", "remove KEY");
  remove->add_option("KEY", c.key)->required()->type_name("");
  CLI::App* exportFile = app.add_subcommand("export", "the settings file as XML, to FILE or standard output");
  exportFile->add_option("FILE", c.file)->type_name("");
  CLI::App* importFile = app.add_subcommand("import", "replace the settings with FILE (a checked property list)");
  importFile->add_option("FILE", c.file)->required()->type_name("");
  CLI::App* post = app.add_subcommand("post", "post NAME (default: the change notification)");
  post->add_option("NAME", c.notification)->type_name("");
  CLI::App* respring = app.add_subcommand("respring", "post the respring notification: the home screen relaunches");
  // fallthrough lets --device, --json and --force come after the subcommand's name as well as
  // before it.
  for (CLI::App* command : {list, get, set, remove, exportFile, importFile, post, respring}) command->fallthrough();

  std::vector<std::string> commandNames;
  // The names of the subcommands defined above, so that unknownCommand can answer a misspelt
  // command before CLI11's own error.
  for (const CLI::App* command : app.get_subcommands({})) commandNames.push_back(command->get_name());
  if (std::optional<std::string> unknown = sim::cli::unknownCommand({argv, argv + argc}, commandNames, {"--device", "-d"})) {
    std::cerr << "orvessa-prefs: " << *unknown << " (see orvessa-prefs --help)\n";
    return kUsage;
  }
  try {
    std::vector<std::string> args = withDoubleDashes(argc, argv);
    // `args` is a named vector because this parse overload takes the reversed vector by reference.
    app.parse(args);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::string where;
    // After a failed parse, get_subcommands() holds what was recognised so far, so the hint points
    // to that command's own --help.
    if (auto chosen = app.get_subcommands(); !chosen.empty()) where = chosen.front()->get_name() + " ";
    std::cerr << "orvessa-prefs: " << shown(error.what()) << " (see orvessa-prefs " << where << "--help)\n";
    return kUsage;
  }
  // `--string ""` is let through by its count, since its text is empty like an absent option's;
  // any other empty set is a usage error.
  if (*set && c.value.empty() && c.asBool.empty() && c.asInt.empty() && c.asFloat.empty() && c.asString.empty() &&
      set->count("--string") == 0) {
    std::cerr << "orvessa-prefs: set needs a VALUE, or --bool/--int/--float/--string VALUE (see orvessa-prefs set --help)\n";
    return kUsage;
  }
  if (c.device.empty()) {
    std::cerr << "orvessa-prefs: which device? give --device DEVICE or set $ORVESSA_DEVICE (see orvessa-prefs --help)\n";
    return kUsage;
  }
  // Done before any file is read or any notification posted. An invalid_argument counts as usage
  // (status 2); any other failure to attach gives status 1.
  try {
    sim::attachProcess(sim::cli::deviceFolder(c.device), "Preferences");
  } catch (const std::invalid_argument& error) {
    return fail(error.what(), kUsage);
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  // `post` and `respring` touch no file, and return before the key checks and the write.
  if (*post || *respring) {
    if (*post && !c.notification.empty())
      if (auto problem = sim::cli::unknownNotificationProblem(c.notification)) return fail(*problem, kUsage);
    // The notification is posted before the lock check, so a respring with no simulator running
    // still posts, and then exits 1.
    host::notify::post(*respring ? "respringDevice" : c.notification.empty() ? kChangeNotification : c.notification);
    // Only a simulator running the device hears it; a home screen started later reads the file anyway.
    if (*respring && sim::deviceLockHolder(sim::cli::deviceFolder(c.device)) == 0)
      return fail("no home screen is running on " + sim::cli::deviceFolder(c.device).string() +
                  " (no simulator holds it): nothing relaunched");
    return 0;
  }

  // A key one letter or two from a known one is most likely a misspelt one; any other key is the
  // user's own. Removing a key the file holds needs no --force: it is plainly the one meant.
  if (*set && !c.force)
    if (auto problem = sim::cli::unknownKeyProblem(c.key)) return fail(*problem + "; --force stores it all the same", kUsage);
  // A `mode:NAME` key skips this check; that case is handled below as a whole-mode removal. For
  // any other unknown key the file is read, and only a key it does not hold needs --force.
  if (*remove && !c.force && modeNamed(c.key).empty())
    if (auto problem = sim::cli::unknownKeyProblem(c.key)) {
      std::optional<host::plist::Dictionary> settings = host::plist::readDictionary(kSettingsPath);
      if (!settings || !settings->contains(c.key)) return fail(*problem + "; --force removes it all the same", kUsage);
    }

  // The read-only commands: the file is read without the write lock and never written.
  if (*list || *get || *exportFile) {
    std::string reason;
    std::optional<host::plist::Dictionary> settings = host::plist::readDictionary(kSettingsPath, &reason);
    // An absent file leaves `root` null and each command answers for itself; a file that exists
    // but cannot be parsed fails all three with the reader's reason.
    if (!settings && host::plist::fileExists(kSettingsPath))
      return fail(onDevice(std::string(kSettingsPath) + ": cannot be read (" + (reason.empty() ? "no reason given" : reason) + ")"));
    plist_t root = settings ? static_cast<plist_t>(settings->node()) : nullptr;
    if (*list) {
      if (!root) return fail(onDevice(std::string(kSettingsPath) + ": no settings file"));
      if (c.json) {
        std::cout << (root ? render(root, true) : "{}") << "\n";
      } else if (root) {
        settings->forEach([&](std::string_view key, host::plist::ValueRef) {
          std::cout << shown(key) << " = " << render(plist_dict_get_item(root, std::string(key).c_str()), false) << "\n";
        });
      }
      return 0;
    }
    if (*get) {
      // A key that is absent, or no file at all, exits 1; the typo hint is added when the key
      // looks like a misspelt known one.
      plist_t value = root && settings->contains(c.key) ? plist_dict_get_item(root, c.key.c_str()) : nullptr;
      if (!value) {
        std::string why = root ? "'" + c.key + "' is not in the settings file" : "no settings file";
        if (auto problem = sim::cli::unknownKeyProblem(c.key)) why += "; " + *problem;
        return fail(onDevice(std::string(kSettingsPath) + ": " + why));
      }
      // Raw for a script; on a terminal, text from the file never carries an escape sequence.
      std::string text = render(value, c.json, true);
      // Piped or redirected, a top-level string is printed as raw bytes for scripts. On a terminal
      // it goes through render and therefore shown(), and --json always gives the JSON form.
      if (!c.json && plist_get_node_type(value) == PLIST_STRING && !isatty(STDOUT_FILENO)) text = stringOf(value);
      std::cout << text << "\n";
      return 0;
    }
    if (!root) return fail(onDevice(std::string(kSettingsPath) + ": no settings file to export"));
    char* xml = nullptr;
    uint32_t length = 0;
    // plist_to_xml allocates the text; it is copied into `bytes` and freed before the write, and a
    // null result exports nothing.
    plist_to_xml(root, &xml, &length);
    const std::string bytes(xml ? xml : "", xml ? length : 0);
    plist_to_xml_free(xml);
    std::string why;
    // An empty FILE is passed as "-", which the export help gives as standard output.
    if (!sim::cli::writeOutputFile(c.file.empty() ? "-" : c.file, bytes, &why)) return fail("not exported: " + why);
    return 0;
  }

  // The edit that modifySettings runs on the settings dictionary. It is set by exactly one of set,
  // remove and import; list, get, export, post and respring have all returned by here.
  std::function<void(host::plist::Dictionary&)> change;
  // Keep leaves a file that cannot be read as it is, so every command except import fails on one
  // rather than overwrite it.
  orvessa::settings::WhenUnreadable unreadable = orvessa::settings::WhenUnreadable::Keep;
  // Declared here, outside the import branch, because the import lambda refers to it and runs
  // later inside modifySettings.
  std::optional<host::plist::Dictionary> imported;
  if (*set) {
    // The type comes from the first non-empty typed option. --string is detected by its count, so
    // `--string ""` stores empty text; with no typed option, settingValue types VALUE by the key.
    const std::string type = !c.asBool.empty() ? "bool" : !c.asInt.empty() ? "int" : !c.asFloat.empty() ? "float"
                             : set->count("--string") ? "string" : "";
    const std::string text = type == "bool" ? c.asBool : type == "int" ? c.asInt : type == "float" ? c.asFloat
                             : type == "string" ? c.asString : c.value;
    // Refused before the file is touched: a key or value no file can carry changes nothing.
    if (!host::plist::canCarry(c.key)) return fail("a property list cannot carry that key");
    // A bare `mode:NAME` cannot be set, and a usage error explains the mode:NAME/KEY form.
    if (!modeNamed(c.key).empty())
      return fail("'" + c.key + "' is a whole mode: set one of its keys, mode:NAME/KEY (mode:Sleep/hideLS)", kUsage);
    std::string problem;
    plist_t value = makeValue(c.key, type, text, problem);
    if (!value) return fail(problem, kUsage);
    // Only with the file as it reads now: modeNameProblem checks the key and text against the
    // current settings. Refusing frees the value node that makeValue made.
    if (!c.force)
      if (std::optional<host::plist::Dictionary> now = host::plist::readDictionary(kSettingsPath))
        if (auto misnamed = sim::cli::modeNameProblem(*now, c.key, text)) {
          plist_free(value);
          return fail(*misnamed + "; --force stores it all the same", kUsage);
        }
    // Each run copies `value`, so the dictionary gets its own node and is not handed the one this
    // lambda keeps.
    change = [&c, value](host::plist::Dictionary& file) {
      plist_dict_set_item(static_cast<plist_t>(file.node()), c.key.c_str(), plist_copy(value));
    };
  } else if (*remove && orvessa::settings::isValidModeName(modeNamed(c.key))) {
    // `remove mode:NAME`: the whole mode, every key of it.
    change = [&](host::plist::Dictionary& file) {
      // Removes every key whose splitModeKey gives this mode, so `remove mode:Sleep` clears
      // mode:Sleep/hideLS and the mode's other keys.
      for (const std::string& key : file.keys())
        if (auto split = orvessa::settings::splitModeKey(key); split && split->mode == modeNamed(c.key)) file.remove(key);
    };
  } else if (*remove) {
    change = [&](host::plist::Dictionary& file) { file.remove(c.key); };
  } else if (*importFile) {
    std::string reason;
    // Read and checked before the lock is taken: a file that does not parse fails at once, with
    // status 1.
    imported = sim::readDictionaryFile(c.file, &reason);
    if (!imported) return fail("not imported: " + c.file + ": " + reason);
    std::string problem;
    std::vector<std::string> oddTypes;
    imported->forEach([&](std::string_view key, host::plist::ValueRef) {
      // Stops at the first problem, so only one key is reported. Type oddities are still collected
      // for the key that set the problem, and for keys before it, but they are printed only once
      // every key has passed.
      if (!problem.empty()) return;
      if (!host::plist::canCarry(key)) problem = "a property list cannot carry the key '" + shown(key) + "'";
      else if (!c.force)
        if (auto unknown = sim::cli::unknownKeyProblem(key)) problem = *unknown + "; --force imports it all the same";
      const std::string name(key);
      if (auto odd = sim::cli::unexpectedTypeProblem(key, typeName(plist_dict_get_item(static_cast<plist_t>(imported->node()), name.c_str()))))
        oddTypes.push_back(*odd);
    });
    // A refused key leaves the settings untouched, and the odd-type warnings are never printed.
    if (!problem.empty()) return fail("not imported: " + c.file + ": " + problem, kUsage);
    // The deliverables read such a value all the same (a string as a flag, a boolean as 0 or 1), and
    // a file made to test that is imported as it is; the user hears of it.
    for (const std::string& odd : oddTypes) std::cerr << "orvessa-prefs: " << shown(c.file) << ": " << odd << " (imported as it is)\n";
    // The user asked for this file in place of the settings: an unreadable one is replaced, its
    // bytes kept beside it.
    unreadable = orvessa::settings::WhenUnreadable::Replace;
    // Replaces the settings wholesale: every existing key is removed first, then each imported
    // item is copied in, so keys absent from FILE disappear.
    change = [&](host::plist::Dictionary& file) {
      for (const std::string& key : file.keys()) file.remove(key);
      imported->forEach([&](std::string_view key, host::plist::ValueRef) {
        const std::string name(key);
        plist_t item = plist_dict_get_item(static_cast<plist_t>(imported->node()), name.c_str());
        plist_dict_set_item(static_cast<plist_t>(file.node()), name.c_str(), plist_copy(item));
      });
    };
  }
  std::string reason;
  // The lock-wait counters are taken just before the write, so wroteWithoutLock reports only this
  // write.
  const sim::LockWaits waitsBefore = sim::lockWaits();
  const orvessa::settings::WriteResult result = orvessa::settings::modifySettings(change, unreadable, &reason);
  const std::optional<std::string> withoutLock = sim::cli::wroteWithoutLock(waitsBefore);
  // Only Written and Created count as stored. Any other result exits 1 and posts nothing, since
  // the file did not change.
  if (result != orvessa::settings::WriteResult::Written && result != orvessa::settings::WriteResult::Created) {
    // Nothing changed, so nothing is announced.
    if (reason.empty())
      reason = std::string(kSettingsPath) +
               (result == orvessa::settings::WriteResult::KeptUnreadable ? ": cannot be read; left untouched" : ": not written");
    return fail("not stored: " + onDevice(reason));
  }
  // Printed only after a successful write: the change was stored, but without the write lock.
  if (withoutLock) std::cerr << "orvessa-prefs: " << shown(sim::resolve(kSettingsPath).string() + ": " + *withoutLock) << "\n";
  // Posted only after a stored write, so a running home screen reads the file as it is now.
  host::notify::post(kChangeNotification);
  return 0;
}
