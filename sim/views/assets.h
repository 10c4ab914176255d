// The pages' style sheets, markup and script, kept as files of their own under sim/views/assets/
// and compiled into the programs (cmake/embed_assets.cmake), so a page never depends on where the
// program runs from.
#pragma once

#include <string_view>

namespace sim::cli::assets {

extern const std::string_view kPhoneCss;       // the phone, on the storyboard and the live page
extern const std::string_view kStoryboardCss;  // the storyboard's page around the phones
extern const std::string_view kLiveCss;        // the live page's panels
extern const std::string_view kLiveHtml;       // the live page's body
extern const std::string_view kLiveJs;         // the live page's script

}  // namespace sim::cli::assets
