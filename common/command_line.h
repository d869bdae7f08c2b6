// The program's command line, split as the system splits it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sx {

// The arguments after the program's own name, in the ANSI code page.
std::vector<std::string> CommandLineArguments();

// The arguments of LINE after its first (the program's name) when the line holds no quotation
// mark: then blanks and tabs alone divide it, and backslashes are plain characters. False for a
// line with quotation marks, which only the system's full rules split.
bool SplitUnquotedCommandLine(std::wstring_view line, std::vector<std::wstring>& args);

}  // namespace sx
