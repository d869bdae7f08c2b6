// The setup program: a copy of the stub that carries the package and an identity of its own
// (icon, version resource, the execution level of its embedded manifest).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "pe/version_info.h"
#include "tools/manifest.h"

namespace sx::tools {

// The marker resource (RCDATA) that every setup stub carries.
inline constexpr const char* kStubMarker = "SX_STUB";

// Refuses (EBadInput naming Path) an image that is no setup stub: a DLL, a program without the
// marker, or a setup program that already carries a package.
void CheckSetupStub(const pe::TPeImage& stub, const std::filesystem::path& path);
// Whether the stub (checked by CheckSetupStub) is the one of solid packages, as its marker says.
bool DecodesSolid(const pe::TPeImage& stub);
// The file name of the stub of solid packages, which the build puts beside the other one.
inline constexpr const char* kSolidStubName = "sxstub_lzma.exe";

// The version resource that the manifest describes: without its keys it still names the setup
// and the product.
pe::TVersionInfo VersionInfoOf(const TManifest& manifest);

// The level="..." of the requestedExecutionLevel element of an embedded manifest, or empty.
std::string ExecutionLevel(const std::string& manifestXml);
// The same manifest asking for Level; EBadInput when it has no requestedExecutionLevel.
std::string WithExecutionLevel(const std::string& manifestXml, const std::string& level);

// Gives the embedded manifest among Resources the execution Level; false when there is none.
bool SetExecutionLevel(std::vector<pe::TResource>& resources, const std::string& level);
// Program (read from Path) as it is, but asking for no elevation: the uninstaller that a
// per-user product ships, which must not ask for rights its user lacks.
void WriteAsInvoker(const pe::TPeImage& program, const std::filesystem::path& path, TStream& out);

// Stub (checked by CheckSetupStub) with Package's resources and the manifest's identity,
// written to Out.
void WriteSetupProgram(const pe::TPeImage& stub, const TManifest& manifest, const std::vector<pe::TResource>& package,
                       TStream& out);

}  // namespace sx::tools
