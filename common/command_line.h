// The program's command line, split as the system splits it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sx {

// The arguments after the program's own name, in UTF-8 (exactly as given, whatever the code page).
std::vector<std::string> CommandLineArguments();

// The arguments of LINE after its first (the program's name, quoted or not) when they hold no
// quotation mark: then blanks and tabs alone divide them, and backslashes are plain characters.
// False for other lines, which only the system's full rules split. The arguments are parts of Line.
bool SplitUnquotedCommandLine(std::wstring_view line, std::vector<std::wstring_view>& args);

}  // namespace sx
