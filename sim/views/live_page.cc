/*
 * Builds the two HTML pages the server sends. livePage puts the phone's styles, the live panels'
 * styles, the live body markup and the script into one page. reopenPage answers a reload with a
 * short page whose script tries the kept token once. Each page's script element carries the nonce
 * the caller passes.
 */
#include "sim/views/live_page.h"

#include "sim/views/assets.h"
#include "sim/views/phone_view.h"
#include "sim/views/settings_panel.h"

namespace sim::cli {

std::string livePage(const std::string& nonce) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Orvessa: the phone, live</title>\n<style>";
  page += phoneStyles();
  page += assets::kLiveCss;
  page += "</style></head><body>\n";
  page += assets::kLiveHtml;
  // PANEL is defined at the top of the same script element, before kLiveJs, so it already exists
  // when that script runs; settingsPanelJson supplies its value.
  page += "<script nonce=\"" + nonce + "\">\nconst PANEL = " + settingsPanelJson() + ";\n";
  page += assets::kLiveJs;
  page += "</script>\n</body></html>\n";
  return page;
}

std::string reopenPage(const std::string& nonce) {
  // The token is read from sessionStorage and removed before the redirect. A second reload
  // therefore finds nothing and stays on this page instead of redirecting again.
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Orvessa: the phone, live</title>"
         "</head><body>\n<p>Open the address <code>orvessa-sim serve</code> printed (it carries ?token=...).</p>\n"
         "<script nonce=\"" + nonce + "\">\n"
         "const kept = sessionStorage.getItem('orvessa-token');\n"
         "sessionStorage.removeItem('orvessa-token');\n"
         "if (kept) location.replace('/?token=' + encodeURIComponent(kept));\n"
         "</script>\n</body></html>\n";
}

}  // namespace sim::cli
