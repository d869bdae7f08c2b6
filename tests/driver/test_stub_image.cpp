// The built stub as Windows sees it: a 32-bit GUI image that carries its manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "rtl/win_handles.h"

namespace sx {
namespace {

// The build passes a Unix path; under Wine the root is drive Z.
std::string StubPath() {
  std::string path = SX_STUB_PATH;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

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

TEST(StubImage, StartsAndEndsCleanly) {
  std::string command = "\"" + StubPath() + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  THandle process(pi.hProcess), thread(pi.hThread);
  ASSERT_EQ(::WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(process.Get(), &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace sx
