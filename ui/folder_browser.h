// The shell's folder browser with the package's caption and instruction text.
#pragma once

#include <windows.h>

#include <string>

namespace sx {

struct TBrowseDlgInit {
  HWND Owner = nullptr;
  std::string Caption;
  std::string Title;
  std::string OKText;
  std::string CancelText;
};

// True when the user chose a folder with a file-system path; Folder then holds it.
bool BrowseForFolder(HWND owner, const std::string& caption, const std::string& title, std::string& folder,
                     const std::string& okText, const std::string& cancelText);

}  // namespace sx
