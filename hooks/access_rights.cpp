/*
 * Answers whether this process may write somewhere by really writing there and then undoing it.
 * Both tests turn any exception into false, so HasAdminAccess can chain them as plain conditions.
 */
#include "hooks/access_rights.h"

#include "common/folder_helpers.h"
#include "rtl/registry.h"
#include "rtl/wide_text.h"
#include "rtl/win_handles.h"
#include "system/file_helpers.h"
#include "system/path_macros.h"

namespace sx {

namespace {
const char kTestValue[] = "CheckWriteKey.TestValue";
}

bool TestFolderWrite(const std::string& folder) {
  try {
    const std::string path = ExpandPathMacros(folder);
    TStringList created;
    bool result = ForceFoldersRecorded(path, &created);
    if (result) {
      // Existing folders prove nothing about write access, so the answer starts again from false
      // and only a created file makes it true.
      result = false;
      if (FolderExists(path)) {
        const std::string probe = MakeTempFileName(path);
        THandle file(
            ::CreateFileW(TWidePath(probe), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        result = file.Valid();
        // Closed before the delete: the handle shares nothing, so the file could not be deleted
        // while it is open.
        file.Close();
        ::DeleteFileW(TWidePath(probe));
      }
    }
    // Backwards, because a folder can be removed only once the folders made inside it are gone.
    for (int i = created.Count() - 1; i >= 0; --i) RemoveFolder(created[i]);
    return result;
  } catch (...) {
    return false;
  }
}

bool TestRegistryWrite(HKEY root, const std::string& key) {
  try {
    TRegistry registry;
    registry.SetRootKey(root);
    bool createdHere = false;
    if (!registry.KeyExists(key)) {
      if (!registry.OpenKey(key, true)) return false;
      createdHere = true;
      registry.CloseKey();
    }
    if (!registry.OpenKey(key, false)) return false;
    registry.WriteString(kTestValue, kTestValue);
    registry.DeleteValue(kTestValue);
    registry.CloseKey();
    // A key that was there before is kept; one made here must also be deletable for the test to
    // pass.
    if (createdHere && !registry.DeleteKey(key)) return false;
    return true;
  } catch (...) {
    return false;
  }
}

bool HasAdminAccess() {
  return TestFolderWrite("<ProgramFilesDir>") && TestFolderWrite("<WindowsDir>") && TestFolderWrite("<SystemDir>") &&
         TestRegistryWrite(HKEY_CURRENT_USER, "Software") && TestRegistryWrite(HKEY_LOCAL_MACHINE, "Software") &&
         TestRegistryWrite(HKEY_CLASSES_ROOT, "Classes");
}

}  // namespace sx
