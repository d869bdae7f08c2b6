// Breaks the import rule on purpose, once through the import table and once through a
// delay-loaded DLL, so that the rule's check is seen to name both. Never run by the tests.
#include <windows.h>

#include "rtl/win_handles.h"

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  sx::THandle file(::CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ::MessageBoxA(nullptr, argv[1], file ? "opened" : "not opened", MB_OK);
  return 0;
}
