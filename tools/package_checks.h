// What an author gets wrong without the build failing: a section or a marker the setup does
// not know, a macro written another way, a relative folder, a file nothing will remove, an
// icon without the sizes Windows shows. Each finding is one line that names the file and the
// line, as a compiler's warning does.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/manifest.h"

namespace sx::tools {

// The manifest and the setup INF it names: "FILE:LINE: warning: TEXT" for each finding.
std::vector<std::string> CheckPackage(const TManifest& manifest);

// The setup INF alone, read from Text; File names it in the findings. ChosenFolder: whether
// the package has a folder that <TargetDir> can name; PerUser: whether it installs for a user
// who may lack administrator rights; Tasks: the tasks the manifest declares, of which those
// that a section names go to UsedTasks.
std::vector<std::string> CheckSetupInf(std::string_view text, const std::string& file, bool chosenFolder,
                                       bool perUser = false, const std::vector<std::string>& tasks = {},
                                       std::set<std::string>* usedTasks = nullptr);

// Whether the package has a chosen folder: one the user picks, the default folder, or one
// that the client DLL's hook sets.
bool HasChosenFolder(const TManifest& manifest);

}  // namespace sx::tools
