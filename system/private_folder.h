// The run's own folder, which holds its journal and the code that the package unpacks. An
// elevated run must never act on what an ordinary program of the same user can write: its
// folder lies in a folder of the machine's that only administrators and SYSTEM can change,
// never in the user's temporary folder (which the user's programs, and the user's environment,
// control).
#pragma once

#include <string>

namespace sx {

enum class TRunScope {
  Machine,  // a run with administrator rights: its folders under the machine's application data
  User      // any other run: its folders under the user's temporary folder
};

// Machine when the Administrators group is enabled in this program's token (an elevated
// administrator, SYSTEM), else User.
TRunScope CurrentRunScope();

// The folder under which the runs of Scope keep theirs, with its backslash. For Machine it is
// made with a descriptor that lets only administrators and SYSTEM change it; one that others
// can change was not made by a setup: when Make, it is set aside (the log names it) and made
// anew, else the answer is empty. Empty too when Make is false and there is none. Raises
// EInOutError when Make and none can be had.
std::string RunFoldersRoot(TRunScope scope, bool make);

// Whether only those whom a run of Scope trusts can change Path: its owner and every account
// that its access list lets write, delete or re-secure it are SYSTEM, the Administrators, the
// system's own installer or the owner of the Windows folder (a file system that keeps no owners
// gives every file the same one), and for User also the user.
bool OnlyTrustedCanChange(const std::string& path, TRunScope scope);

// Creates a new, empty folder of this run's own under the root of its scope, made with the
// scope's descriptor, and returns it with a trailing backslash. Raises EInOutError when none
// can be made.
std::string MakeRunFolder();
// Deletes the files in Folder and the folder itself; what cannot be deleted now goes at the
// next restart.
void RemoveRunFolder(const std::string& folder);

}  // namespace sx
