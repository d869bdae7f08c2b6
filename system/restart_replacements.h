// Files written under a temporary name that take their target's place at the next restart, as
// the registration of a product records them: a later setup of the product, or its
// uninstaller, takes back what an earlier run left waiting, so that the restart does not bring
// back a file of that run.
#pragma once

#include <windows.h>

#include <string>

#include "rtl/registry.h"
#include "rtl/string_list.h"

namespace sx {

// The registration's value: temporary|target|temporary|target... (no path holds a '|').
inline constexpr const char* kRestartReplacementsValue = "RestartReplacements";

// Writes Pairs ("temporary|target" each) into the registration open in Registry, or deletes the
// value when there are none, so that no later run takes back what this one did not schedule.
void WriteRestartReplacements(TRegistry& registry, const TStringList& pairs);

// The temporary names that the registration Key below Root records; a pair whose temporary name
// is not one that a setup makes beside its target is left out.
TStringList RegisteredReplacements(HKEY root, const std::string& key);

// Takes back the replacements of these temporary files: each file goes (at the restart when it
// cannot go now), its entry in the system's list of operations at the restart is dropped; other
// entries of the list stay as they are. Gives the number of temporary files taken back.
int CancelRestartReplacements(const TStringList& temporaries);

}  // namespace sx
