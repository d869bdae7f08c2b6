// Holds a file open without delete sharing, as a running program holds its DLL, until told
// to let go: creates PATH.held when it has the file, ends when PATH.release appears (or after
// two minutes).
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string path = argv[1];
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE held = ::CreateFileA((path + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ::CloseHandle(held);
  for (int i = 0; i < 1200; ++i) {
    if (::GetFileAttributesA((path + ".release").c_str()) != INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(100);
  }
  ::CloseHandle(file);
  return 0;
}
