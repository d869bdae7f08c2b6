#include "system/shell_link.h"

#include "system/journal.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "rtl/format.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/file_helpers.h"

namespace sx {

namespace {

// The path as the file system will name it (".." and "." resolved, "/" as "\\"), so that the
// uninstaller is given the file that was made.
std::string ResolvedPath(const std::string& path) {
  const std::string full = FullPathName(path);
  return full.empty() ? path : full;
}

}  // namespace

std::string LinkFileName(const std::string& name) {
  if (name.empty()) return name;
  const bool hasLnk = name.size() >= 4 && SameText(std::string_view(name).substr(name.size() - 4), ".lnk");
  return hasLnk ? name : Format("%s.lnk", name.c_str());
}

bool CreateShellLink(const std::string& linkName, std::string_view folder, int32_t folderId, TStringList* created,
                     std::string& linkPath, const TShellLinkInfo& info) {
  linkPath.clear();
  TComInit com;
  std::string base(folder);
  if (base.empty()) {
    TItemIdList location;
    LPITEMIDLIST raw = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, folderId, &raw))) return false;
    location.Attach(raw);
    wchar_t path[MAX_PATH + 1] = {};
    if (!::SHGetPathFromIDListW(location.Get(), path)) return false;
    base = Utf8Of(path);
  }
  const std::string fullPath = ResolvedPath(linkName.empty() ? base : Format("%s\\%s", base.c_str(), linkName.c_str()));
  const size_t cut = fullPath.find_last_of('\\');
  if (cut != std::string::npos) ForceFoldersRecorded(fullPath.substr(0, cut), created);

  TComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Put()))))
    return false;
  TComPtr<IPersistFile> file;
  // One text at a time: each copy goes before the next is made.
  if (FAILED(link->SetArguments(TWide(info.Arguments)))) return false;
  if (FAILED(link->SetDescription(TWide(info.Description)))) return false;
  if (FAILED(link->SetIconLocation(TWide(info.IconLocation), info.IconIndex))) return false;
  if (FAILED(link->SetPath(TWide(info.Path)))) return false;
  if (FAILED(link->SetWorkingDirectory(TWide(info.WorkingDirectory)))) return false;
  if (FAILED(link->SetHotkey(info.HotKey)) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()))))
    return false;
  linkPath = fullPath;
  if (TJournal* journal = ActiveJournal()) journal->KeepCopy(fullPath);
  return SUCCEEDED(file->Save(TWidePath(fullPath), TRUE));
}

}  // namespace sx
