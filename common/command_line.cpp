#include "common/command_line.h"

namespace sx {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<TCommandLineWord> SplitCommandLine(std::string_view line) {
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    // The program's name: quoted, it runs to the next quote, backslashes and all.
    at = line.find('"', 1);
    at = at == std::string_view::npos ? line.size() : at + 1;
  } else {
    while (at < line.size() && !IsBlank(line[at])) ++at;
  }
  std::vector<TCommandLineWord> words;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) return words;
    TCommandLineWord word;
    word.Start = at;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
      const char c = line[at];
      if (c == '\\') {
        size_t run = 0;
        while (at < line.size() && line[at] == '\\') ++run, ++at;
        if (at == line.size() || line[at] != '"') {
          word.Text.append(run, '\\');
          continue;
        }
        const bool endsWord = at + 1 == line.size() || IsBlank(line[at + 1]);
        if (quoted && endsWord) {
          // "C:\Apps\" means the folder: the quote closes, its backslash stays.
          word.Text.append((run + 1) / 2, '\\');
          quoted = false;
          ++at;
          continue;
        }
        word.Text.append(run / 2, '\\');
        if (run % 2 == 1) {
          word.Text += '"';
          ++at;
        }
        continue;  // an even run leaves the quote to the case below
      }
      if (c == '"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
          word.Text += '"';  // "" inside quotes is one quote
          at += 2;
          continue;
        }
        quoted = !quoted;
        ++at;
        continue;
      }
      word.Text += c;
      ++at;
    }
    word.End = at;
    words.push_back(std::move(word));
  }
}

}  // namespace sx
