// The live page: the phone drawn as on the storyboard, the panels that send steps, and the script
// that keeps both in step with the server's state.
#pragma once

#include <string>

namespace sim::cli {

// The whole page; its one script carries `nonce`, which the server's Content-Security-Policy names.
std::string livePage(const std::string& nonce);

}  // namespace sim::cli
