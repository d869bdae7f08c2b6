// The one way extract and verify decode an entry: to exactly the size its table entry records.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/stream.h"
#include "tools/package_file.h"

namespace sx::tools {

// The size an entry decodes to: the table's 32-bit field, unsigned.
int64_t RecordedSize(const TFileInfo& entry);

// Decodes entry Index of Package into Target. More or fewer bytes than the entry records are
// damage: EBadInput names the package and the entry as Shown (the name for a terminal).
void DecodeEntry(const TPackageFile& package, int index, const std::string& password, const std::string& shown,
                 TStream& target);

}  // namespace sx::tools
