/*
 * Reports likely mistakes in a package's manifest and setup INF as lines of warning text, without
 * changing either. CheckPackage drives it: the manifest is checked first, then the INF is found
 * among the package's files, read and split into sections whose lines are checked by kind. Both
 * checkers judge macros with the same routine and the same answer to whether the package has a
 * chosen folder. The INF pass also hands back which declared tasks its sections name, so the test
 * for unused tasks has to come after it.
 */
#include "tools/package_checks.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "common/text_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/string_list.h"
#include "rtl/text_file.h"
#include "system/inf_registry_line.h"
#include "system/setup_inf_names.h"
#include "tools/manifest_table.h"

namespace sx::tools {

namespace {

// Edits that turn one name into the other, without regard to case.
size_t Distance(std::string_view a, std::string_view b) {
  // Levenshtein distance kept in one row: after round i, row[j] is the number of edits between the
  // first i characters of x and the first j of y. Two swapped letters count as two edits, so "dri"
  // is 2 away from "dir".
  const std::string x = LowerCase(a), y = LowerCase(b);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    // The value up and to the left, which the write to row[j - 1] has already replaced; it has to
    // be carried along by hand, and "above" saves the next one before row[j] is overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// " (did you mean X?)" for the known name nearest to Name, when one is near.
template <typename TNames>
std::string Suggestion(std::string_view name, const TNames& known) {
  std::string best;
  // With a strict "<" below, 4 means that at most three edits still count as near. Among equally
  // near names the first in Known wins.
  size_t bestDistance = 4;
  for (const auto& each : known)
    if (const size_t d = Distance(name, each); d < bestDistance) {
      bestDistance = d;
      best = each;
    }
  return best.empty() ? std::string() : " (did you mean " + best + "?)";
}

enum class TTextKind {
  Path,  // a file or folder: any "<...>" in it is meant as a macro
  Data,  // a value or arguments: only what looks like a macro is taken for one
};

// Where a macro may stand in a text, and what the package has for <TargetDir>.
struct TMacroRules {
  bool ChosenFolder = false;
  bool TargetDirKnown = true;  // false where the text is read before the folder is chosen
  bool ProductName = false;    // "<ProductName>" is replaced here
};

// The macros as readable text for a finding: the fixed names separated by commas, then the shell
// folder form with NAME in place of the folder.
std::string MacroList() {
  std::string list;
  for (const char* each : kPathMacroNames) list += std::string(list.empty() ? "" : ", ") + each;
  return list + " and " + kShellFolderMacro + "NAME>";
}

// What is wrong with the macros of Text, one finding each.
std::vector<std::string> MacroProblems(std::string_view text, TTextKind kind, const TMacroRules& rules) {
  // Order matters in this loop: a form that is accepted, or has its own message, is dealt with and
  // left by "continue", so only unknown tokens reach the general test at the end.
  std::vector<std::string> found;
  for (size_t at = 0; (at = text.find('<', at)) != std::string_view::npos;) {
    if (at + 1 < text.size() && text[at + 1] == '<') {  // a link's <<arguments>>
      at += 2;
      continue;
    }
    const size_t close = text.find('>', at);
    // No ">" follows, so no later "<" can be closed either and the scan may stop. An unclosed "<"
    // gives no finding.
    if (close == std::string_view::npos) break;
    const std::string token(text.substr(at, close + 1 - at));
    // Moved on before the token is judged, so that each "continue" below goes on behind it instead
    // of finding the same "<" again.
    at = close + 1;
    const std::string name = token.substr(1, token.size() - 2);
    if (token.starts_with(kShellFolderMacro)) {
      // The prefix and one more character is the prefix closed at once by ">", with no name
      // between them. Other names are accepted here without being looked up.
      if (token.size() == std::string_view(kShellFolderMacro).size() + 1)
        found.push_back(token + " names no shell folder");
      continue;
    }
    if (std::any_of(std::begin(kPathMacroNames), std::end(kPathMacroNames),
                    [&](const char* known) { return token == known; })) {
      if (token == kTargetDirMacro && !rules.ChosenFolder)
        found.push_back(token + " names the chosen folder, but this package has none: it stays as written");
      else if (token == kTargetDirMacro && !rules.TargetDirKnown)
        found.push_back(token + " cannot be used here: this is read before the folder is chosen");
      continue;
    }
    if (rules.ProductName && token == "<ProductName>") continue;
    // Exact spellings have left the loop by now, so a match that ignores case can only be a macro
    // in the wrong case, such as "<targetdir>".
    if (const auto* known = std::find_if(std::begin(kPathMacroNames), std::end(kPathMacroNames),
                                         [&](const char* each) { return SameText(token, each); });
        known != std::end(kPathMacroNames)) {
      found.push_back(token + " is not a macro: macros are written with this case, " + *known);
      continue;
    }
    // In Data, angle brackets may be ordinary text, so a token needs a name of letters and digits
    // only, and either a backslash right behind it or a known macro near it. "<Foo>\bin" is
    // reported because of the backslash; "<a b>" is not, because of its blank. A Path reports
    // both. The cast to uint8_t is needed because isalnum is undefined for negative values, which
    // the bytes of non-ASCII text can be.
    const bool looksLikeMacro = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(uint8_t(c));
    }) && ((close + 1 < text.size() && text[close + 1] == '\\') || !Suggestion(token, kPathMacroNames).empty());
    if (kind == TTextKind::Path || looksLikeMacro)
      found.push_back(token + " is not a macro, so it stays as written" + Suggestion(token, kPathMacroNames) +
                      "; the macros are " + MacroList());
  }
  return found;
}

// An empty path passes, as does whatever begins with "<": whether that macro exists is for
// MacroProblems to say. "C:\App" and "\\server\share" pass; "C:App" and "\App" do not, since both
// depend on the current drive or folder.
bool IsAbsoluteOrMacro(std::string_view path) {
  if (path.empty() || path[0] == '<') return true;
  if (path.size() >= 3 && std::isalpha(uint8_t(path[0])) && path[1] == ':' && path[2] == '\\') return true;
  return path.starts_with("\\\\");
}

// One line of the INF as read: its number and its text.
struct TInfLine {
  int Number = 0;
  std::string Text;  // as the setup reads it: name + "=" + value
  // Needed beside Text because only this shows whether the line had an "=" when it was written.
  std::string Raw;   // as written, trimmed
};

// A section per header line: two headers with the same name stay two entries, each with its own
// line number for the findings.
struct TInfSection {
  std::string Name;
  int Line = 0;
  std::vector<TInfLine> Lines;
};

// Splits the INF into sections in file order. Blank lines and ";" comments are dropped but still
// counted, so the numbers match what an editor shows. Lines before the first header belong to no
// section and are dropped.
std::vector<TInfSection> ReadInfSections(std::string_view text) {
  std::vector<TInfSection> sections;
  int number = 0;
  // "<=" lets the last line through when no line break ends it; at then becomes size + 1, which
  // ends the loop. A text that ends with a line break gives one more empty line, which is skipped.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    ++number;
    // A UTF-8 mark left in place would hide a "[" or ";" at the start of the first line, and the
    // first section would be lost.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    const std::string trimmed(Trim(line));
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      // For "[Ini]" close is 4, so 3 characters from position 1 give "Ini". Text behind the "]" is
      // ignored, and without a "]" the rest of the line is the name.
      const size_t close = trimmed.find(']');
      sections.push_back({std::string(Trim(std::string_view(trimmed).substr(
                              1, close == std::string::npos ? std::string::npos : close - 1))),
                          number,
                          {}});
      continue;
    }
    if (!sections.empty()) sections.back().Lines.push_back({number, ProfileSectionLine(trimmed), trimmed});
  }
  return sections;
}

