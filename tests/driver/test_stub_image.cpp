// The built stub as Windows sees it: a 32-bit GUI image that carries its manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/exit_code.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/win_handles.h"
#include "tests/support/win_process.h"

namespace sx {
namespace {

// Checks the finished stub from three sides: as a mapped image, as raw bytes on disk and as a
// running process. The header and manifest tests map it as data and read the structures through
// that mapping. The import test parses the file itself, turning the addresses in its headers into
// file offsets. The last test starts the program and looks only at its exit code.
std::string StubPath() { return test::WinPath(SX_STUB_PATH); }

TEST(StubImage, IsA32BitGuiProgram) {
  // Mapped as data, the image runs no entry point and loads none of its imports.
  TLibrary image(::LoadLibraryExA(StubPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(image.Valid()) << StubPath();
  // A data-file mapping marks its base address with the low bit.
  auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image.Get()) & ~ULONG_PTR(3));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  // The file header, Magic and Subsystem lie at the same offsets in 32-bit and 64-bit images, so a
  // wrong build fails the comparisons below rather than being misread.
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(StubImage, ManifestAsksForAdministratorAndCommonControls6) {
  TLibrary image(::LoadLibraryExA(StubPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(image.Valid());
  // Type 24 is RT_MANIFEST, and ID 1 is where Windows looks for a program's own manifest.
  HRSRC info = ::FindResourceA(image.Get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(info, nullptr);
  HGLOBAL data = ::LoadResource(image.Get(), info);
  // A resource has no terminating zero, so its length must come from SizeofResource.
  std::string manifest(static_cast<const char*>(::LockResource(data)), ::SizeofResource(image.Get(), info));
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
}

// The DLLs whose names the image's import directory holds, read from the file itself.
std::vector<std::string> ImportedDlls(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Headers are reached through this check, so a truncated file ends the test with an exception
  // instead of a read past the buffer.
  auto at = [&](size_t offset, size_t size) {
    if (offset + size > file.size()) throw std::out_of_range("outside the image");
    return file.data() + offset;
  };
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(at(dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32)));
  // The section table follows the optional header, whose real length stands in the file header.
  const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      at(dos->e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader,
         nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER)));
  // Import addresses are relative to the loaded image, not the file. With a section at 0x2000
  // whose data starts at file offset 0x600, address 0x2010 becomes 0x610.
  auto fileOffset = [&](DWORD rva) -> size_t {
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const IMAGE_SECTION_HEADER& s = sections[i];
      // Either size can be the larger: raw data is padded to the file alignment, while zero-filled
      // memory takes no room in the file.
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    throw std::out_of_range("address outside every section");
  };
  std::vector<std::string> names;
  const DWORD importRva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  // The directory is walked without a count; a descriptor with no name ends it.
  for (size_t offset = fileOffset(importRva);; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
    if (entry->Name == 0) break;
    // Only the first byte is checked; the copy runs to the name's zero byte, or at the latest to
    // the one std::string keeps after its data.
    std::string name = at(fileOffset(entry->Name), 1);
    // The lookup in the test is case-sensitive, so KERNEL32.dll has to become kernel32.dll.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

// A setup runs on a bare Windows: everything it links at load time must come with the system.
TEST(StubImage, ImportsOnlyDllsThatEveryWindowsHas) {
  const std::set<std::string> system{"kernel32.dll", "user32.dll", "gdi32.dll",    "advapi32.dll",
                                     "shell32.dll",  "ole32.dll",  "comctl32.dll", "msvcrt.dll"};
  const std::vector<std::string> imported = ImportedDlls(SX_STUB_PATH);
  // With an empty list the loop below would pass without checking anything.
  EXPECT_FALSE(imported.empty());
  for (const std::string& name : imported) EXPECT_TRUE(system.count(name)) << name << " is not part of Windows";
}

// The system loads it, and without a package it ends at once, without a window, as a failure.
TEST(StubImage, StartsAndEndsWithoutAPackageAsAFailure) { EXPECT_EQ(test::RunToEnd(StubPath()), exitcode::kFailed); }

}  // namespace
}  // namespace sx
