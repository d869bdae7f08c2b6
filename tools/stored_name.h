// sxpack's rules for names beyond the stored-name rule: the form in which Windows compares
// names, and the folders of a package.
#pragma once

#include <string>
#include <string_view>

#include "storage/stored_name.h"

namespace sx::tools {

using sx::ComponentProblem;
using sx::Escaped;
using sx::StoredNameProblem;

// The form in which Windows takes Name (UTF-8, components separated by backslashes) for a
// file: without empty and "." components, without the dots and spaces that end a component,
// letters in upper case (the system's simple mapping). Two names of one form are one file.
std::string WindowsNameKey(std::string_view name);

// A folder component with its macros made plain: <ProgramFilesDir> becomes ProgramFilesDir,
// <sh:Programs> sh_Programs.
std::string PlainComponent(std::string_view component);

// Why Folder (a package folder, UTF-8, with macros and backslashes) holds a component that no
// Windows folder can be named (a device name, a control character), or empty. Drive letters
// and ".." are the installer's to resolve and pass.
std::string FolderProblem(std::string_view folder);

}  // namespace sx::tools