// Checks one INF. Findings and used tasks pile up in the members while Check runs, so an object
// serves for one text, and usedTasks_ is complete only once Check has returned.
class TInfChecker {
 public:
  // Only ChosenFolder is set; the other rules keep their defaults. In an INF <TargetDir> is
  // therefore reported just when the package has no chosen folder, and <ProductName> gets no
  // exemption.
  TInfChecker(std::string file, bool chosenFolder, bool perUser, std::vector<std::string> tasks)
      : file_(std::move(file)), perUser_(perUser), tasks_(std::move(tasks)) {
    rules_.ChosenFolder = chosenFolder;
  }
  // The declared tasks that a section of the INF names.
  std::set<std::string> usedTasks_;

  // Three passes: the first reduces each section name to its base name without the task, the
  // second collects the sections that hold INI entries, the third checks the lines. The second
  // must be finished before the third starts, because a section of entries may stand above the
  // line that refers to it.
  std::vector<std::string> Check(std::string_view text) {
    const std::vector<TInfSection> sections = ReadInfSections(text);
    std::vector<std::string> known(std::begin(kInfRegistrySections), std::end(kInfRegistrySections));
    known.insert(known.end(), std::begin(kInfLinkSections), std::end(kInfLinkSections));
    known.insert(known.end(), {kInfActiveXSection, kInfAttributesSection, kInfIniSection, kInfDeleteSection});
    auto isKnown = [&](const std::string& name) {
      return std::any_of(known.begin(), known.end(), [&](const std::string& k) { return SameText(name, k); });
    };
    // A known section's name with ":TASK" is applied only when the task is chosen; without
    // declared tasks the setup knows no such section.
    std::vector<std::string> bases;
    // Pushes exactly one base per section, so bases[i] belongs to sections[i]. With the task
    // "Desktop" declared, [HKEY_CURRENT_USER:Desktop] gets the base "HKEY_CURRENT_USER" and is
    // checked like the plain section. An empty base keeps the third pass from reporting a rejected
    // section again.
    for (const TInfSection& s : sections) {
      const size_t colon = s.Name.rfind(':');
      std::string base = s.Name;
      // The part before the last colon must be a known section. Any other name keeps its colon,
      // since it may be a section of INI entries that happens to contain one.
      if (colon != std::string::npos && isKnown(s.Name.substr(0, colon))) {
        const std::string task = s.Name.substr(colon + 1);
        if (tasks_.empty()) {
          Warn(s.Line, "section [" + s.Name +
                           "] is none that the setup knows, so the setup skips it: a section of a "
                           "task needs the task in the manifest's [tasks]");
          base.clear();
        } else if (const std::string problem = TaskNameProblem(task); !problem.empty()) {
          Warn(s.Line, "section [" + s.Name + "]: " + problem + ", so the setup never applies it");
          base.clear();
        } else if (std::find(tasks_.begin(), tasks_.end(), task) == tasks_.end()) {
          // Section names are compared without regard to case, but the task must equal a declared
          // name exactly.
          Warn(s.Line, "section [" + s.Name + "] names the task " + Quoted(task) +
                           ", which the manifest's [tasks] does not declare, so the setup never applies it" +
                           Suggestion(task, tasks_));
          base.clear();
        } else {
          base = s.Name.substr(0, colon);
          usedTasks_.insert(task);
        }
      }
      bases.push_back(base);
    }
    std::set<std::string> iniSections;
    for (size_t i = 0; i < sections.size(); ++i)
      if (SameText(bases[i], kInfIniSection))
        for (const TInfLine& line : sections[i].Lines) CheckIniTarget(line, sections, iniSections);
    for (size_t i = 0; i < sections.size(); ++i) {
      const TInfSection& s = sections[i];
      if (bases[i].empty()) continue;  // told above
      auto is = [&](const char* name) { return SameText(bases[i], name); };
      if (std::any_of(std::begin(kInfRegistrySections), std::end(kInfRegistrySections), is)) {
        // A section without lines writes nothing, so it is not reported.
        if (perUser_ && !is("HKEY_CURRENT_USER") && !s.Lines.empty())
          Warn(s.Line, "[" + s.Name +
                           "] is the machine's, which a per-user package's user may not write "
                           "(require_admin = false): write to [HKEY_CURRENT_USER]");
        for (const TInfLine& line : s.Lines) CheckRegistryLine(line);
      } else if (std::any_of(std::begin(kInfLinkSections), std::end(kInfLinkSections), is)) {
        for (const TInfLine& line : s.Lines) CheckLinkLine(line);
      } else if (is(kInfActiveXSection) || is(kInfDeleteSection) || is(kInfAttributesSection)) {
        for (const TInfLine& line : s.Lines) CheckPathLine(line, is(kInfAttributesSection));
      } else if (iniSections.count(LowerCase(s.Name))) {
        for (const TInfLine& line : s.Lines) CheckIniEntry(line);
      } else if (!is(kInfIniSection)) {
        Warn(s.Line, "section [" + s.Name + "] is none that the setup knows, so the setup skips it" +
                         Suggestion(s.Name, known));
      }
    }
    // In the order of the lines, as a reader goes through the file.
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    // Gives "file:12: warning: ...", the common form with the line number behind the file name.
    for (auto& [line, text] : findings_) out.push_back(file_ + ":" + std::to_string(line) + ": warning: " + text);
    return out;
  }

