// The program's command line: split into its words, by the system's rules except where they
// would swallow a value that ends in a backslash.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sx {

// One argument: its text, and where it stands in the line (quotes included).
struct TCommandLineWord {
  std::string Text;
  size_t Start = 0;
  size_t End = 0;
};

// The arguments of LINE after its first (the program's name, quoted or not). Blanks and tabs
// divide them outside quotes; a quote opens or closes a quoted part; backslashes are plain
// characters except before a quote, where 2n of them are n and 2n+1 are n and a literal
// quote. One exception: inside quotes, a quote that ends the word always closes it, and a
// single backslash before it stays ("C:\Apps\" is the folder C:\Apps\, and the switch after it
// is still a switch). No value of ours can hold a quote, so nothing is lost by it.
std::vector<TCommandLineWord> SplitCommandLine(std::string_view line);

// The arguments of this program's command line (GetCommandLineW), in UTF-8.
std::vector<std::string> CommandLineArguments();
// This program's whole command line, in UTF-8.
std::string CommandLineText();

// A command line that cannot be followed: written to standard error and to the log, never in a
// window (the switch that went wrong may be the one that asked for none, and a window would
// wait for nobody). Raises EAbort, as every logged error does.
[[noreturn]] void ReportCommandLineError(std::string_view text);

}  // namespace sx
