// What a stored file name may be: the one rule that sxpack builds by, that verify and extract
// check, and that the setup refuses a damaged package by.
#pragma once

#include <string>
#include <string_view>

namespace sx {

// Whether Text is UTF-8 (sxpack's view of names) or single-byte text of a code page (the
// setup's): only in UTF-8 do the bytes C2 80 to C2 9F form a control character.
enum class TNameText { Utf8, CodePage };

// Windows opens a device for such a name whatever extension follows and whatever spaces end
// its base: "con", "CON.txt" and "Con .log" are all the console.
bool IsDeviceName(std::string_view component);

// Why Component (one folder or file name of a path) cannot name a file on Windows: a device
// name such as CON or com1.txt, a control character or a character Windows names cannot hold.
// Empty when it can.
std::string ComponentProblem(std::string_view component, TNameText text = TNameText::Utf8);

// Why Name (a file's stored name, relative, components separated by backslashes) is unsafe to
// install or to extract, worded to follow the name ("climbs out of its folder"). Empty when it
// is safe.
std::string StoredNameProblem(std::string_view name, TNameText text = TNameText::Utf8);

// Name (components separated by backslashes) in the form in which Windows takes it for a file:
// without empty and "." components, without the dots and spaces that end a component. Two names
// of one form, their letters' case aside, are one file.
std::string WindowsNameForm(std::string_view name);

// Text for a terminal or a log: control characters become \xNN (UTF-8 C1 controls \uNNNN),
// the rest stays.
std::string Escaped(std::string_view text, TNameText encoding = TNameText::Utf8);

}  // namespace sx
