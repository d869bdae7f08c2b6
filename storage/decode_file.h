// The chain that turns a file's stored bytes into the file: decipher (when the package has a
// password), then inflate (when the entry is compressed).
#pragma once

#include <string>

#include "rtl/stream.h"
#include "storage/sx_header.h"

namespace sx {

// Source stands at the file's first stored byte and holds exactly its stored bytes. Errors
// are raised; the result is true.
bool DecodeFile(TStream& source, TStream& target, const std::string& password, const TFileInfo& file);

}  // namespace sx
