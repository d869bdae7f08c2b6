// The names that a setup INF and the package's paths may use: the setup reads them, and the
// package tool checks an author's files against them.
#pragma once

namespace sx {

// Performed in this order. Section names are matched without regard to case, as the system's
// INI functions match them.
inline constexpr const char* kInfRegistrySections[] = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER"};
inline constexpr const char* kInfLinkSections[] = {
    "ShellLinks.Desktop",     "ShellLinks.StartMenu",  "ShellLinks.Programs",
    "ShellLinks.StartUp",     "ShellLinks.SendTo",     "ShellLinks.DesktopCU",
    "ShellLinks.StartMenuCU", "ShellLinks.ProgramsCU", "ShellLinks.StartUpCU",
};
inline constexpr const char* kInfActiveXSection = "Register ActiveX";
inline constexpr const char* kInfAttributesSection = "File Attributes";
inline constexpr const char* kInfIniSection = "Ini Files";
inline constexpr const char* kInfDeleteSection = "Delete Files";

// The path macros, written exactly so (they are case-sensitive); "<sh:NAME>" names the shell
// folder NAME. "<TargetDir>" is the folder the user chose. The stub's expansion
// (system/path_macros.cpp) is built from these names and sxpack's checks read this list, so
// the two cannot name different macros.
inline constexpr const char* kProgramFilesDirMacro = "<ProgramFilesDir>";
inline constexpr const char* kCommonFilesDirMacro = "<CommonFilesDir>";
inline constexpr const char* kWindowsDirMacro = "<WindowsDir>";
inline constexpr const char* kSystemDirMacro = "<SystemDir>";
inline constexpr const char* kTempDirMacro = "<TempDir>";
inline constexpr const char* kThisDirMacro = "<ThisDir>";
inline constexpr const char* kAppDataAllMacro = "<AppDataAll>";
inline constexpr const char* kAppDataCUMacro = "<AppDataCU>";
inline constexpr const char* kTargetDirMacro = "<TargetDir>";
inline constexpr const char* kPathMacroNames[] = {
    kProgramFilesDirMacro, kCommonFilesDirMacro, kWindowsDirMacro, kSystemDirMacro, kTempDirMacro,
    kThisDirMacro,         kAppDataAllMacro,     kAppDataCUMacro,  kTargetDirMacro,
};
inline constexpr const char* kShellFolderMacro = "<sh:";

// Where the uninstaller that every registration names lives: shared by all products of a
// machine in its system folder, or by all of a user's per-user products in the user's own
// folder of programs.
inline constexpr const char* kMachineUninstallerFolder = "<SystemDir>";
// The same folder named from a 64-bit product's setup, whose <SystemDir> is the 64-bit one: the
// uninstaller is a 32-bit program, found there by every caller.
inline constexpr const char* kMachineUninstallerFolder64 = "<WindowsDir>\\SysWOW64";
inline constexpr const char* kUserUninstallerFolder = "<sh:Local AppData>\\Programs\\Sx Uninstall";

}  // namespace sx
