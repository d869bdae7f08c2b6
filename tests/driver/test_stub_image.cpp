// The built stub as Windows sees it: a 32-bit GUI image that carries its manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "rtl/win_handles.h"
#include "tests/support/win_process.h"

namespace sx {
namespace {

std::string StubPath() { return test::WinPath(SX_STUB_PATH); }

TEST(StubImage, IsA32BitGuiProgram) {
  TLibrary image(::LoadLibraryExA(StubPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(image.Valid()) << StubPath();
  // A data-file mapping marks its base address with the low bit.
  auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image.Get()) & ~ULONG_PTR(3));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(StubImage, ManifestAsksForAdministratorAndCommonControls6) {
  TLibrary image(::LoadLibraryExA(StubPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(image.Valid());
  HRSRC info = ::FindResourceA(image.Get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(info, nullptr);
  HGLOBAL data = ::LoadResource(image.Get(), info);
  std::string manifest(static_cast<const char*>(::LockResource(data)), ::SizeofResource(image.Get(), info));
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
}

TEST(StubImage, StartsAndEndsCleanly) { EXPECT_EQ(test::RunToEnd(StubPath()), 0); }

}  // namespace
}  // namespace sx
