/*
 * Turns the source of a manifest entry into a sorted list of files. ExpandSource splits the source
 * at its first wildcard component, walks the folder named by the part before it, and keeps the
 * regular files whose path below that folder matches the rest and no exclusion. Names are compared
 * byte by byte, one path component at a time, so "*" and "?" do not reach across a "/".
 */
#include "tools/source_files.h"

#include <algorithm>

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

// Empty components are dropped: "/a//b/" gives {"a", "b"}, and an empty path gives none.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A "*" tries the rest of the pattern at each remaining position, the end included: "a*c" against
// "abbc" fails at "bbc" and "bc", then succeeds at "c". A "?" takes one byte, so a non-ASCII
// letter in UTF-8 needs several.
bool MatchComponent(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      for (const char* rest = s;; ++rest) {
        if (MatchComponent(p + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*s || (*p != '?' && *p != *s)) return false;
  }
  return !*s;
}

bool MatchComponents(const std::vector<std::string>& p, size_t pi, const std::vector<std::string>& s, size_t si) {
  if (pi == p.size()) return si == s.size();
  if (p[pi] == "**") {
    for (size_t k = si; k <= s.size(); ++k)
      if (MatchComponents(p, pi + 1, s, k)) return true;
    return false;
  }
  return si < s.size() && MatchComponent(p[pi].c_str(), s[si].c_str()) && MatchComponents(p, pi + 1, s, si + 1);
}

// An exclusion without "/" applies to every file and folder name ("*.pdb", "tmp"); one with
// "/" to the relative path of a file or of a folder above it ("docs/drafts").
bool Excluded(const std::vector<std::string>& excludes, const std::string& relative) {
  const std::vector<std::string> parts = Components(relative);
  for (const std::string& pattern : excludes) {
    if (pattern.find('/') == std::string::npos) {
      for (const std::string& part : parts)
        if (MatchComponent(pattern.c_str(), part.c_str())) return true;
      continue;
    }
    // The final "/" has already done its work: "tmp/" excludes only a "tmp" directly below the
    // root, while "tmp" excludes one at any depth.
    std::string trimmed = pattern;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    const std::vector<std::string> p = Components(trimmed);
    // Every leading part of the path is tried, so "docs/drafts" excludes "docs/drafts/a.txt" when
    // n is 2.
    for (size_t n = 1; n <= parts.size(); ++n)
      if (MatchComponents(p, 0, std::vector<std::string>(parts.begin(), parts.begin() + static_cast<long>(n)), 0))
        return true;
  }
  return false;
}

}  // namespace

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::vector<TFound> ExpandSource(const TTableReader& r, const fs::path& base, const std::string& source,
                                 const std::vector<std::string>& excludes) {
  std::vector<std::string> parts = Components(source);
  std::vector<std::string> fixed, pattern;
  for (const std::string& part : parts) (pattern.empty() && !HasWildcard(part) ? fixed : pattern).push_back(part);
  fs::path root = source.starts_with("/") ? fs::path("/") : base;
  for (const std::string& part : fixed) root /= part;
  std::string shown = source;
  if (pattern.empty()) pattern = {"**", "*"};  // a folder: everything in it
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      r.Fail("source", Quoted(shown) + " cannot be read: " + ec.message());
    r.Fail("source", Quoted(shown) + " matches no file: " + root.string() + " is not a folder");
  }
  std::vector<TFound> out;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) r.Fail("source", Quoted(shown) + ": " + root.string() + " cannot be read: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) r.Fail("source", Quoted(shown) + ": a folder below " + root.string() + " cannot be read: " + ec.message());
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_directory(ec)) {
      // A folder that every file below would be excluded with is not entered at all.
      if (Excluded(excludes, relative)) it.disable_recursion_pending();
      continue;
    }
    // A link to a regular file counts as a file. A link to a folder ended in the branch above, and
    // the walk does not enter it because directory_options::none follows no folder links.
    if (!it->is_regular_file(ec)) continue;
    if (!MatchComponents(pattern, 0, Components(relative), 0) || Excluded(excludes, relative)) continue;
    out.push_back({relative, it->path()});
  }
  if (out.empty()) r.Fail("source", Quoted(shown) + " matches no file");
  // The directory iterator promises no order; sorting gives the same list for the same files on
  // every run.
  std::sort(out.begin(), out.end(), [](const TFound& a, const TFound& b) { return a.Relative < b.Relative; });
  return out;
}

bool MatchesPattern(const std::string& pattern, const std::string& path) {
  return MatchComponents(Components(pattern), 0, Components(path), 0);
}

}  // namespace sx::tools
