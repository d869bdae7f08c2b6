#include <windows.h>

#include <shellapi.h>

#include "common/command_line.h"
#include "rtl/wide_text.h"

namespace sx {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

bool SplitUnquotedCommandLine(std::wstring_view line, std::vector<std::wstring_view>& args) {
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    // A quoted name (as the shell starts programs) runs to the next quotation mark.
    at = line.find(L'"', 1);
    if (at == std::wstring_view::npos) return false;
    ++at;
    if (at < line.size() && !IsBlank(line[at])) return false;
  } else {
    // Otherwise to the first blank (it is empty when the line starts with one).
    while (at < line.size() && !IsBlank(line[at])) ++at;
  }
  if (line.find(L'"', at) != std::wstring_view::npos) return false;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) return true;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    args.emplace_back(line.substr(start, at - start));
  }
}

std::vector<std::string> CommandLineArguments() {
  const wchar_t* line = ::GetCommandLineW();
  std::vector<std::string> args;
  // Most lines have no quotation marks; the system's parser lives in shell32, which a silent
  // run would otherwise load for this alone.
  std::vector<std::wstring_view> unquoted;
  if (SplitUnquotedCommandLine(line, unquoted)) {
    for (std::wstring_view arg : unquoted) args.push_back(Utf8Of(arg.data(), arg.size()));
    return args;
  }
  int argc = 0;
  LPWSTR* wide = ::CommandLineToArgvW(line, &argc);
  for (int i = 1; wide && i < argc; ++i) args.push_back(Utf8Of(wide[i]));
  if (wide) ::LocalFree(wide);
  return args;
}

}  // namespace sx
