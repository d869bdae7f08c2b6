// Windows is the judge of what the resource writer produces.
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include "pe/pe_image.h"
#include "rtl/win_handles.h"
#include "storage/message_table.h"
#include "tests/support/temp_dir.h"
#include "tests/support/win_process.h"

namespace sx::pe {
namespace {

std::string StubPath() { return test::WinPath(SX_STUB_PATH); }

std::string ResourceOf(HMODULE module, LPCSTR name, LPCSTR type) {
  HRSRC info = ::FindResourceA(module, name, type);
  if (!info) return "<missing>";
  HGLOBAL data = ::LoadResource(module, info);
  return std::string(static_cast<const char*>(::LockResource(data)), ::SizeofResource(module, info));
}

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
  header.Options2 = so2Silent | so2NoFinalMessage;
  TStringList messages;
  for (const std::string& t : DefaultMessageTexts()) messages.Add(t);
  TMemoryStream package;
  header.SaveToStream(package);
  WriteMessageTable(package, messages);
  const std::string storage = std::string(static_cast<const char*>(package.Memory()), package.Size()) +
                              std::string(300000, 'P');  // data beyond the file table is never read
  const std::string client = "zlib stream of a DLL";
  const std::string setup = dir.File("setup.exe");
  test::WriteWholeFile(setup, TPeImage(stub).WithResources({
      {TResourceId::Number(kRtRcData), TResourceId::Named("SX_STORAGE"), kLangNeutral, 0, storage},
      {TResourceId::Number(kRtRcData), TResourceId::Named("CLIENT_DLL"), kLangNeutral, 0, client},
  }));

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

TEST(PeWriter, ResourceOnlyDllLoadsAsData) {
  test::TTempDir dir;
  const std::string path = dir.File("package.dll");
  test::WriteWholeFile(path, MakeResourceOnlyDll({
      {TResourceId::Number(kRtRcData), TResourceId::Named("SX_STORAGE"), kLangNeutral, 0, "package bytes"},
  }));
  TLibrary module(::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module.Valid());
  EXPECT_EQ(ResourceOf(module.Get(), "SX_STORAGE", RT_RCDATA), "package bytes");
  DWORD stored = 0;
  EXPECT_EQ(SystemChecksum(path, &stored), stored);
}

TEST(PeWriter, OurChecksumIsTheSystemsOnTheLinkersOutput) {
  DWORD stored = 0;
  DWORD computed = SystemChecksum(StubPath(), &stored);
  EXPECT_EQ(ImageChecksum(test::ReadWholeFile(StubPath())), computed);
}

}  // namespace
}  // namespace sx::pe
