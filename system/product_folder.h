// Whether a folder can be a product's own: the rule that /DIR= and the folder browser share.
// A product that took the Windows folder, a programs folder, a desktop or a profile's root
// would mix its files with everything else there, and its uninstall would aim at them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sx {

// A folder that no product may take as its own, and how far that reaches.
struct TReservedFolder {
  enum class TReach : unsigned char {
    Itself,    // the folder itself; a folder below it is fine (C:\Program Files\Acme)
    Children,  // itself and each folder right inside it (the profiles folder and each profile)
    Tree,      // itself and everything below it (the Windows folder)
  };
  std::string Path;       // in the form of NormalFolderPath
  const char* What = "";  // as the reason names it: "the Windows folder"
  const char* Why = "";   // what makes it no product's own: "a folder of the system"
  TReach Reach = TReach::Itself;
};

// Why Folder cannot be a product's own, or empty. Folder and the reserved paths are compared
// without regard to case and to a trailing backslash; both must be full paths in the same form
// (that of NormalFolderPath). A drive's or a share's root is never a product's own.
std::string ReservedFolderReason(std::string_view folder, const std::vector<TReservedFolder>& reserved);

#ifdef _WIN32
// Path as the file system names it: full (".", ".." and "/" resolved), without the \\?\ form
// and without a trailing backslash, its existing part with long names for 8.3 ones and links
// followed. Empty when the system cannot make it whole.
std::string NormalFolderPath(std::string_view path);

// This machine's reserved folders: the Windows folder and the temporary folders with all
// below them; the programs folders, the desktops and the shell's other folders themselves; the
// profiles folder and each profile's root.
std::vector<TReservedFolder> MachineReservedFolders();

// Why Folder (a full path) cannot be a product's own, or empty; the reason names the folder
// that it meets.
std::string ProductFolderProblem(std::string_view folder);
#endif

}  // namespace sx
