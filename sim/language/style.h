// How the terminal shows text: bold, dim, green and red, or plain when colour is off.
#pragma once

#include <string>

namespace sim::cli {

struct Style {
  bool colour = false;
  std::string bold(const std::string& text) const { return colour ? "\033[1m" + text + "\033[0m" : text; }
  std::string dim(const std::string& text) const { return colour ? "\033[2m" + text + "\033[0m" : text; }
  std::string green(const std::string& text) const { return colour ? "\033[32m" + text + "\033[0m" : text; }
  std::string red(const std::string& text) const { return colour ? "\033[31m" + text + "\033[0m" : text; }
};

}  // namespace sim::cli
