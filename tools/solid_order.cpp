/*
 * Builds one sort key per file, sorts indexes rather than the files themselves, and then refills a
 * copy of the manifest in that order; the caller's manifest stays as it was.
 */
#include "tools/solid_order.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <tuple>

namespace sx::tools {

namespace {

// Changes A to Z only, whatever the locale, so bytes of non-ASCII names pass through untouched.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct TSortKey {
  std::string Extension, Base, Name;
  int32_t Folder;
};

TSortKey KeyOf(const TManifestFile& file) {
  const size_t slash = file.Name.find_last_of("\\/");
  std::string base = Lower(slash == std::string::npos ? file.Name : file.Name.substr(slash + 1));
  // Searched in the base name, so a dot in a folder is ignored: "v1.2\Foo.DLL" gives "foo.dll" and
  // "dll". Without a dot the extension is empty and sorts first.
  const size_t dot = base.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : base.substr(dot + 1);
  return {std::move(extension), std::move(base), file.Name, file.Folder};
}

}  // namespace

std::vector<size_t> TypeOrder(const std::vector<TManifestFile>& files) {
  std::vector<TSortKey> keys;
  keys.reserve(files.size());
  for (const TManifestFile& file : files) keys.push_back(KeyOf(file));
  std::vector<size_t> order(files.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Must be stable: files that compare equal keep their order only through this.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (files[a].Compress != files[b].Compress) return files[a].Compress;
    if (!files[a].Compress) return false;  // stored as they are: manifest order
    const TSortKey &x = keys[a], &y = keys[b];
    return std::tie(x.Extension, x.Base, x.Name, x.Folder) < std::tie(y.Extension, y.Base, y.Name, y.Folder);
  });
  return order;
}

TManifest WithTableOrder(const TManifest& manifest) {
  TManifest sorted = manifest;
  if (!manifest.SortByType) return sorted;
  sorted.Files.clear();
  // Indexes refer to the original list, since the copy's was just cleared.
  for (const size_t i : TypeOrder(manifest.Files)) sorted.Files.push_back(manifest.Files[i]);
  return sorted;
}

}  // namespace sx::tools