 private:
  void Warn(int line, const std::string& text) { findings_.emplace_back(line, text); }
  void CheckMacros(const TInfLine& line, std::string_view text, TTextKind kind) {
    for (const std::string& problem : MacroProblems(text, kind, rules_)) Warn(line.Number, problem);
  }

  // Reports what would stop the setup at this line. The reasons are tried from the most specific
  // to the most general, so the last one is what remains when the others do not fit.
  void CheckRegistryLine(const TInfLine& line) {
    // As the setup reads it: a line without "=" stays as it is, and is malformed.
    const std::string& text = line.Raw.find('=') == std::string::npos ? line.Raw : line.Text;
    const TInfRegistryLine parsed = ParseInfRegistryLine(text);
    if (parsed.Malformed) {
      std::string why;
      if (text.starts_with("-(") && text.size() >= 5 && text[4] == ')')
        why = "its marker " + text.substr(0, 5) + " is none of -(uk), -(uv), -(dk) and -(dv)";
      else if (const size_t colon = text.find(':');
               colon != std::string::npos && text.find('=', colon) == std::string::npos)
        why = "the first ':' ends the key, and no '=' follows it (Key:=Data sets the key's default value)";
      else if (text.find('=') == std::string::npos)
        why = "it has no '='; a registry line is [marker]Key[:ValueName]=Data";
      else
        why = "it names no key below the root";
      Warn(line.Number, "malformed registry line \"" + text + "\": " + why +
                            ". The setup fails at this line, and the lines after it are not applied");
      return;
    }
    // These two markers delete, so there is no data to check.
    if (parsed.Marker == TInfMarker::DeleteKey || parsed.Marker == TInfMarker::DeleteValue) return;
    // The parsers are called only to see whether they throw; their results are dropped.
    // EConvertError is turned into a finding, so the remaining lines are still checked.
    try {
      if (parsed.Type == TInfValueType::Number) (void)ParseInfNumber(parsed.Data);
      if (parsed.Type == TInfValueType::Binary) (void)ParseInfBinary(parsed.Data, 2049);
    } catch (const EConvertError&) {
      Warn(line.Number, std::string(parsed.Type == TInfValueType::Number
                                        ? "DWORD:" + parsed.Data + " is not a number"
                                        : "HEX:" + parsed.Data + " is not a list of at most 2049 hexadecimal bytes") +
                            ". The setup fails at this line");
    }
    if (parsed.Type == TInfValueType::String) CheckMacros(line, parsed.Data, TTextKind::Data);
  }

