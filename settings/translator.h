#pragma once

namespace orvessa::settings {

// Reads the translator file and writes it back unchanged; a missing or unreadable file is left
// alone. Nothing in the system looks inside it.
void translatorRefresh();

}  // namespace orvessa::settings
