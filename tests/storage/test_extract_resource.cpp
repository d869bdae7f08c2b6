// Compressed resources unpacked from a module loaded as data, as the stub unpacks its
// client DLL and dialog library. The module is a copy of this test program to which
// Windows's own resource updater added the resources.
#include "storage/extract_resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/resource_stream.h"
#include "rtl/win_handles.h"
#include "storage/message_table.h"
#include "tests/storage/package_builder.h"
#include "tests/support/temp_dir.h"

namespace sx {
namespace {

// Returns the path of a module.exe in dir that holds data as an RT_RCDATA resource called name.
// The EXPECT checks record a failure but still let the path be returned, so callers assert that
// the module loaded before they use it.
std::string ModuleWith(const test::TTempDir& dir, const std::string& name, const std::string& data) {
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string copy = dir.File("module.exe");
  EXPECT_TRUE(::CopyFileA(self, copy.c_str(), FALSE));
  HANDLE update = ::BeginUpdateResourceA(copy.c_str(), FALSE);
  EXPECT_NE(update, nullptr);
  EXPECT_TRUE(::UpdateResourceA(update, RT_RCDATA, name.c_str(), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<char*>(data.data()), static_cast<DWORD>(data.size())));
  // Windows writes the queued resource to the file only at this call, so the copy must be loaded
  // after it. FALSE commits the update; TRUE would discard it.
  EXPECT_TRUE(::EndUpdateResourceA(update, FALSE));
  return copy;
}

TEST(ExtractResource, UnpacksAZlibResourceIntoAFile) {
  test::TTempDir dir;
  const std::string dll = test::Pattern(200000, 4);
  // Declared after dir and so destroyed before it: Windows does not delete a file while it is
  // loaded. The temporary path string lives until the load call has returned.
  TLibrary module(
      ::LoadLibraryExA(ModuleWith(dir, "CLIENT_DLL", test::Compress(dll)).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module.Valid());
  TFileInfo file;
  file.Compressed = 1;
  const std::string target = dir.File("qvSetupClient.Dll");
  EXPECT_TRUE(ExtractResource(module.Get(), "CLIENT_DLL", target, file, ""));
  EXPECT_EQ(test::ReadWholeFile(target), dll);
  // The copy has no resource of this name, which is reported by an exception and not by a false
  // result.
  EXPECT_THROW(ExtractResource(module.Get(), "DIALOGS", dir.File("ResLib.Dll"), file, ""), EResNotFound);
}

TEST(ExtractResource, PackageReadFromTheResourceOfAModule) {
  test::TTempDir dir;
  TSXHeaderSL header;
  header.Folders.Add("<TempDir>");
  auto entry = std::make_unique<TFileInfo>();
  entry->Name = "a.txt";
  // The length of "hello", the file data written last, behind the header and the message table.
  entry->StoredSize = 5;
  header.Files.push_back(std::move(entry));
  TStringList messages;
  for (const std::string& t : DefaultMessageTexts()) messages.Add(t);
  TMemoryStream package;
  header.SaveToStream(package);
  WriteMessageTable(package, messages);
  package.WriteBuffer("hello", 5);

  TLibrary module(
      ::LoadLibraryExA(ModuleWith(dir, "SX_STORAGE", test::Bytes(package)).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(module.Valid());
  TResourceStream storage(module.Get(), "SX_STORAGE", RT_RCDATA);
  TSXHeaderSL back;
  TStringList backMessages;
  ASSERT_TRUE(ReadPackageHeader(storage, back, backMessages));
  EXPECT_EQ(backMessages.Count(), kMessageTextCount);
  EXPECT_EQ(back.GetFile(0).Name, "a.txt");
  char data[5];
  // ReadPackageHeader leaves the stream just past the message table, where the first file's data
  // starts.
  storage.ReadBuffer(data, 5);
  EXPECT_EQ(std::string(data, 5), "hello");
}

}  // namespace
}  // namespace sx
