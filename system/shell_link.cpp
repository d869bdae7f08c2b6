#include "system/shell_link.h"

#include "system/journal.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <utility>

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
                     std::string& linkPath, const TShellLinkInfo& info, const char** why) {
  linkPath.clear();
  const char* reason = nullptr;
  if (!why) why = &reason;
  *why = "the shell cannot make it";
  TComInit com;
  std::string base(folder);
  if (base.empty()) {
    TItemIdList location;
    LPITEMIDLIST raw = nullptr;
    wchar_t path[MAX_PATH + 1] = {};
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, folderId, &raw))) return false;
    location.Attach(raw);
    if (!::SHGetPathFromIDListW(location.Get(), path)) return false;
    base = Utf8Of(path);
  }
  linkPath = ResolvedPath(linkName.empty() ? base : Format("%s\\%s", base.c_str(), linkName.c_str()));
  const size_t cut = linkPath.find_last_of('\\');
  if (cut != std::string::npos && !ForceFoldersRecorded(linkPath.substr(0, cut), created)) {
    *why = "its folder cannot be created";
    return false;
  }
  // A link keeps its target and icon in the classic form: a longer path is given by its short
  // name, and one that has none that fits is refused rather than saved as a link to nothing.
  const std::string target = ClassicPath(info.Path), icon = ClassicPath(info.IconLocation);
  if ((target.empty() && !info.Path.empty()) || (icon.empty() && !info.IconLocation.empty())) {
    *why = "its target or icon is too long for a shortcut and has no short name";
    return false;
  }
  TComPtr<IShellLinkW> link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Put()))))
    return false;
  TComPtr<IPersistFile> file;
  if (FAILED(link->SetIconLocation(TWide(icon), info.IconIndex))) return false;
  // The texts from one table, one at a time: each copy goes before the next is made.
  using TSetText = HRESULT (STDMETHODCALLTYPE IShellLinkW::*)(LPCWSTR);
  const std::pair<TSetText, const std::string*> texts[] = {{&IShellLinkW::SetArguments, &info.Arguments},
                                                           {&IShellLinkW::SetDescription, &info.Description},
                                                           {&IShellLinkW::SetPath, &target},
                                                           {&IShellLinkW::SetWorkingDirectory, &info.WorkingDirectory}};
  for (const auto& [set, text] : texts)
    if (FAILED((link.Get()->*set)(TWide(*text)))) return false;
  if (FAILED(link->SetHotkey(info.HotKey)) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Put()))))
    return false;
  // A target that the shell did not take would make a link to nothing.
  wchar_t stored[MAX_PATH + 1] = {};
  if (!target.empty() && (link->GetPath(stored, MAX_PATH, nullptr, SLGP_RAWPATH) != S_OK || stored[0] == L'\0')) {
    return false;
  }
  if (TJournal* journal = ActiveJournal()) journal->KeepCopy(linkPath);
  *why = "it cannot be saved";
  return SUCCEEDED(file->Save(TWidePath(linkPath), TRUE));
}

}  // namespace sx
