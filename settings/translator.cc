/*
 * Reads the dictionary at kTranslatorPath and writes the same dictionary back to that path, doing
 * nothing when the read yields no dictionary.
 */
#include "settings/translator.h"

#include "host/plist.h"
#include "settings/settings_file.h"

namespace orvessa::settings {

void translatorRefresh() {
  if (std::optional<host::plist::Dictionary> translator = host::plist::readDictionary(kTranslatorPath))
    host::plist::writeDictionary(*translator, kTranslatorPath);
}

}  // namespace orvessa::settings