  // Takes the <<arguments>> out of the value first, because the two parts follow different rules:
  // target and icon are paths, where each unknown macro is reported, while arguments may contain
  // angle brackets of their own.
  void CheckLinkLine(const TInfLine& line) {
    const size_t eq = line.Text.find('=');
    if (line.Raw.find('=') == std::string::npos || eq == 0) {
      Warn(line.Number, "\"" + line.Raw + "\" is no link: a link line is Name=Target[;Icon][<<Arguments>>]");
      return;
    }
    std::string value = line.Text.substr(eq + 1);
    std::string arguments;
    if (const size_t open = value.find("<<"); open != std::string::npos) {
      // The first ">>" ends the arguments. In "<<-f <TargetDir>>>" it begins with the macro's own
      // ">", which leaves "-f <TargetDir". MacroProblems passes over an unclosed "<" in silence,
      // so the third ">" is tested for here.
      const size_t close = value.find(">>", open);
      arguments = value.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
      if (close != std::string::npos && close + 2 < value.size() && value[close + 2] == '>')
        Warn(line.Number,
             "the arguments end at the first \">>\", so the \">\" of a macro at their end is cut off: "
             "put a blank before \">>\"");
      // Removes the arguments with both marks, so that what stands before and after them is
      // checked as one path text. Without a closing mark everything from "<<" on goes.
      value.erase(open, close == std::string::npos ? std::string::npos : close + 2 - open);
    }
    CheckMacros(line, value, TTextKind::Path);
    CheckMacros(line, arguments, TTextKind::Data);
  }

