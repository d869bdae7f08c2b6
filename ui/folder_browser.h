// The shell's folder browser with the package's caption and instruction text.
#pragma once

#include <windows.h>

#include <string>

namespace sx {

struct TBrowseDlgInit {
  HWND Owner = nullptr;
  std::string Caption;
  std::string Folder;  // preselected when it exists
  std::string Title;
  std::string OKText;
  std::string CancelText;
  const wchar_t* WideFolder = nullptr;  // Folder for the system, alive while the browser is
};

// The shell's newer browser (an edit box and a button for a new folder), opened at Folder.
// True when the user chose a folder with a file-system path; Folder then holds it.
bool BrowseForFolder(HWND owner, const std::string& caption, const std::string& title, std::string& folder,
                     const std::string& okText, const std::string& cancelText);

}  // namespace sx
