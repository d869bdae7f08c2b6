// Bare zlib inflate of a zlib stream file, timed, as the 32-bit reference for the stub's
// extraction: prints "seconds=S bytes=N".
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  std::vector<unsigned char> packed;
  unsigned char chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) packed.insert(packed.end(), chunk, chunk + n);
  std::fclose(in);
  // Into a fixed buffer that is reused, as the stub writes pieces to its target.
  std::vector<unsigned char> out(61440);
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);
  z_stream z{};
  inflateInit(&z);
  z.next_in = packed.data();
  z.avail_in = static_cast<uInt>(packed.size());
  unsigned long long total = 0;
  int result;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
  } while (result == Z_OK);
  inflateEnd(&z);
  ::QueryPerformanceCounter(&end);
  std::printf("seconds=%.3f bytes=%llu\n", double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart), total);
  return result == Z_STREAM_END ? 0 : 1;
}
