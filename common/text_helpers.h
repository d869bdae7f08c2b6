// Text and path helpers shared by the steps, the storage reader and the dialogs.
// Paths use the backslash as separator.
#pragma once

#include <string>
#include <string_view>

namespace sx {

// Folder + Name with exactly the backslash the folder lacks; an empty folder gives Name.
std::string JoinPath(std::string_view folder, std::string_view name);
// Every occurrence left to right, case-sensitively; inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
// Backslash + lower-case n becomes CR LF; nothing else changes.
std::string ExpandLineBreaks(std::string_view text);
// The folder part of a path with its delimiter ("C:\\dir\\" of "C:\\dir\\a.txt"); empty without one.
std::string FolderPart(std::string_view path);
// The text without blanks and control characters at either end (a view of the same bytes).
std::string_view Trim(std::string_view text);
// Removes one trailing backslash.
std::string StripTrailingBackslash(std::string_view path);
// Path with a backslash at its end (an empty path stays empty).
std::string WithTrailingBackslash(std::string_view path);
// The extension of the path's last part with its dot (".exe"), or empty when it has none.
std::string_view ExtensionOf(std::string_view path);
// True when the path's extension is Extension (with its dot), ASCII letters in either case.
bool HasExtension(std::string_view path, std::string_view extension);
// Why Name cannot name a registered product (its key in the list of installed programs and its
// data file's name): empty when it can. It must be one key name and one file name: no \ / : * ?
// " < > | or control character, no blank or dot at its end, not empty.
std::string ProductNameFault(std::string_view name);
// The order of two versions by their dotted parts, each by the number it starts with (1.10 is
// after 1.9, 2.0 is 2, "2.1-beta" is 2.1): below 0, 0 or above 0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace sx