  // Only the part before the "=" is a path. What follows is looked at for the attributes section
  // alone, where letters of either case are accepted.
  void CheckPathLine(const TInfLine& line, bool attributes) {
    const size_t eq = line.Text.find('=');
    CheckMacros(line, line.Text.substr(0, eq), TTextKind::Path);
    if (!attributes || eq == std::string::npos) return;
    const std::string letters = line.Text.substr(eq + 1);
    if (letters.find_first_not_of("aAhHsSrR") != std::string::npos)
      Warn(line.Number, "attributes \"" + letters + "\": the setup knows A, H, S and R and ignores the rest");
  }

  // A line is File=Section. With "<TargetDir>\app.ini=Main" the section [Main] is remembered as
  // one of entries, so the third pass checks its lines instead of calling it unknown.
  void CheckIniTarget(const TInfLine& line, const std::vector<TInfSection>& sections,
                      std::set<std::string>& iniSections) {
    const size_t eq = line.Text.find('=');
    const std::string target = line.Text.substr(0, eq);
    const std::string section = eq == std::string::npos ? std::string() : line.Text.substr(eq + 1);
    CheckMacros(line, target, TTextKind::Path);
    if (section.empty()) {
      Warn(line.Number, target + " names no section of entries, so the setup skips it");
      return;
    }
    // Reached only with a name, so the set holds no empty one.
    iniSections.insert(LowerCase(section));
    if (std::none_of(sections.begin(), sections.end(), [&](const TInfSection& s) { return SameText(s.Name, section); }))
      Warn(line.Number, target + " takes its entries from [" + section + "], which this INF does not have");
  }

  // Only the part before the first "=" decides the form, so a colon in the value does not help:
  // "Main=a:b" is reported. So is "-(dv)Main", which names no entry: it fails the test for
  // deletions and is then caught by its "-(".
  void CheckIniEntry(const TInfLine& line) {
    const std::string& text = line.Text;
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const bool erase = name.starts_with("-(ds)") || (name.starts_with("-(dv)") && name.find(':') != std::string::npos);
    if (erase) return;
    if (name.find(':') == std::string::npos || name.starts_with("-(")) {
      Warn(line.Number, "\"" + line.Raw +
                            "\" is none of Section:Entry=Value, -(ds)Section and -(dv)Section:Entry, so the "
                            "setup skips it");
      return;
    }
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    const bool macro = value.find(kShellFolderMacro) != std::string::npos ||
                       std::any_of(std::begin(kPathMacroNames), std::end(kPathMacroNames),
                                   [&](const char* each) { return value.find(each) != std::string::npos; });
    if (macro)
      Warn(line.Number, "the value \"" + value +
                            "\" is written as it stands: the setup expands no macros in the values of INI entries");
  }

