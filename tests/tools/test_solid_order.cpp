// The table order of solid packages built with solid_order = "type".
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/storage/package_builder.h"
#include "tests/tools/sxpack_fixture.h"
#include "tools/package_file.h"
#include "tools/solid_order.h"

namespace sx::tools {
namespace {

std::vector<std::string> NamesInOrder(const std::vector<TManifestFile>& files) {
  std::vector<std::string> names;
  for (const size_t i : TypeOrder(files)) names.push_back(files[i].Name);
  return names;
}

TManifestFile File(const std::string& name, bool compress = true, int32_t folder = 0) {
  TManifestFile f;
  f.Name = name;
  f.Compress = compress;
  f.Folder = folder;
  return f;
}

// By extension, then base name, regardless of ASCII case; the files stored as they are last, in
// the manifest's order; and the same order whatever order the manifest lists the others in.
TEST(SolidOrder, FilesAlikeStandTogetherWhateverTheManifestOrder) {
  const std::vector<TManifestFile> files = {File("x86_64\\b.dll"), File("raw.bin", false),    File("i386\\b.dll"),
                                            File("i386\\a.exe"),   File("doc\\README"),       File("x86_64\\A.DLL"),
                                            File("i386\\c.txt"),   File("i386\\raw2", false), File("b.dll", true, 1),
                                            File("b.dll", true, 0)};
  const std::vector<std::string> expected = {"doc\\README",   "x86_64\\A.DLL", "b.dll",       "b.dll",   "i386\\b.dll",
                                             "x86_64\\b.dll", "i386\\a.exe",   "i386\\c.txt", "raw.bin", "i386\\raw2"};
  EXPECT_EQ(NamesInOrder(files), expected);
  // Equal names in two folders: folder 0 first.
  const std::vector<size_t> order = TypeOrder(files);
  EXPECT_EQ(files[order[2]].Folder, 0);
  EXPECT_EQ(files[order[3]].Folder, 1);

  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::vector<TManifestFile> shuffled = files;
    // The raw files keep their own order; the others come in any.
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::stable_partition(shuffled.begin(), shuffled.end(), [](const TManifestFile& f) { return f.Compress; });
    std::vector<std::string> names = NamesInOrder(shuffled), raw;
    for (const TManifestFile& f : shuffled)
      if (!f.Compress) raw.push_back(f.Name);
    std::vector<std::string> want(expected.begin(), expected.end() - 2);
    want.insert(want.end(), raw.begin(), raw.end());
    EXPECT_EQ(names, want) << "round " << round;
  }
}

// Two builds of one library, in two folders far apart in the manifest: in table order each lands in
// a block of its own, in type order they share one, and the package is smaller. Every entry still
// installs its own file with what the manifest says of it (the setup INF, shared), the threads
// change no byte, and the manifest's order stays what a table-order build gives.
TEST(SolidOrder, TypeOrderPutsTwinsInOneBlockAndEveryEntryKeepsItsFile) {
  TProject project;
  std::mt19937 rng(11);
  std::string lib(60000, '\0');
  for (char& c : lib) c = static_cast<char>(rng());
  std::string twin = lib;
  for (size_t i = 0; i < twin.size(); i += 997) twin[i] = static_cast<char>(twin[i] ^ 0x5A);
  project.Payload("i386/lib.dll", lib);
  project.Payload("i386/notes.txt", test::Pattern(50000, 3));
  project.Payload("x86_64/lib.dll", twin);
  project.Payload("setup.inf", "[ShellLinks.Programs]\n");
  const std::string files =
      "[[files]]\nsource = \"i386/lib.dll\"\nname = 'i386\\lib.dll'\nshared = true\n"
      "[[files]]\nsource = \"i386/notes.txt\"\nname = 'i386\\notes.txt'\n"
      "[[files]]\nsource = \"setup.inf\"\ncompress = false\n"
      "[[files]]\nsource = \"x86_64/lib.dll\"\nname = 'x86_64\\lib.dll'\n";
  const std::string head = "[package]\ncompression = \"solid\"\n";
  const std::string tail = "[target]\nask_folder = true\n[setup]\nsetup_inf = \"setup.inf\"\n" + files;
  TBuildOptions options;
  options.SolidStreamSize = 65536 * 2;  // a lib and a text file fit, two libs and a text do not

  const fs::path tableFile = project.Build(head + tail, options);
  const std::string table = ReadWholeFile(tableFile.string());
  {
    TPackageFile p(tableFile);
    std::vector<std::string> names;
    for (const auto& e : p.Header().Files) names.push_back(e->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"i386\\lib.dll", "i386\\notes.txt", "setup.inf", "x86_64\\lib.dll"}));
  }
  std::string first;
  for (unsigned threads : {1u, 8u}) {
    options.Limits.Threads = threads;
    const fs::path file = project.Build(head + "solid_order = \"type\"\n" + tail, options);
    const std::string bytes = ReadWholeFile(file.string());
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << threads << " threads";
    EXPECT_LT(bytes.size() + 40000, table.size()) << "the twins share a stream";
    TPackageFile p(file);
    const auto& h = p.Header();
    ASSERT_EQ(h.Files.size(), 4u);
    const std::vector<std::string> names = {"i386\\lib.dll", "x86_64\\lib.dll", "i386\\notes.txt", "setup.inf"};
    const std::vector<std::string> contents = {lib, twin, test::Pattern(50000, 3), "[ShellLinks.Programs]\n"};
    const std::vector<uint8_t> coding = {kSolidFirst, kSolidNext, kSolidFirst, kStoredAsIs};
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(h.Files[i]->Name, names[i]);
      EXPECT_EQ(h.Files[i]->Compressed, coding[i]) << names[i];
      EXPECT_EQ(h.Files[i]->Shared, i == 0) << names[i];
    }
    for (int i : {3, 0, 1, 2, 1})
      EXPECT_EQ(project.Decoded(p, i), contents[static_cast<size_t>(i)]) << names[static_cast<size_t>(i)];
    EXPECT_EQ(h.SetupInfIndex, 3);
  }
}

TEST(SolidOrder, OnlyTheKnownOrdersOfASolidPackageAreTaken) {
  TProject project;
  project.Payload("a.bin", "a");
  const std::string files = "[[files]]\nsource = \"a.bin\"\n";
  const struct {
    const char* package;
    const char* message;
  } cases[] = {
      {"compression = \"solid\"\nsolid_order = \"size\"\n", "solid_order is \"table\""},
      {"solid_order = \"type\"\n", "solid_order is for a package with compression = \"solid\""},
  };
  for (const auto& c : cases) {
    try {
      project.Build(std::string("[package]\n") + c.package + files);
      ADD_FAILURE() << c.package << " was taken";
    } catch (const EBadInput& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("manifest.toml:"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sx::tools
