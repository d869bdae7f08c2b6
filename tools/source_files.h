// The files that a [[files]] source names: one file, a folder with everything below it, or a
// pattern ("*" and "?" in a component, "**" for any number of components).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/manifest_table.h"

namespace sx::tools {

bool HasWildcard(const std::string& s);

struct TFound {
  std::string Relative;  // "/" separated, below the folder or the pattern's fixed part
  std::filesystem::path Path;
};

// The files of a folder source or a pattern, sorted by their relative paths; none, a folder
// that cannot be read, or a symbolic link below the folder that leads out of it, to nothing or
// back into its own way fails the key "source" of R.
std::vector<TFound> ExpandSource(const TTableReader& r, const std::filesystem::path& base, const std::string& source,
                                 const std::vector<std::string>& excludes);

}  // namespace sx::tools
