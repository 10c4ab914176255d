// orvessa-sim: runs the simulated phone with the tweak in it.
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "sim/cli/demo.h"

namespace {

int usage(std::ostream& out, int status) {
  out << "usage: orvessa-sim demo [--device DIR] [--no-colour]\n"
         "\n"
         "  demo    a guided tour: a simulated phone starts with the tweak loaded, the settings pane\n"
         "          (orvessa-prefs, a process of its own) changes settings, and the phone follows.\n"
         "          Without --device the phone lives in a new temporary folder.\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage(std::cerr, 2);
  if (args[0] == "-h" || args[0] == "--help") return usage(std::cout, 0);
  if (args[0] != "demo") {
    std::cerr << "orvessa-sim: unknown command '" << args[0] << "'\n";
    return usage(std::cerr, 2);
  }
  std::filesystem::path root;
  sim::cli::Style style{.colour = isatty(STDOUT_FILENO) != 0 && !getenv("NO_COLOR")};
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--device" && i + 1 < args.size()) {
      root = args[++i];
    } else if (args[i] == "--no-colour" || args[i] == "--no-color") {
      style.colour = false;
    } else {
      std::cerr << "orvessa-sim: unknown option '" << args[i] << "'\n";
      return usage(std::cerr, 2);
    }
  }
  if (root.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvessa-phone-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::cerr << "orvessa-sim: cannot make a temporary folder\n";
      return 1;
    }
    root = pattern;
  }
  try {
    return sim::cli::runDemo(root, style, std::cout);
  } catch (const std::exception& error) {
    std::cerr << "orvessa-sim: " << error.what() << "\n";
    return 1;
  }
}
