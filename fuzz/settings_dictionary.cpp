// The settings dictionary the host hands over (or stored and edited by hand), and the
// dictionary given back: reading never fails, the main server's four keys always come back, the
// backup's three come back exactly when a backup address is set, and the restore option's key
// exactly when the option is on.
#include <cstddef>
#include <cstdint>

#include <boost/json/serialize.hpp>

#include "fuzz/support/FuzzSupport.h"
#include "plugin/PluginSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = fuzz::anyJSON(fuzz::text(data, size));
  if (!value) return 0;
  const auto settings = PluginSettings::fromDictionary(*value);
  const auto dictionary = settings.dictionary();
  const bool backupKept = settings.hasBackup();
  const std::size_t expected =
      4u + (backupKept ? 3u : 0u) + (settings.restoreAfterRestart ? 1u : 0u);
  if (dictionary.size() != expected ||
      dictionary.contains("cgRestoreAfterRestart") != settings.restoreAfterRestart ||
      settings.portNumber <= 0 || settings.backupPortNumber <= 0) {
    __builtin_trap();
  }
  // What comes back reads back the same. Compared as text: a number the parser read as NaN
  // ("0e310") is never equal to itself.
  const auto again = PluginSettings::fromDictionary(dictionary).dictionary();
  if (boost::json::serialize(again) != boost::json::serialize(dictionary)) __builtin_trap();
  return 0;
}
