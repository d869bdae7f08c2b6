// Windows is the judge of what the resource writer produces.
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <vector>

#include "pe/icon_file.h"
#include "pe/pe_image.h"
#include "pe/version_info.h"
#include "rtl/win_handles.h"
#include "storage/message_table.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win_process.h"

namespace sx::pe {
namespace {

std::string StubPath() { return test::WinPath(SX_STUB_PATH); }

// The marker tells a resource that was not found from one that is empty. The bytes are copied into
// the string, so the result does not depend on the module staying loaded.
std::string ResourceOf(HMODULE module, LPCSTR name, LPCSTR type) {
  HRSRC info = ::FindResourceA(module, name, type);
  if (!info) return "<missing>";
  HGLOBAL data = ::LoadResource(module, info);
  return std::string(static_cast<const char*>(::LockResource(data)), ::SizeofResource(module, info));
}

// Hands out both sums: stored receives the header's field, and the return value is what the system
// computes from the file.
DWORD SystemChecksum(const std::string& path, DWORD* stored) {
  DWORD computed = 0;
  ::MapFileAndCheckSumA(path.c_str(), stored, &computed);
  return computed;
}

TEST(PeWriter, WindowsFindsTheAddedResourcesInTheStub) {
  test::TTempDir dir;
  const std::string stub = test::ReadWholeFile(StubPath());
  ASSERT_FALSE(stub.empty());
  // An unattended package without files: the stub reads it, logs and ends by itself.
  TSXHeaderSL header;
  // With a dialog open, the program would wait for a user and the run at the end of the test would
  // not finish.
  header.Options2 = so2Silent | so2NoFinalMessage;
  TStringList messages;
  for (const std::string& t : DefaultMessageTexts()) messages.Add(t);
  // The header comes first and the message table directly behind it, in the order in which the
  // stub reads them.
  TMemoryStream package;
  header.SaveToStream(package);
  WriteMessageTable(package, messages);
  const std::string storage = std::string(static_cast<const char*>(package.Memory()), package.Size()) +
                              std::string(300000, 'P');  // data beyond the file table is never read
  const std::string client = "zlib stream of a DLL";
  const std::string setup = dir.File("setup.exe");
  // WithResources adds to what the stub already has. Its manifest must survive, which is checked
  // below through the execution level it asks for.
  test::WriteWholeFile(setup,
                       TPeImage(stub).WithResources({
                           {TResourceId::Number(kRtRcData), TResourceId::Named("SX_STORAGE"), kLangNeutral, 0, storage},
                           {TResourceId::Number(kRtRcData), TResourceId::Named("CLIENT_DLL"), kLangNeutral, 0, client},
                       }));

  // Loaded as a data file, the program is mapped for resource lookup without running its code or
  // resolving its imports.
  TLibrary image(::LoadLibraryExA(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(image.Valid());
  EXPECT_EQ(ResourceOf(image.Get(), "SX_STORAGE", RT_RCDATA), storage);
  EXPECT_EQ(ResourceOf(image.Get(), "CLIENT_DLL", RT_RCDATA), client);
  EXPECT_NE(ResourceOf(image.Get(), MAKEINTRESOURCEA(1), RT_MANIFEST).find("requireAdministrator"), std::string::npos);

  DWORD stored = 0;
  EXPECT_EQ(SystemChecksum(setup, &stored), stored);

  // The image still starts and runs.
  EXPECT_EQ(test::RunToEnd(setup), 0);
}

// The version resource as the system's version API reads it, and the program's icon as the
// shell takes it (the first icon group), in a copy of the stub.
TEST(PeWriter, TheSystemReadsTheVersionResourceAndTheIcon) {
  test::TTempDir dir;
  TPeImage stub(test::ReadWholeFile(StubPath()));
  std::vector<TResource> resources = stub.Resources();
  TVersionInfo info;
  info.FileVersion = info.ProductVersion = {4, 3, 2, 1};
  info.Strings = {{"CompanyName", "Vendor"}, {"FileDescription", "Caf\xC3\xA9 Setup"}, {"ProductName", "Caf\xC3\xA9"}};
  // Removes the stub's version resource in whatever language it has; otherwise a second one could
  // remain beside the new one and be found instead.
  std::erase_if(resources, [](const TResource& r) { return r.Type == TResourceId::Number(kRtVersion); });
  resources.push_back({TResourceId::Number(kRtVersion), TResourceId::Number(1), 0x0409, 0, BuildVersionResource(info)});
  // One 32-pixel image of a single colour, with its mask.
  std::string bitmap;
  // Header size, width and height. The height is twice 32 because the mask's rows count as well.
  for (uint32_t v : {40u, 32u, 64u}) bitmap.append(reinterpret_cast<const char*>(&v), 4);
  const uint16_t planesAndBits[] = {1, 32};
  bitmap.append(reinterpret_cast<const char*>(planesAndBits), 4);
  // The first 16 bytes are written by now; zeros fill the header up to its 40 bytes.
  bitmap.resize(40, '\0');
  // Pixels are stored as blue, green, red, alpha: a strong red of F0 with a little green and blue.
  for (int i = 0; i < 32 * 32; ++i) bitmap += std::string("\x10\x20\xF0\xFF", 4);
  // The mask has one bit per pixel, so a row of 32 takes 4 bytes. Zero bits leave the picture
  // opaque.
  bitmap += std::string(32 * 4, '\0');
  ReplaceProgramIcon(resources, {{32, 32, 0, 1, 32, bitmap}});
  const std::string setup = dir.File("setup.exe");
  // The list started as a copy of the stub's resources, so writing exactly this list keeps the
  // others and lets the removed one go.
  test::WriteWholeFile(setup, stub.WithExactlyTheseResources(resources));

  TLibrary version(::LoadLibraryA("version.dll"));
  ASSERT_TRUE(version.Valid());
  using TSize = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using TInfo = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using TQuery = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  // The functions are looked up at run time, so the compiler cannot check the casts below: the
  // aliases must match the system's signatures.
  auto entry = [&](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(version.Get(), name)); };
  auto size = reinterpret_cast<TSize>(entry("GetFileVersionInfoSizeW"));
  auto get = reinterpret_cast<TInfo>(entry("GetFileVersionInfoW"));
  auto query = reinterpret_cast<TQuery>(entry("VerQueryValueW"));
  ASSERT_TRUE(size && get && query);
  // Widens byte by byte, which is correct as long as the path is plain ASCII.
  std::wstring path(setup.begin(), setup.end());
  DWORD handle = 0;
  // The size is 0 when no version resource is found, which leaves the block empty and stops the
  // test before it is queried.
  std::string block(size(path.c_str(), &handle), '\0');
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(get(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(query(block.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // Each half packs two numbers into 32 bits: 4 and 3 give 0x00040003, and the low half's 2 and 1
  // give 0x00020001.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00040003u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00020001u);
  // The table's key is the language 0409 followed by the code page 04B0, which is 1200 for UTF-16.
  ASSERT_TRUE(query(block.data(), L"\\StringFileInfo\\040904B0\\ProductName", &value, &length));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"Caf\u00E9");
  ASSERT_TRUE(query(block.data(), L"\\StringFileInfo\\040904B0\\CompanyName", &value, &length));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"Vendor");

  TLibrary image(::LoadLibraryExA(setup.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(image.Valid());
  HICON icon = static_cast<HICON>(::LoadImageA(image.Get(), "MAINICON", IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO parts{};
  ASSERT_TRUE(::GetIconInfo(icon, &parts));
  // The vendor's colour, not the stub's drawing.
  BITMAPINFO format{};
  // The negative height asks for rows from top to bottom, so that an index of row * 32 + column
  // addresses the pixel meant.
  format.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> pixels(32 * 32);
  HDC screen = ::GetDC(nullptr);
  EXPECT_EQ(::GetDIBits(screen, parts.hbmColor, 0, 32, pixels.data(), &format, DIB_RGB_COLORS), 32);
  ::ReleaseDC(nullptr, screen);
  // The pixel in row 16, column 16. The bytes 10 20 F0 read as a little-endian number are
  // 0xF02010, and the mask leaves out the alpha byte.
  EXPECT_EQ(pixels[16 * 32 + 16] & 0xFFFFFF, 0xF02010u);
  ::DeleteObject(parts.hbmColor);
  ::DeleteObject(parts.hbmMask);
  ::DestroyIcon(icon);
  DWORD stored = 0;
  EXPECT_EQ(SystemChecksum(setup, &stored), stored);
}

TEST(PeWriter, ResourceOnlyDllLoadsAsData) {
  test::TTempDir dir;
  const std::string path = dir.File("package.dll");
  test::WriteWholeFile(
      path, MakeResourceOnlyDll({
                {TResourceId::Number(kRtRcData), TResourceId::Named("SX_STORAGE"), kLangNeutral, 0, "package bytes"},
            }));
  // The DLL has no code, so it is opened as data, which is enough for finding its resources.
  TLibrary module(::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module.Valid());
  EXPECT_EQ(ResourceOf(module.Get(), "SX_STORAGE", RT_RCDATA), "package bytes");
  DWORD stored = 0;
  EXPECT_EQ(SystemChecksum(path, &stored), stored);
}

TEST(PeWriter, OurChecksumIsTheSystemsOnTheLinkersOutput) {
  DWORD stored = 0;
  DWORD computed = SystemChecksum(StubPath(), &stored);
  // Compared with the sum the system computes, not with the stored field, since a linker may leave
  // that field at zero.
  EXPECT_EQ(ImageChecksum(test::ReadWholeFile(StubPath())), computed);
}

}  // namespace
}  // namespace sx::pe
