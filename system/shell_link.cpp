/*
 * Builds a shortcut through COM and saves it as a file. CreateShellLink settles the base folder,
 * resolves the full path, makes the folders it needs, fills in the link and saves it last. A step
 * that fails returns false and leaves the folders made so far in place.
 */
#include "system/shell_link.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "rtl/win_handles.h"
#include "system/file_helpers.h"

namespace sx {

namespace {

// The path as the file system will name it (".." and "." resolved, "/" as "\\"), so that the
// uninstaller is given the file that was made.
std::string ResolvedPath(const std::string& path) {
  char buffer[MAX_PATH] = {};
  const DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
  // A result of MAX_PATH or more is the size a larger buffer would need, not a length, so the
  // buffer holds no usable path then.
  return n == 0 || n >= MAX_PATH ? path : std::string(buffer, n);
}

}  // namespace

std::string LinkFileName(const std::string& name) {
  if (name.empty()) return name;
  const bool hasLnk = name.size() >= 4 && SameText(std::string_view(name).substr(name.size() - 4), ".lnk");
  return hasLnk ? name : name + ".lnk";
}

bool CreateShellLink(const std::string& linkName, std::string_view folder, int32_t folderId, TStringList* created,
                     std::string& linkPath, const TShellLinkInfo& info) {
  linkPath.clear();
  // Declared before the interface pointers, so that they are released before COM is shut down.
  TComInit com;
  std::string base(folder);
  if (base.empty()) {
    TItemIdList location;
    LPITEMIDLIST raw = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, folderId, &raw))) return false;
    location.Attach(raw);
    char path[MAX_PATH + 1] = {};
    if (!::SHGetPathFromIDListA(location.Get(), path)) return false;
    base = path;
  }
  const std::string fullPath = ResolvedPath(linkName.empty() ? base : base + "\\" + linkName);
  const size_t cut = fullPath.find_last_of('\\');
  if (cut != std::string::npos) ForceFoldersRecorded(fullPath.substr(0, cut), created);

  TComPtr<IShellLinkA> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(link.Put()))))
    return false;
  TComPtr<IPersistFile> file;
  if (FAILED(link->SetArguments(info.Arguments.c_str())) || FAILED(link->SetDescription(info.Description.c_str())) ||
      FAILED(link->SetIconLocation(info.IconLocation.c_str(), info.IconIndex)) ||
      FAILED(link->SetPath(info.Path.c_str())) || FAILED(link->SetWorkingDirectory(info.WorkingDirectory.c_str())) ||
      FAILED(link->SetHotkey(info.HotKey)) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()))))
    return false;
  // Set before the save, so linkPath can be filled while the result is false; only the result
  // tells that the file was written.
  linkPath = fullPath;
  wchar_t wide[MAX_PATH] = {};
  // The buffer has to hold the terminator too, so the longest path that passes has 259 characters.
  if (fullPath.size() >= MAX_PATH || ::MultiByteToWideChar(CP_ACP, 0, fullPath.c_str(), -1, wide, MAX_PATH) == 0)
    return false;
  return SUCCEEDED(file->Save(wide, TRUE));
}

}  // namespace sx
