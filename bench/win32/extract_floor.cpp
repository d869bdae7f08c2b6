// What an install cannot avoid, one part at a time, as the floors of bench/extract.sh. Each
// mode is a whole program, so that run_measured times it like the stub, start included:
//   extract_floor start                  returns at once: starting a program
//   extract_floor inflate STREAM         inflates a zlib stream file, mapped as the stub maps its
//                                        package, into a reused buffer
//   extract_floor write TARGET MIB       writes MIB MiB into TARGET in 1 MiB pieces
//   extract_floor create LIST            creates the files that LIST names ("size path" lines;
//                                        folders are made as they first appear)
// Inflate and write also print their own time without the start: "work_seconds=S". The
// inflate time includes mapping the stream and paging it in: the stub cannot avoid that either.
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "seconds_now.h"

namespace {

int Inflate(const char* path) {
  const double start = SecondsNow();
  HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const DWORD size = ::GetFileSize(file, nullptr);
  HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* packed = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  int result = Z_DATA_ERROR;
  if (packed) {
    std::vector<unsigned char> out(1 << 20);  // the stub's piece size
    z_stream z{};
    inflateInit(&z);
    z.next_in = static_cast<Bytef*>(const_cast<void*>(packed));
    z.avail_in = size;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = inflate(&z, Z_NO_FLUSH);
    } while (result == Z_OK);
    inflateEnd(&z);
    ::UnmapViewOfFile(packed);
  }
  if (mapping) ::CloseHandle(mapping);
  ::CloseHandle(file);
  std::printf("work_seconds=%.3f\n", SecondsNow() - start);
  return result == Z_STREAM_END ? 0 : 1;
}

bool WriteFileOf(const char* path, const std::vector<char>& piece, unsigned long long bytes) {
  HANDLE file = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && bytes > 0) {
    const DWORD n = static_cast<DWORD>(bytes < piece.size() ? bytes : piece.size());
    DWORD written = 0;
    ok = ::WriteFile(file, piece.data(), n, &written, nullptr) && written == n;
    bytes -= n;
  }
  return ::CloseHandle(file) && ok;
}

int Write(const char* path, const char* mib) {
  std::vector<char> piece(1 << 20, 'w');
  const double start = SecondsNow();
  const bool ok = WriteFileOf(path, piece, std::strtoull(mib, nullptr, 10) << 20);
  std::printf("work_seconds=%.3f\n", SecondsNow() - start);
  return ok ? 0 : 1;
}

int Create(const char* list) {
  FILE* in = std::fopen(list, "r");
  if (!in) return 1;
  std::vector<char> piece(1 << 20, 'c');
  std::string madeFolder;
  char line[1024];
  unsigned long long size;
  char path[1000];
  while (std::fgets(line, sizeof line, in)) {
    if (std::sscanf(line, "%llu %999[^\r\n]", &size, path) != 2) continue;
    std::string folder(path);
    folder.resize(folder.find_last_of('\\'));
    if (folder != madeFolder) {
      for (size_t cut = folder.find('\\', 3); cut != std::string::npos; cut = folder.find('\\', cut + 1))
        ::CreateDirectoryA(folder.substr(0, cut).c_str(), nullptr);
      ::CreateDirectoryA(folder.c_str(), nullptr);
      madeFolder = folder;
    }
    if (!WriteFileOf(path, piece, size)) return 1;
  }
  std::fclose(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "start") return 0;
  if (mode == "inflate" && argc == 3) return Inflate(argv[2]);
  if (mode == "write" && argc == 4) return Write(argv[2], argv[3]);
  if (mode == "create" && argc == 3) return Create(argv[2]);
  return 2;
}
