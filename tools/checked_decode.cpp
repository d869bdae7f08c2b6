#include "tools/checked_decode.h"

#include "tools/codepage.h"
#include "tools/manifest.h"

namespace sx::tools {

int64_t RecordedSize(const TFileInfo& entry) { return static_cast<uint32_t>(entry.OriginalSize); }

void DecodeEntry(const TPackageFile& package, int index, const std::string& password, const std::string& shown,
                 TStream& target) {
  try {
    // The decoder holds the entry to its recorded size, and the package to its check.
    package.Decode(index, password, target);
  } catch (const EDamagedEntry& e) {
    // The package names the entry as stored, which a terminal may take for commands.
    throw EBadInput(package.File().string() + ": " + shown + " is damaged: " + e.Reason());
  }
}

}  // namespace sx::tools
