// The order of a solid package's file table: files alike side by side, so that one LZMA stream
// finds the likeness of, say, a library built for two architectures in two folders.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/manifest.h"

namespace sx::tools {

// The manifest's file indexes in the order that the table takes with solid_order = "type": the
// compressed files by extension, then base name (both without regard to ASCII case), then the
// whole stored name and folder, equal ones in manifest order; then the files stored as they are,
// in manifest order, so that none of them cuts a block in two. Nothing but the names and flags
// decides it, so every machine gives the same order.
std::vector<size_t> TypeOrder(const std::vector<TManifestFile>& files);

// The manifest with its files in TypeOrder (unchanged unless it asks for that order).
TManifest WithTableOrder(const TManifest& manifest);

}  // namespace sx::tools