  std::string file_;
  bool perUser_ = false;
  std::vector<std::string> tasks_;
  TMacroRules rules_;
  // Line number and text, kept apart until the end so that Check can sort by number.
  std::vector<std::pair<int, std::string>> findings_;
};

// Checks the manifest itself, apart from the INF. It keeps a reference, so the manifest must
// outlive the checker, and Check moves the findings out, so it is meant to be called once.
class TManifestChecker {
 public:
  explicit TManifestChecker(const TManifest& m) : m_(m) { chosen_ = HasChosenFolder(m); }

  std::vector<std::string> Check() {
    if (m_.Files.empty()) findings_.push_back(m_.File.string() + ": warning: the package installs no files");
    for (size_t i = 0; i < m_.Folders.size(); ++i) {
      const std::string key = "folders[" + std::to_string(i) + "].path";
      CheckPath(key, m_.Folders[i].Path, false, true);
    }
    CheckPath("target.default_folder", m_.DefaultFolder, false, false);
    CheckPath("command.path", m_.Command, true, false);
    // The braces fill TMacroRules by position: ChosenFolder, TargetDirKnown, ProductName. All
    // three are bool, so a change in their order would compile and silently alter the calls here.
    CheckText("command.params", m_.CommandParams, {chosen_, true, false});
    CheckPath("uninstall.data_folder", m_.UninstallDataFolder, true, true);
    // Without a data folder the data file goes into the product's folder: the chosen one, or the
    // folder of the first file in a recorded folder.
    if (m_.RegisterUninstall && m_.UninstallDataFolder.empty() && !chosen_ &&
        std::none_of(m_.Files.begin(), m_.Files.end(), [&](const TManifestFile& f) {
          // Folder is an index into Folders and is tested before it is used; a file with a
          // negative one does not count as recorded.
          return f.Folder >= 0 && static_cast<size_t>(f.Folder) < m_.Folders.size() && m_.Folders[f.Folder].Uninstall;
        }))
      Warn("uninstall.register",
           "the package names no [uninstall] data_folder and installs no file into a folder recorded for uninstall, so "
           "the setup knows no folder for the uninstall data file and stops at its end: give data_folder");
    // Only a registration is found again: without one, nothing reads them.
    if (!m_.RegisterUninstall && !m_.ProductCode.empty())
      Warn("package.product_code",
           "package.product_code names the registration's key, but the package registers no uninstaller "
           "([uninstall] register = true), so it is not used");
    if (!m_.RegisterUninstall && m_.AllowDowngrade)
      Warn("setup.allow_downgrade",
           "setup.allow_downgrade applies to an installed copy that the setup finds by its registration, but the "
           "package registers no uninstaller ([uninstall] register = true)");
    CheckPath("uninstall.icon", m_.UninstallIcon, true, false);
    CheckPath("uninstall.after_command", m_.AfterUninstallCommand, true, false);
    CheckText("uninstall.after_params", m_.AfterUninstallParams, {chosen_, true, false});
    if (!m_.KeepCopyPath.empty()) {
      // Not passed through CheckPath, because this is the one text in which <ProductName> is
      // allowed, and CheckPath sets that rule to false.
      for (const std::string& p : MacroProblems(m_.KeepCopyPath, TTextKind::Path, {chosen_, true, true}))
        Warn("setup.keep_copy_path", p);
      if (!IsAbsoluteOrMacro(m_.KeepCopyPath)) Warn("setup.keep_copy_path", Relative(m_.KeepCopyPath));
    }
    CheckUnrecorded();
    CheckIcon();
    CheckPathLengths();
    return std::move(findings_);
  }

