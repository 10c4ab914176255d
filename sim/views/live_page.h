// The live page: the phone drawn as on the storyboard, the panels that send steps, and the script
// that keeps both in step with the server's state.
#pragma once

#include <string>

namespace sim::cli {

// The whole page; its one script carries `nonce`, which the server's Content-Security-Policy names.
std::string livePage(const std::string& nonce);

// What a reload of the page gets, its address now without the secret: a page that opens the
// address again with the secret its tab kept, once (a secret the server no longer takes is
// forgotten, not tried again), or else says how to get back in. Its script carries `nonce`.
std::string reopenPage(const std::string& nonce);

}  // namespace sim::cli
