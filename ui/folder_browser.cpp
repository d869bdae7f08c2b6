#include "ui/folder_browser.h"

#include <shlobj.h>

#include "common/window_helpers.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"

namespace sx {

namespace {

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) {
    const auto* init = reinterpret_cast<const TBrowseDlgInit*>(data);
    if (!init->Caption.empty()) ::SetWindowTextW(window, TWide(init->Caption));
    if (!init->Folder.empty()) {
      const auto folder = reinterpret_cast<LPARAM>(init->WideFolder);
      ::SendMessageW(window, BFFM_SETSELECTIONW, TRUE, folder);
      // Once more when the dialog is idle: a tree that fills itself only then (under Wine)
      // loses the first selection. The text lives until the browser returns.
      ::PostMessageW(window, BFFM_SETSELECTIONW, TRUE, folder);
    }
    CentreWindow(init->Owner, window);
  }
  return 0;
}

}  // namespace

bool BrowseForFolder(HWND owner, const std::string& caption, const std::string& title, std::string& folder,
                     const std::string& okText, const std::string& cancelText) {
  bool chosen = false;
  // The newer dialog is made of COM objects.
  TOleSession ole;
  TItemIdList items;
  {
    // A folder's own name, without the backslash that marks a chosen folder.
    std::string start = folder;
    if (start.size() > 3 && start.back() == '\\') start.pop_back();
    const TWide wideStart(start), wideTitle(title);
    TBrowseDlgInit init{owner, caption, start, title, okText, cancelText, wideStart};
    wchar_t displayName[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = wideTitle;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(&init);
    items.Attach(::SHBrowseForFolderW(&info));
  }
  wchar_t path[MAX_PATH + 1] = {};
  if (items.Valid() && ::SHGetPathFromIDListW(items.Get(), path)) {
    folder = Utf8Of(path);
    chosen = true;
  }
  return chosen;
}

}  // namespace sx
