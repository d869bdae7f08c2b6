#include "system/product_folder.h"

#include "rtl/format.h"
#include "rtl/string_list.h"

namespace sx {

namespace {

std::string_view WithoutTrailingSlash(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the part after the root starts ("C:\" and "\\server\share\" are roots), or npos for
// a path that is nothing but its root.
size_t AfterRoot(std::string_view path) {
  size_t root = 0;
  if (path.size() >= 2 && path[1] == ':') {
    root = 2;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // Past the server's name and the share's.
    int separators = 0;
    for (root = 2; root < path.size(); ++root)
      if (IsSeparator(path[root]) && ++separators == 2) break;
  }
  while (root < path.size() && IsSeparator(path[root])) ++root;
  return root < path.size() ? root : std::string_view::npos;
}

// Whether Inner lies below Outer (not equal to it).
bool Below(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && IsSeparator(inner[outer.size()]) &&
         SameText(inner.substr(0, outer.size()), outer);
}

}  // namespace

std::string ReservedFolderReason(std::string_view folder, const std::vector<TReservedFolder>& reserved) {
  folder = WithoutTrailingSlash(folder);
  if (AfterRoot(folder) == std::string_view::npos)
    return "is the root of a drive or a share, which belongs to everything on it";
  for (const TReservedFolder& r : reserved) {
    const std::string_view path = WithoutTrailingSlash(r.Path);
    if (path.empty()) continue;
    const char* how = nullptr;
    if (SameText(folder, path))
      how = "is ";
    else if (!Below(folder, path))
      continue;
    else if (r.Reach == TReservedFolder::TReach::Tree)
      how = "is inside ";
    else if (r.Reach == TReservedFolder::TReach::Children &&
             folder.substr(path.size() + 1).find_first_of("\\/") == std::string_view::npos)
      how = "is the root of a profile in ";
    if (how) return Format("%s%s (%.*s), %s", how, r.What, static_cast<int>(path.size()), path.data(), r.Why);
  }
  return "";
}

}  // namespace sx
