// What a stored file name may be: the one rule that build refuses by, verify flags by and
// extract keeps out of the output folder by.
#pragma once

#include <string>
#include <string_view>

namespace sx::tools {

// Why Component (one folder or file name of a path, UTF-8) cannot name a file on Windows: a
// device name such as CON or com1.txt, a control character or a character Windows names
// cannot hold. Empty when it can.
std::string ComponentProblem(std::string_view component);

// Why Name (a file's stored name, UTF-8, relative, components separated by backslashes) is
// unsafe to install or to extract, worded to follow the name ("climbs out of its folder").
// Empty when it is safe.
std::string StoredNameProblem(std::string_view name);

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

// Text for a terminal: control characters become \xNN (C1 controls \uNNNN), the rest stays.
std::string Escaped(std::string_view text);

}  // namespace sx::tools
