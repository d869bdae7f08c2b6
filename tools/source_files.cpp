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

// Inside reports whether the canonical path Path lies in the canonical folder Tree or is it.
bool Inside(const fs::path& path, const fs::path& tree) {
  const fs::path relative = path.lexically_relative(tree);
  return !relative.empty() && *relative.begin() != "..";
}

// The walk below a folder source or a pattern's fixed part. A symbolic link met on the way is
// followed only when what it names lies inside that folder: the author chose the folder, not
// what a link in it happens to point at (a system file, a home folder), so a link out of it,
// a link to nothing and a folder link back into its own way are refused by name.
class TSourceWalk {
 public:
  TSourceWalk(const TTableReader& r, const std::string& shown, const fs::path& root,
              const std::vector<std::string>& pattern, const std::vector<std::string>& excludes)
      : r_(r), shown_(shown), root_(root), pattern_(pattern), excludes_(excludes) {}

  std::vector<TFound> Run() {
    std::error_code ec;
    tree_ = fs::canonical(root_, ec);
    if (ec) r_.Fail("source", Quoted(shown_) + ": " + root_.string() + " cannot be read: " + ec.message());
    std::vector<fs::path> way{tree_};
    Folder(root_, "", way);
    return std::move(found_);
  }

 private:
  // Folder Dir (canonical path Way.back()), whose entries have the relative paths Prefix + name.
  void Folder(const fs::path& dir, const std::string& prefix, std::vector<fs::path>& way) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string relative = prefix + it->path().filename().string();
      // An excluded name is not looked at at all, whatever it is.
      if (Excluded(excludes_, relative)) continue;
      std::error_code unreadable;  // an entry whose kind cannot be read is no file of the source
      fs::path real = way.back() / it->path().filename();
      if (it->is_symlink(unreadable)) real = LinkTarget(it->path());
      const fs::file_status status = fs::status(real, unreadable);
      if (fs::is_directory(status)) {
        if (std::find(way.begin(), way.end(), real) != way.end())
          Refuse(it->path(), "a folder that holds the link, so its files would never end");
        way.push_back(real);
        Folder(it->path(), relative + "/", way);
        way.pop_back();
      } else if (fs::is_regular_file(status) && MatchComponents(pattern_, 0, Components(relative), 0)) {
        found_.push_back({relative, it->path()});
      }
    }
    if (ec)
      r_.Fail("source", Quoted(shown_) + ": a folder below " + root_.string() + " cannot be read: " + ec.message());
  }

  // The canonical path of what Link names, which must be inside the tree.
  fs::path LinkTarget(const fs::path& link) {
    std::error_code ec;
    const fs::path real = fs::canonical(link, ec);
    if (ec) Refuse(link, "which cannot be followed: " + ec.message());
    if (!Inside(real, tree_))
      Refuse(link,
             "outside " + tree_.string() + (real != fs::read_symlink(link, ec) ? " (" + real.string() + ")" : ""));
    return real;
  }

  [[noreturn]] void Refuse(const fs::path& link, const std::string& why) const {
    std::error_code ec;
    r_.Fail("source", Quoted(shown_) + ": " + link.string() + " is a symbolic link to " +
                          fs::read_symlink(link, ec).string() + ", " + why +
                          "; a link in a source folder is packed as the file or folder it names, which must lie "
                          "inside that folder: exclude the link, or put a copy of what it names in its place");
  }

  const TTableReader& r_;
  const std::string& shown_;
  const fs::path root_;
  const std::vector<std::string>& pattern_;
  const std::vector<std::string>& excludes_;
  fs::path tree_;
  std::vector<TFound> found_;
};

}  // namespace

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::vector<TFound> ExpandSource(const TTableReader& r, const fs::path& base, const std::string& source,
                                 const std::vector<std::string>& excludes) {
  std::vector<std::string> parts = Components(source);
  std::vector<std::string> fixed, pattern;
  for (const std::string& part : parts) (pattern.empty() && !HasWildcard(part) ? fixed : pattern).push_back(part);
  fs::path root = source.starts_with("/") ? fs::path("/") : base;
  for (const std::string& part : fixed) root /= part;
  const std::string shown = source;
  if (pattern.empty()) pattern = {"**", "*"};  // a folder: everything in it
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      r.Fail("source", Quoted(shown) + " cannot be read: " + ec.message());
    r.Fail("source", Quoted(shown) + " matches no file: " + root.string() + " is not a folder");
  }
  std::vector<TFound> out = TSourceWalk(r, shown, root, pattern, excludes).Run();
  if (out.empty()) r.Fail("source", Quoted(shown) + " matches no file");
  std::sort(out.begin(), out.end(), [](const TFound& a, const TFound& b) { return a.Relative < b.Relative; });
  return out;
}

bool MatchesPattern(const std::string& pattern, const std::string& path) {
  return MatchComponents(Components(pattern), 0, Components(path), 0);
}

}  // namespace sx::tools