 private:
  void Warn(const std::string& key, const std::string& text) {
    // Where supplies the whole start of the line, including whatever separates it from "warning".
    findings_.push_back(m_.Where(key) + "warning: " + text);
  }
  // The setup writes paths of any length, but shortcuts, many programs and a Windows without
  // long paths enabled stop at 260 characters. A macro counts as the 40 characters that it
  // comes to on a typical machine, and so does a folder that the user chooses.
  void CheckPathLengths() {
    constexpr size_t kMacro = 40, kClassicLimit = 260;
    // Counts characters of UTF-8 text, with each closed macro as 40: "<ProgramFilesDir>\App" gives
    // 40 + 4 = 44. With the file name "bin\a.exe" the total is 44 + 1 + 9 = 54, the 1 being the
    // backslash between them.
    auto length = [](const std::string& text) {
      size_t n = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && text.find('>', i) != std::string::npos) {
          n += kMacro;
          // Stops on the ">" itself; the loop's ++i then steps over it.
          i = text.find('>', i);
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
          ++n;  // a character, not a continuation byte of one
        }
      }
      return n;
    };
    for (const TManifestFile& f : m_.Files) {
      const bool inFolder = f.Folder >= 0 && static_cast<size_t>(f.Folder) < m_.Folders.size();
      const size_t total =
          (inFolder ? length(m_.Folders[static_cast<size_t>(f.Folder)].Path) : kMacro) + 1 + length(f.Name);
      // Exactly 260 still passes; the first total reported is 261.
      if (total > kClassicLimit)
        Warn(f.Entry, f.Entry + " (" + f.Name + ") comes to about " + std::to_string(total) +
                          " characters with its folder, more than the 260 that shortcuts, many programs and Windows "
                          "without long paths take: the setup writes it, but the product may not open it");
    }
  }
  static std::string Relative(const std::string& path) {
    return Quoted(path) +
           " is relative: the setup takes it from the folder it was started in, which the user decides; begin it "
           "with a macro such as <ProgramFilesDir>";
  }
  void CheckText(const std::string& key, const std::string& text, const TMacroRules& rules) {
    for (const std::string& p : MacroProblems(text, TTextKind::Data, rules)) Warn(key, p);
  }
  // TargetDirKnown: the text is expanded after the folder is chosen. MustBeAbsolute: a
  // relative path would depend on the current folder.
  void CheckPath(const std::string& key, const std::string& path, bool targetDirKnown, bool mustBeAbsolute) {
    // An empty path means that the key is not set, which is no finding here.
    if (path.empty()) return;
    for (const std::string& p : MacroProblems(path, TTextKind::Path, {chosen_, targetDirKnown, false})) Warn(key, p);
    if (mustBeAbsolute && !IsAbsoluteOrMacro(path)) Warn(key, Relative(path));
    // Tied to mustBeAbsolute, so command.path, which passes false, may name <SystemDir> even in a
    // per-user package. "<sh:Common" is left open on purpose of the prefix test: it matches every
    // shell folder whose name begins with "Common".
    if (mustBeAbsolute && IsPerUser(m_))
      for (const char* machine :
           {"<ProgramFilesDir>", "<CommonFilesDir>", "<WindowsDir>", "<SystemDir>", "<AppDataAll>", "<sh:Common"})
        if (path.starts_with(machine))
          Warn(key, Quoted(path) +
                        " is a folder of the machine, which a per-user package's user may not write "
                        "(require_admin = false): use the user's own, such as <AppDataCU> or "
                        "<sh:Local AppData>\\Programs");
  }

  // A product that registers an uninstaller and leaves some of its files behind.
  void CheckUnrecorded() {
    if (!m_.RegisterUninstall) return;
    // emplace keeps the entry that is already there, so each folder is reported once, with its
    // first file as the example, and in the order of the folder numbers.
    std::map<int32_t, const TManifestFile*> firstFile;
    for (const TManifestFile& f : m_.Files)
      if (f.Folder >= 0 && !m_.Folders[static_cast<size_t>(f.Folder)].Uninstall) firstFile.emplace(f.Folder, &f);
    for (const auto& [folder, file] : firstFile) {
      const std::string key = "folders[" + std::to_string(folder) + "]";
      // The finding points at the folder's own line where the manifest has one recorded, otherwise
      // at the line of its path.
      Warn(m_.Lines.count(key) ? key : key + ".path",
           key + " (" + m_.Folders[static_cast<size_t>(folder)].Path + ") holds " + file->Entry + " (" + file->Name +
               ") but is not recorded for uninstall, so the uninstaller leaves its files; set uninstall = true");
    }
  }

  // Looks at the widths only. An icon without either size gives "32x32 and 48x48" in one finding.
  void CheckIcon() {
    if (m_.Icon.empty()) return;
    std::string missing;
    for (uint32_t size : {32u, 48u})
      if (std::none_of(m_.Icon.begin(), m_.Icon.end(), [&](const pe::TIconImage& i) { return i.Width == size; }))
        missing += std::string(missing.empty() ? "" : " and ") + std::to_string(size) + "x" + std::to_string(size);
    if (!missing.empty())
      Warn("package.icon", "the icon has no " + missing +
                               " image: Windows shows these sizes in Explorer and on the desktop, and scales a "
                               "smaller image up, blurred");
  }

  const TManifest& m_;
  bool chosen_ = false;
  std::vector<std::string> findings_;
};

}  // namespace

