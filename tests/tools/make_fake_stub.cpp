// Writes the stand-in for the setup stub to the file named, for the tool's script tests on the
// build machine, where no win32 build need be.
#include <cstdio>
#include <fstream>

#include "tests/tools/fake_stub.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fake_stub FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << sx::tools::FakeStub();
  out.close();
  return out ? 0 : 1;
}
