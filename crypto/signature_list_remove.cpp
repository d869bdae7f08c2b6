// Removing by a set of keys is the uninstaller's alone: in a file of its own, so that the setup
// programs, which link the rest of the list, link no hashing.
#include <string>
#include <unordered_set>

#include "crypto/signature_list.h"
#include "rtl/string_list.h"

namespace sx {

bool TSignatureList::Remove(const std::unordered_set<std::string>& lowerKeys) {
  size_t kept = 0;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (lowerKeys.contains(LowerCase(keys_[i]))) continue;
    if (kept != i) {
      keys_[kept] = std::move(keys_[i]);
      entries_[kept] = std::move(entries_[i]);
    }
    ++kept;
  }
  const bool removed = kept != keys_.size();
  keys_.resize(kept);
  entries_.resize(kept);
  return removed;
}

}  // namespace sx