// True when a default folder is given, when a setup that is not silent asks for one, or when there
// is a client DLL. AskFolder alone does not count in a silent setup, where nobody is asked. Both
// checkers rely on this answer for <TargetDir>.
bool HasChosenFolder(const TManifest& m) {
  return !m.DefaultFolder.empty() || (m.AskFolder && !m.Silent) || m.ClientDll.has_value();
}

// usedTasks may be null. Otherwise it is replaced, not added to, and only after Check has filled
// the checker's set.
std::vector<std::string> CheckSetupInf(std::string_view text, const std::string& file, bool chosenFolder, bool perUser,
                                       const std::vector<std::string>& tasks, std::set<std::string>* usedTasks) {
  TInfChecker checker(file, chosenFolder, perUser, tasks);
  std::vector<std::string> findings = checker.Check(text);
  if (usedTasks) *usedTasks = std::move(checker.usedTasks_);
  return findings;
}

std::vector<std::string> CheckPackage(const TManifest& m) {
  std::vector<std::string> findings = TManifestChecker(m).Check();
  std::vector<std::string> tasks;
  for (const TManifestTask& task : m.Tasks) tasks.push_back(task.Name);
  std::set<std::string> used;
  // A task that no section names changes nothing when chosen: the user would be asked for nothing.
  auto unused = [&] {
    for (const TManifestTask& task : m.Tasks)
      if (!used.count(task.Name))
        findings.push_back(m.Where("tasks." + task.Name) + "warning: the task " + Quoted(task.Name) +
                           " is named by no section of the setup INF (such as [HKEY_CURRENT_USER:" + task.Name +
                           "]), so choosing it changes nothing");
    return findings;
  };
  // Without a setup INF no section can name a task, so Used stays empty and all declared tasks are
  // reported.
  if (m.SetupInf.empty()) return unused();
  for (const TManifestFile& f : m.Files) {
    if (f.Name != m.SetupInf) continue;
    // Binary, because translating line breaks would damage the bytes of a UTF-16 file before
    // TextOfFileBytes sees them.
    std::ifstream in(f.Source, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked as the setup reads it: UTF-16 after its mark (the package keeps UTF-8 so too).
    text = TextOfFileBytes(text);
    const std::vector<std::string> inf =
        CheckSetupInf(text, f.Source.string(), HasChosenFolder(m), IsPerUser(m), tasks, &used);
    findings.insert(findings.end(), inf.begin(), inf.end());
    // Only the first file with the INF's name is checked.
    break;
  }
  return unused();
}

}  // namespace sx::tools
