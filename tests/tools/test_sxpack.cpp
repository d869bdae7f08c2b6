/*
 * Builds packages and setup programs from small manifests in temporary projects and reads them
 * back, to check that what the author wrote is what the package holds. The tests that begin with
 * TProject call the library directly: a manifest is loaded, BuildPackage stores the files, and
 * TPackageFile opens the result and decodes it. The tests on the SxpackCli fixture run the sxpack
 * program instead and judge its exit code, its output and the files it leaves. Bad input is
 * expected as EBadInput in the library and as exit code 1 on the command line, where a usage error
 * gives 2. Most tests are tables of cases, each case with a project of its own or a manifest
 * written afresh, so that nothing carries over from one to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include <sys/stat.h>
#include <zlib.h>
#include <nlohmann/json.hpp>
#include <random>

#include "common/shown_text.h"
#include "pe/pe_image.h"
#include "storage/message_table.h"
#include "tests/storage/package_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/fake_stub.h"
#include "tests/tools/sxpack_fixture.h"
#include "tools/commands.h"
#include "tools/manifest.h"
#include "tools/package_builder.h"
#include "tools/package_file.h"
#include "tools/setup_program.h"
#include "tools/solid_lzma.h"

namespace sx::tools {
namespace {

// Four files cover the kinds of content: nothing at all, 3 MiB of pattern, a long run that
// compresses well, and a short file stored as it is. The files are decoded by their index, which
// is the order of the [[files]] entries, so moving an entry in the manifest means renumbering the
// checks.
TEST(Sxpack, RoundTripsOfFilesStoredCompressedAndEncrypted) {
  const std::string big = test::Pattern(3 << 20, 2), text(200000, 'a');
  struct Case {
    const char* what;
    std::string password;
    int level;
  };
  for (const Case& c :
       {Case{"plain", "", 12}, Case{"level 0", "", 0}, Case{"fast", "", 1}, Case{"encrypted", "s3cret", 12}}) {
    TProject project;
    project.Payload("payload/empty.bin", "");
    project.Payload("payload/big.bin", big);
    project.Payload("payload/text.txt", text);
    project.Payload("payload/raw.bin", "stored as it is");
    // An empty password in the manifest means no encryption, so the same text serves the plain and
    // the encrypted case. The TOML is a raw string: a double backslash in it is the TOML escape
    // for one, and the package holds docs\text.txt.
    const fs::path file = project.Build(std::string("[package]\npassword = \"") + c.password + "\"\n" + R"(
[target]
ask_folder = true
[[folders]]
path = "<ProgramFilesDir>\\Demo"
[[files]]
source = "payload/empty.bin"
folder = 0
[[files]]
source = "payload/big.bin"
folder = 0
[[files]]
source = "payload/text.txt"
name = "docs\\text.txt"
[[files]]
source = "payload/raw.bin"
compress = false
folder = 0
)",
                                        c.level);
    TPackageFile p(file);
    ASSERT_EQ(p.Header().Files.size(), 4u) << c.what;
    EXPECT_EQ(p.Encrypted(), !c.password.empty());
    EXPECT_EQ(project.Decoded(p, 0, c.password), "");
    EXPECT_EQ(project.Decoded(p, 1, c.password), big) << c.what;
    EXPECT_EQ(project.Decoded(p, 2, c.password), text);
    EXPECT_EQ(project.Decoded(p, 3, c.password), "stored as it is");
    EXPECT_EQ(p.Header().GetFile(2).Name, "docs\\text.txt");
    // This entry names no folder, and -1 stands for the target folder chosen at run time. That is
    // why the manifest needs ask_folder.
    EXPECT_EQ(p.Header().GetFile(2).FolderIndex, -1);
    EXPECT_EQ(p.Header().GetFile(3).Compressed, 0);
    EXPECT_EQ(p.Header().GetFile(1).OriginalSize, static_cast<int32_t>(big.size()));
    if (!c.password.empty()) {
      // The encrypted data is padded to a multiple of 8 bytes: the 15 bytes of "stored as it is"
      // take 16. PlainSize keeps the 15, so that the decoder can drop the padding and return
      // exactly the file.
      EXPECT_EQ(p.Header().GetFile(3).StoredSize, 16);
      EXPECT_EQ(p.Header().GetFile(3).PlainSize, 15);
      EXPECT_NO_THROW(p.CheckPassword(c.password));
      // A wrong password and an empty one must both be refused by the check alone, before any file
      // is decoded.
      EXPECT_THROW(p.CheckPassword("wrong"), EBadInput);
      EXPECT_THROW(p.CheckPassword(""), EBadInput);
    }
    // The files' data lie back to back: the second begins where the first one's stored bytes end,
    // with no gap between them.
    EXPECT_EQ(p.DataOffsets()[1], p.DataOffsets()[0] + static_cast<size_t>(p.Header().GetFile(0).StoredSize));
  }
}

// What the stub's inflate makes of a zlib stream; the whole stream must be used.
std::string Inflate(const std::string& stream) {
  // The structure starts zeroed because zlib reads its allocator fields in inflateInit; null there
  // selects the default ones.
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  // The input field of zlib is not const unless the library is configured so. The cast is sound
  // because inflate only reads its input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char buffer[1 << 16];
  int ret = Z_OK;
  // Each pass offers the whole 64 KiB buffer again and appends only the part that was filled,
  // which is its size less avail_out. The loop ends at the end of the stream or at an error. A
  // stream cut short ends it too, since inflate reports Z_BUF_ERROR once it can make no more
  // progress.
  while (ret == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    ret = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(ret, Z_STREAM_END) << "the stream is not whole";
  // Input left over would mean that the stream ended early, for instance after the first block,
  // with the others behind it unread.
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream";
  inflateEnd(&z);
  return out;
}

// Text, noise and runs, so that blocks end in every kind of deflate block.
std::string Mixed(size_t size, unsigned seed) {
  // Starts from a pattern, overwrites the first 20000 bytes of every 50000 with noise, and then
  // lays a run of 30000 equal bytes over it from a third of the size on. For 300000 bytes the run
  // covers 100000 to 129999, noise included. Both loops are bounded by the size, so 10 bytes
  // become three of noise and seven of the run. The generator is seeded, so the same size and seed
  // give the same data.
  std::string data = test::Pattern(size, seed);
  std::mt19937 rng(seed);
  for (size_t at = 0; at < size; at += 50000)
    for (size_t i = at; i < std::min(size, at + 20000); ++i) data[i] = static_cast<char>(rng());
  for (size_t i = size / 3; i < std::min(size, size / 3 + 30000); ++i) data[i] = 'r';
  return data;
}

// A large file's blocks, compressed on any number of threads, make one zlib stream that
// plain inflate reads back, and the same bytes whatever the number of threads.
TEST(Sxpack, BlocksCompressedInParallelMakeOneZlibStream) {
  struct Case {
    size_t size, block;
    int level;
  };
  // The sizes aim at the edges of the split: blocks of a single byte, a size that divides evenly
  // (1 MiB into four blocks of 256 KiB), and 123457 bytes in blocks of 123456, which leaves a last
  // block of one byte. The levels run from 0, which stores, to 12.
  for (const Case& c :
       {Case{10, 1, 12}, Case{1000, 7, 12}, Case{5000, 999, 1}, Case{300000, 4096, 6}, Case{700001, 65537, 12},
        Case{700001, 100003, 0}, Case{1 << 20, 1 << 18, 9}, Case{123457, 123456, 12}}) {
    const std::string data = Mixed(c.size, static_cast<unsigned>(c.block));
    // The result on one thread is the reference. It is inflated once, and the result on 8 threads
    // then only has to equal it byte for byte.
    const std::string one = ZlibCompressInBlocks(data, c.level, c.block, 1);
    EXPECT_EQ(Inflate(one), data) << c.size << "/" << c.block;
    EXPECT_EQ(ZlibCompressInBlocks(data, c.level, c.block, 8), one) << c.size << "/" << c.block;
    // 0x78 is the first byte of a zlib header for deflate with a 32 KiB window. A raw deflate
    // stream or another container would begin differently.
    EXPECT_EQ(static_cast<uint8_t>(one[0]), 0x78);
  }
}

TEST(Sxpack, FilesAboveTheBlockSizeRoundTripAndTheThreadsChangeNoByte) {
  const std::string big = Mixed(900001, 3), small = Mixed(5000, 4);
  for (const std::string password : {"", "s3cret"}) {
    TProject project;
    project.Payload("big.bin", big);
    project.Payload("small.bin", small);
    // The same big file is listed twice, once compressed and once stored as it is under another
    // name, so one package shows both paths through the builder. The name is needed because two
    // entries must not install the same file.
    const std::string toml = "[package]\npassword = \"" + password +
                             "\"\n[target]\nask_folder = true\n"
                             "[[files]]\nsource = \"big.bin\"\n[[files]]\nsource = \"small.bin\"\n"
                             "[[files]]\nsource = \"big.bin\"\nname = \"raw.bin\"\ncompress = false\n";
    std::string first;
    for (unsigned threads : {1u, 3u, 16u}) {
      TBuildOptions options;
      // With blocks of 65521 bytes the big file needs 14 of them (13 come to 851773 of its 900001
      // bytes) and the small one fits into one. The 16 threads below are thus more than one file
      // has blocks.
      options.BlockSize = 65521;
      options.Limits.Threads = threads;
      const fs::path file = project.Build(toml, options);
      // The first build, on one thread, becomes the reference for the later ones. All builds of
      // one project go to a file that is read here before the next build.
      if (first.empty()) first = ReadWholeFile(file.string());
      EXPECT_EQ(ReadWholeFile(file.string()), first) << threads << " threads";
      TPackageFile p(file);
      EXPECT_EQ(project.Decoded(p, 0, password), big) << password;
      EXPECT_EQ(project.Decoded(p, 1, password), small);
      EXPECT_EQ(project.Decoded(p, 2, password), big);
      // Without a password the size is that of the file, 900001. With one it is rounded up to the
      // next multiple of 8: (900001 + 7) / 8 * 8 = 900008.
      EXPECT_EQ(p.Header().GetFile(2).StoredSize,
                static_cast<int32_t>(password.empty() ? big.size() : (big.size() + 7) / 8 * 8));
      // The checksum written into the image must equal the one computed from its bytes, for each
      // password and each number of threads.
      EXPECT_EQ(p.StoredChecksum(), p.Checksum());
    }
  }
}

// A solid package: small files share a block, a file larger than a stream is a block of its
// own cut into several streams, a file stored as it is stands between blocks. Every file reads
// back in table order and out of it (a block decoded again up to the file, as a retry does),
// encrypted or not, and the threads change no byte.
TEST(Sxpack, SolidBlocksHoldTheFilesInTableOrderAndReadBackInAnyOrder) {
  const std::string big = Mixed(300001, 5), a = Mixed(20000, 6), b = test::Pattern(30000, 7);
  for (const std::string password : {"", "s3cret"}) {
    TProject project;
    project.Payload("a.bin", a);
    project.Payload("b.bin", b);
    project.Payload("big.bin", big);
    project.Payload("empty.bin", "");
    const std::string toml = "[package]\ncompression = \"solid\"\npassword = \"" + password +
                             "\"\n[target]\nask_folder = true\n"
                             "[[files]]\nsource = \"a.bin\"\n[[files]]\nsource = \"empty.bin\"\n"
                             "[[files]]\nsource = \"b.bin\"\n[[files]]\nsource = \"big.bin\"\n"
                             "[[files]]\nsource = \"a.bin\"\nname = \"raw.bin\"\ncompress = false\n"
                             "[[files]]\nsource = \"b.bin\"\nname = \"last.bin\"\n";
    std::string first;
    for (unsigned threads : {1u, 8u}) {
      TBuildOptions options;
      // The stream size decides the blocks. The 20000 bytes of a.bin, the empty file and the 30000
      // of b.bin come to 50000, which fits into 65536, while big.bin with 300001 does not fit and
      // starts anew.
      options.SolidStreamSize = 65536;
      options.Limits.Threads = threads;
      const fs::path file = project.Build(toml, options);
      if (first.empty()) first = ReadWholeFile(file.string());
      EXPECT_EQ(ReadWholeFile(file.string()), first) << threads << " threads";
      TPackageFile p(file);
      // kSolidFirst marks a file that opens a block and kSolidNext one that continues it. The last
      // file opens a block although it is small, because the file stored as it is stands before it
      // and ends the run.
      const std::vector<uint8_t> coding = {kSolidFirst, kSolidNext, kSolidNext, kSolidFirst, kStoredAsIs, kSolidFirst};
      const std::vector<std::string> bytes = {a, "", b, big, a, b};
      for (size_t i = 0; i < coding.size(); ++i)
        EXPECT_EQ(p.Header().GetFile(static_cast<int>(i)).Compressed, coding[i]) << i;
      // An empty file in the middle of a block adds no stored bytes of its own, yet keeps its
      // place in the table and must still decode to nothing.
      EXPECT_EQ(p.Header().GetFile(1).StoredSize, 0);
      // The first six indexes go through the table in order. The last four jump: from file 2 back
      // to file 0 of the same block, so the block has to be decoded again from its start, and then
      // on to other blocks.
      for (int i : {0, 1, 2, 3, 4, 5, 2, 0, 3, 5})
        EXPECT_EQ(project.Decoded(p, i, password), bytes[static_cast<size_t>(i)]) << password << " file " << i;
    }
  }
}

// The sources are checked before any is read: what the format or the system cannot take is
// refused by name, and nothing is left behind.
TEST(Sxpack, SourcesThatAPackageCannotTakeAreRefusedByName) {
  // The function changes the project and the loaded manifest just before the build. Loading
  // already refuses a source such as a pipe, so each case starts from a valid manifest and swaps
  // the source afterwards; only then are the checks of BuildPackage reached.
  struct Case {
    const char* what;
    std::function<void(TProject&, TManifest&)> make;
    std::string message;
  };
  const Case cases[] = {
      {"a file of 2 GiB (sparse)",
       [](TProject& p, TManifest& m) {
         // 0x80000000 is 2147483648, one byte more than a signed 32-bit size can hold. Resizing
         // sets the length without writing data, so the file takes hardly any room on a file
         // system with sparse files.
         fs::resize_file(p.dir.File("a.bin"), 0x80000000ull);
         (void)m;
       },
       "a.bin is 2147483648 bytes: a file in a package holds at most 2147483647 bytes"},
      {"files stored as they are beyond what a program can hold",
       [](TProject& p, TManifest& m) {
         // Each file has 805306368 bytes. Two come to 1610612736, still under the limit of
         // 2130706432; the third brings the sum to 2415919104, so the message has to name
         // raw2.bin. No single file breaks the limit for one file.
         for (int i = 0; i < 3; ++i) {
           const std::string name = "raw" + std::to_string(i) + ".bin";
           p.Payload(name, "");
           fs::resize_file(p.dir.File(name), 0x30000000ull);
           // The entry is filled in by position: source, name, folder, compress, and the place
           // used in messages. The false for compress matters, since the limit tested here is for
           // files stored as they are. The places begin at files[1] because a.bin is files[0].
           m.Files.push_back({p.dir.File(name), name, -1, false, "files[" + std::to_string(i + 1) + "]"});
         }
       },
       "raw2.bin: the files stored as they are come to more than 2130706432 bytes"},
      {"a folder",
       [](TProject& p, TManifest& m) {
         fs::create_directory(p.dir.File("dir"));
         m.Files[0].Source = p.dir.File("dir");
       },
       "dir is a folder: a package takes regular files only"},
      {"a fifo",
       [](TProject& p, TManifest& m) {
         ASSERT_EQ(::mkfifo(p.dir.File("pipe").c_str(), 0600), 0);
         m.Files[0].Source = p.dir.File("pipe");
       },
       "pipe is a pipe (fifo): a package takes regular files only"},
      {"a device", [](TProject&, TManifest& m) { m.Files[0].Source = "/dev/zero"; },
       "/dev/zero is a device: a package takes regular files only"},
  };
  for (const Case& c : cases) {
    TProject project;
    project.Payload("a.bin", "a");
    TManifest m = LoadManifest(project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n"));
    c.make(project, m);
    // The entries are counted after the case has made its files and before the build, so the files
    // of the case itself are not taken for leftovers. The build is given the same folder, so a
    // temporary file that it left there would raise the count.
    const auto before = std::distance(fs::directory_iterator(project.dir.Path()), fs::directory_iterator());
    try {
      BuildPackage(m, {}, project.dir.Path());
      ADD_FAILURE() << "taken: " << c.what;
    } catch (const EBadInput& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(project.dir.Path()), fs::directory_iterator()), before) << c.what;
  }
}

TEST(Sxpack, NoFilesIsAValidPackage) {
  TProject project;
  // With no file there is nothing that would go to the target folder, so the manifest needs no
  // [target]. The message table is still complete, and the setup name is its text 0.
  TPackageFile p(project.Build("[package]\nsetup_name = \"Empty\"\n"));
  EXPECT_TRUE(p.Header().Files.empty());
  EXPECT_EQ(p.Messages().Count(), kShownTextEnd);
  EXPECT_EQ(p.Messages()[0], "Empty");
}

TEST(Sxpack, EveryOptionAndSetupFieldReachesTheHeader) {
  TProject project;
  project.Payload("setup.inf", "[Registry]\n");
  project.Payload("client.dll", "MZ client");
  // One manifest sets as many keys as can stand together, each to a value that differs from its
  // default or can be told apart, and the checks below go through the header field by field. A new
  // key belongs here with a check of its own.
  const fs::path file = project.Build(R"(
[package]
setup_name = "Full Setup"
product_name = "Full"
version = "2.0.1"
publisher = "Full Makers"
silent = true
final_message = false
password = "pw"
[target]
ask_folder = true
default_folder = "<ProgramFilesDir>\\Full"
numbered_folder = true
[command]
path = "<AppDir>\\full.exe"
params = "/first"
run = true
wait = true
[setup]
setup_inf = "setup.inf"
temp_folder = 1
delete_temp_folder = true
require_admin = true
ask_all_users = true
component_folder = 1
delete_components = true
file_stamp = 2009-08-09T12:00:00
keep_copy_path = "<WinDir>\\full-setup.exe"
keep_copy_key = "Software\\Full"
aux_strings_1 = ["one"]
aux_strings_2 = ["two", "three"]
[uninstall]
register = true
data_folder = "<ProgramFilesDir>\\Full"
icon = "full.exe,0"
after_command = "cleanup.exe"
after_params = "/all"
previous_versions = ["<ProductName> 1.0", "Old"]
[plugins]
client_dll = "client.dll"
[[folders]]
path = "<ProgramFilesDir>\\Full"
uninstall = true
[[folders]]
path = "<TempDir>\\full"
[[files]]
source = "setup.inf"
folder = 0
[messages]
"3" = """Welcome.
Line two."""
"21" = "Full %d"
)");
  TPackageFile p(file);
  const TSXHeaderSL& h = p.Header();
  // The whole set of flags is compared, not bit by bit, so a flag that is set without being asked
  // for fails the test just as a missing one does.
  EXPECT_EQ(h.Options1, soPassword | soRunCommand | soDefaultFolder | soNumberedFolder | soAskFolder |
                            soDeleteTempFolder | soWaitForCommand);
  EXPECT_EQ(h.Options2, so2ClientDll | so2Uninstall | so2NoFinalMessage | so2Silent | so2ProductInfo | so2StoredChecks);
  EXPECT_EQ(h.DisplayVersion, "2.0.1");
  EXPECT_EQ(h.Publisher, "Full Makers");
  EXPECT_TRUE(p.HasClientDll());
  // The manifest names the INF by its file name, while the header holds an index into the file
  // table. Here it is the first and only file.
  EXPECT_EQ(h.SetupInfIndex, 0);
  EXPECT_EQ(h.TempFolderIndex, 1);
  EXPECT_EQ(h.DefaultFolder, "<ProgramFilesDir>\\Full");
  EXPECT_EQ(h.Command, "<AppDir>\\full.exe");
  EXPECT_EQ(h.CommandParams, "/first");
  EXPECT_EQ(h.Folders.Count(), 2);
  EXPECT_EQ(h.PreviousVersions[0], "<ProductName> 1.0");
  // The mask holds one bit for each folder, with bit 0 for the first. Only that folder has
  // uninstall = true, so the mask is 1.
  EXPECT_EQ(h.UninstallFolderMask, 1u);
  EXPECT_EQ(h.UninstallDataFolder, "<ProgramFilesDir>\\Full");
  EXPECT_EQ(h.UninstallIcon, "full.exe,0");
  EXPECT_EQ(h.AfterUninstallCmd, "cleanup.exe");
  EXPECT_EQ(h.AfterUninstallParams, "/all");
  EXPECT_EQ(h.AuxStrings2.Count(), 2);
  EXPECT_EQ(h.StampFiles, 1);
  // The stamp counts days from 1899-12-30, with the time of day as a fraction. 2009-08-09 is day
  // 40034, and noon adds a half.
  EXPECT_DOUBLE_EQ(h.FileStamp, 40034.5);
  EXPECT_EQ(h.KeepSetupCopy, 1);
  EXPECT_EQ(h.SetupCopyKey, "Software\\Full");
  EXPECT_EQ(h.RequireAdmin, 1);
  EXPECT_EQ(h.AskAllUsers, 1);
  EXPECT_EQ(h.ComponentFolderIndex, 1);
  EXPECT_EQ(h.DeleteComponents, 1);
  // A line break in a manifest text is stored as the two characters backslash and n, not as a
  // control character, because the table keeps each text on one line.
  EXPECT_EQ(p.Messages()[3], "Welcome.\\nLine two.");
  EXPECT_EQ(p.Messages()[21], "Full %d");
  // A text that [messages] does not give keeps its default, even when others around it are
  // replaced.
  EXPECT_EQ(p.Messages()[4], "Extracting files. Please wait...");
}

// What the system's list shows beyond name, version and publisher: records of the setup part
// that earlier setups keep unread, and info shows them under the manifest's names.
TEST_F(SxpackCli, TheRegistrationsFurtherValuesAreRecordedAndShown) {
  // Texts in the package's code page (1252 here), as every other.
  struct Case {
    const char* package;  // the [package] lines
    const char* setup;    // the [setup] lines
    std::vector<std::string> recorded;
    nlohmann::json url, major, minor;
    bool allowSystem;
    const char* productCode = nullptr;  // also allow_downgrade when given
  };
  // The four cases are a version with a suffix and every contact value, a product code that allows
  // downgrades, a version of one number, and a version that begins with a letter. In the JSON
  // columns nullptr stands for null, the value that info gives where nothing is recorded.
  const Case cases[] = {
      {"version = \"2.1.0-beta\"\nurl = \"https://example.org/app\"\nhelp_url = \"https://example.org/help\"\n"
       "contact = \"Support Desk\"\ncomments = \"Tools for \\u00e9t\\u00e9 = summer\"\n",
       "require_admin = false\nallow_system = true\n",
       {"sURLInfoAbout=https://example.org/app", "sHelpLink=https://example.org/help", "sContact=Support Desk",
        "sComments=Tools for \xe9t\xe9 = summer", "dVersionMajor=2", "dVersionMinor=1"},
       "https://example.org/app",
       2,
       1,
       true},
      {"version = \"3\"\nproduct_code = \"{6B29FC40-CA47-1067-B31D-00DD010662DA}\"\n",
       "allow_downgrade = true\n",
       {"dVersionMajor=3", "dVersionMinor=0"},
       nullptr,
       3,
       0,
       false,
       "{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
      // A single number: minor 0. A version without leading numbers gives neither.
      {"version = \"7\"\n", "", {"dVersionMajor=7", "dVersionMinor=0"}, nullptr, 7, 0, false},
      {"version = \"v3.1\"\npublisher = \"Makers\"\n",
       "aux_strings_1 = [\"reg\", \"allow\"]\n",
       {},
       nullptr,
       nullptr,
       nullptr,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    const fs::path file =
        project.Build(std::string("[package]\nproduct_name = \"Reg\"\n") + c.package + "[setup]\n" + c.setup);
    TPackageFile p(file);
    const TSXHeaderSL& h = p.Header();
    std::vector<std::string> recorded;
    for (const std::string& value : h.RegistrationValues) recorded.push_back(value);
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(h.AllowSystem, c.allowSystem);
    EXPECT_EQ(h.ProductCode, c.productCode ? c.productCode : "");
    // Only the case with a product code sets allow_downgrade, so the pointer also tells what this
    // flag has to be. A case that used one without the other would need a field of its own.
    EXPECT_EQ(h.AllowDowngrade, c.productCode != nullptr);
    // The author's own auxiliary strings stay theirs.
    EXPECT_EQ(h.AuxStrings1.Count(), c.recorded.empty() ? 2 : 0);
    auto [code, out] = Output("info --json " + file.string());
    ASSERT_EQ(code, 0) << out;
    const nlohmann::json info = nlohmann::json::parse(out);
    // The object is const, and reading a missing key of a const object is not allowed in this JSON
    // library. The checks therefore rely on info writing these keys every time, with null where
    // the package holds no value.
    EXPECT_EQ(info["package"]["url"], c.url);
    EXPECT_EQ(info["package"]["version_major"], c.major);
    EXPECT_EQ(info["package"]["version_minor"], c.minor);
    EXPECT_EQ(info["setup"]["allow_system"], c.allowSystem);
    EXPECT_EQ(info["setup"]["allow_downgrade"], c.productCode != nullptr);
    EXPECT_EQ(info["package"]["product_code"], c.productCode ? nlohmann::json(c.productCode) : nlohmann::json());
    // Only the first case allows the system account, so the flag also picks the case with a help
    // link, a contact and comments. The comment was recorded with 0xE9 for each accented letter,
    // and info has to turn it into UTF-8 for its JSON.
    if (c.allowSystem) {
      EXPECT_EQ(info["package"]["help_url"], "https://example.org/help");
      EXPECT_EQ(info["package"]["contact"], "Support Desk");
      EXPECT_EQ(info["package"]["comments"], "Tools for \xc3\xa9t\xc3\xa9 = summer");
      EXPECT_EQ(info["package"]["codepage"], 1252);
    }
  }
  // A misspelt key is named, as any other.
  EXPECT_THROW(project.Build("[package]\nurls = \"https://example.org\"\n"), EBadInput);
  // An author's string that the setup would take for a record of the format is refused.
  EXPECT_THROW(project.Build("[setup]\naux_strings_1 = [\"reg=sHelpLink=x\"]\n"), EBadInput);
}

// Shipping the uninstaller: an ordinary file into the system folder, whose folder is never one
// that the package records for uninstall.
TEST(Sxpack, TheUninstallerGoesIntoAnUnrecordedSystemFolder) {
  struct Case {
    const char* what;
    std::string manifest;
    int files;   // in the package afterwards
    int folder;  // the uninstaller's folder index; -1: not added
    bool refused;
  };
  const std::string reg = "[uninstall]\nregister = true\n";
  const std::string system = "[[folders]]\npath = \"<SystemDir>\"\n";
  const std::string recordedSystem = system + "uninstall = true\n";
  const std::string own = "[[files]]\nsource = \"a.txt\"\nfolder = 0\n";
  std::string many;
  // Thirty-two recorded folders fill the indexes 0 to 31. The backslashes are escaped twice, for
  // C++ and for TOML, so each path is C:\f and a number.
  for (int i = 0; i < 32; ++i) many += "[[folders]]\npath = \"C:\\\\f" + std::to_string(i) + "\"\nuninstall = true\n";
  for (const Case& c : {
           Case{"appended with its folder",
                reg + "[[folders]]\npath = \"<ProgramFilesDir>\\\\App\"\nuninstall = true\n" + own, 2, 1, false},
           Case{"an unrecorded system folder is taken", reg + system + own, 2, 0, false},
           Case{"a recorded one is not", reg + recordedSystem + own, 2, 1, false},
           Case{"the author ships an own", reg + "ship_uninstaller = false\n" + system + own, 1, -1, false},
           Case{"nothing registered", system + own, 1, -1, false},
           Case{"its name taken",
                reg + system + own + "[[files]]\nsource = \"a.txt\"\nname = \"QVUNINST.EXE\"\nfolder = 0\n", 0, 0,
                true},
           Case{"no unrecorded index left", reg + many, 0, 0, true},
       }) {
    TProject project;
    project.Payload("a.txt", "a");
    project.Payload("uninst.exe", "MZ uninstaller");
    // The manifest is loaded outside the check for an exception, so a refused case proves that
    // AddUninstaller refuses, not the loading. Folders are counted first, because AddUninstaller
    // changes the manifest in place.
    TManifest m = LoadManifest(project.Manifest(c.manifest));
    const size_t foldersBefore = m.Folders.size();
    if (c.refused) {
      EXPECT_THROW(AddUninstaller(m, project.dir.File("uninst.exe")), EBadInput) << c.what;
      continue;
    }
    AddUninstaller(m, project.dir.File("uninst.exe"));
    ASSERT_EQ(m.Files.size(), static_cast<size_t>(c.files)) << c.what;
    // Where nothing is added, the number of files just checked says it all; going on would look up
    // the folder with index -1.
    if (c.folder < 0) continue;
    const TManifestFile& added = m.Files.back();
    EXPECT_EQ(added.Name, UninstallerName()) << c.what;
    EXPECT_EQ(added.Folder, c.folder) << c.what;
    EXPECT_EQ(m.Folders[static_cast<size_t>(c.folder)].Path, "<SystemDir>") << c.what;
    EXPECT_FALSE(m.Folders[static_cast<size_t>(c.folder)].Uninstall) << c.what;
    // A folder is added exactly when the uninstaller's index equals the old count. With one
    // recorded folder before, the index is 1 and there are 2 folders afterwards; with an
    // unrecorded system folder at index 0, the count stays 1.
    EXPECT_EQ(m.Folders.size(), foldersBefore + (static_cast<size_t>(c.folder) == foldersBefore)) << c.what;
  }
  TProject project;
  TManifest m = LoadManifest(project.Manifest(reg));
  // A missing uninstaller program has to be refused here and not passed on as an entry whose
  // source does not exist.
  EXPECT_THROW(AddUninstaller(m, project.dir.File("missing.exe")), EBadInput);
}

// Laid out like the sample package: one compressed file in <TempDir>, the same field values,
// a 505-byte message table, so its data would start 608 bytes into the package; the check of
// its stored bytes (4 more bytes at the end of the setup part) moves it to 612.
TEST(Sxpack, SampleLikePackageHasItsFileDataAfterItsTableAndItsCheck) {
  TProject project;
  project.Payload("payload/qvSetupSrv.exe", test::Pattern(1962544, 8));
  project.Payload("client.dll", "MZ");
  // The typical texts with an empty setup name, to size the name so that the table's first 22
  // texts take 505 bytes, as the sample's table does; the two answers follow them.
  const size_t others = [] {
    // Measures the table with the setup name left empty. Text() includes the line break after each
    // text, so the setup name is all that is missing, and its length is 505 less this size. The
    // product name must be the one that the manifest gets by default, or the sum is off by the
    // difference.
    TStringList m;
    for (int i = 0; i < kMessageCount; ++i) m.Add(DefaultMessageTexts()[static_cast<size_t>(i)]);
    m.Put(0, "");
    m.Put(1, "Product");
    return m.Text().size();
  }();
  // If the default texts ever grew beyond 505 bytes, this unsigned subtraction would wrap around
  // and the string could not be made.
  const std::string setupName(505 - others, 'S');
  TPackageFile p(project.Build(R"([package]
setup_name = ")" + setupName + R"("
silent = true
final_message = false
[plugins]
client_dll = "client.dll"
[setup]
temp_folder = 0
file_stamp = 2009-08-09T12:00:00
require_admin = true
delete_components = true
[[folders]]
path = "<TempDir>"
[[files]]
source = "payload/qvSetupSrv.exe"
folder = 0
)"));
  const TSXHeaderSL& h = p.Header();
  EXPECT_EQ(h.Options1, 0x00);
  // The fixed value comes from silent, final_message and client_dll in the manifest. The flag for
  // the stored checks is added by the builder without any key.
  EXPECT_EQ(h.Options2, 0x0D | so2StoredChecks);
  EXPECT_EQ(h.PasswordCheckLength, 0);
  ASSERT_EQ(h.Files.size(), 1u);
  EXPECT_EQ(h.GetFile(0).Name.size(), 14u);
  EXPECT_EQ(h.GetFile(0).Compressed, 1);
  EXPECT_EQ(h.GetFile(0).OriginalSize, 1962544);
  // PlainSize is used only for encrypted data, to cut the padding. This package has no password,
  // so it stays 0, unlike in the round trip above.
  EXPECT_EQ(h.GetFile(0).PlainSize, 0);
  EXPECT_EQ(h.TempFolderIndex, 0);
  EXPECT_EQ(h.SetupInfIndex, -1);
  EXPECT_EQ(h.FileStamp, 40034.5);
  EXPECT_EQ(h.RequireAdmin, 1);
  EXPECT_EQ(h.AskAllUsers, 0);
  EXPECT_EQ(h.ComponentFolderIndex, -1);
  EXPECT_EQ(h.DeleteComponents, 1);
  const size_t answers = std::string("&Yes\r\n&No\r\n").size();
  // Texts 24 to 99 (empty: CR LF each) and the English texts of the windows, 100 to 137 (116 to
  // 129 empty).
  const size_t shown = 76 * 2 + 1139;
  // 505 bytes for the first texts, 11 for the two answers with their line breaks, and 1291 for the
  // rest (76 empty texts of 2 bytes and 1139 bytes) make 1807.
  EXPECT_EQ(p.Messages().Text().size(), 505u + answers + shown);
  EXPECT_TRUE(h.HasHeadCheck);
  EXPECT_TRUE(p.HeadDamage().empty());
  // The head's check is one auxiliary string of 14 bytes with its length, the language's one of
  // 16 ("language=0409,en"); the stored check 4.
  const size_t record = 2 + 14, language = 2 + 16;
  // The sum is 608 + 11 + 1291 + 16 + 18 + 4 = 1948. Any new record in the head or any changed
  // default text moves the data, and the matching term here has to change with it.
  EXPECT_EQ(p.DataOffsets()[0], 608u + answers + shown + record + language + 4);
  EXPECT_EQ(p.HeadSize(), p.DataOffsets()[0]);
  // The 612 already includes the 4 bytes of the stored check, so it is not added again. With only
  // one file, the storage ends where that file's data end.
  EXPECT_EQ(p.StorageSize(), 612u + answers + shown + record + language + static_cast<size_t>(h.GetFile(0).StoredSize));
}

TEST(Sxpack, SameManifestGivesTheSameBytes) {
  TProject project;
  project.Payload("a.bin", test::Pattern(500000));
  project.Payload("b.bin", test::Pattern(100, 3));
  const std::string toml =
      "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n[[files]]\nsource = \"b.bin\"\n";
  // The first result is read into memory before the second build runs. Equal bytes mean that no
  // clock time, random value or temporary path gets into a package without a password.
  const std::string first = ReadWholeFile(project.Build(toml).string());
  const std::string second = ReadWholeFile(project.Build(toml).string());
  EXPECT_EQ(first, second);
}

// Every mistake names the manifest, the line and the key, and says what is wrong.
TEST(Sxpack, ManifestMistakesNameTheLineAndTheKey) {
  // One character more than the 127 that are allowed.
  const std::string longPassword = "[package]\npassword = \"" + std::string(128, 'p') + "\"\n";
  struct Case {
    std::string toml;
    const char* expected;  // after "MANIFEST:"
  };
  // The line at the start of each expected text counts within that case's TOML, from 1 and with
  // blank lines included. Where two entries collide, the message belongs to the later one and
  // names the earlier.
  const Case cases[] = {
      {"[package]\nsilnet = true\n", "2: package.silnet is not a key of [package]; did you mean silent?"},
      {"[package]\nsetup_nmae = \"x\"\n", "2: package.setup_nmae is not a key of [package]; did you mean setup_name?"},
      {"[package]\nflavour = 1\n", "2: package.flavour is not a key of [package]"},
      {"silent = true\n", "1: silent is not a key of the manifest; it belongs under [package]"},
      {"\nicon = \"a.ico\"\n", "2: icon is not a key of the manifest; it belongs under [package] or [uninstall]"},
      {"[pakage]\nsilent = true\n", "1: [pakage] is not a table of the manifest; did you mean [package]?"},
      {"[[file]]\nsource = \"a.bin\"\n", "1: [file] is not a table of the manifest; did you mean [files]?"},
      {"[package]\n\nsilent = \"yes\"\n", "3: package.silent must be true or false"},
      {"[messages]\n\"24\" = \"x\"\n",
       "2: messages.24 is not a text index (\"0\" to \"23\", \"100\" to \"137\") nor a language of package.languages"},
      {"[package]\narchitecture = \"arm64\"\n",
       "2: package.architecture is \"x86\" (a 32-bit product, the default) or \"x64\" (a 64-bit product), not "
       "\"arm64\""},
      {"[[folders]]\npath = \"x\"\n[[files]]\nsource = \"missing.bin\"\nfolder = 0\n",
       "4: files[0].source \"missing.bin\" cannot be read: No such file or directory"},
      {"[[files]]\nsource = \"a.bin\"\n[[files]]\nsource = \"sub/*.exe\"\n",
       "4: files[1].source \"sub/*.exe\" matches no file"},
      {"[[files]]\nsource = \"nowhere/\"\n", "2: files[0].source \"nowhere/\" matches no file: "},
      {"[[files]]\nsource = \"a.bin\"\nexclude = [\"*.pdb\"]\n",
       "3: files[0].exclude applies to a folder or a pattern, but source names one file"},
      {"[[files]]\nsource = \"a.bin\"\nfolder = 3\n", "3: files[0].folder is not an index into [[folders]] (or -1)"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"..\\\\evil.exe\"\n",
       "3: files[0].name gives the name \"..\\evil.exe\", which climbs out of its folder"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"C:\\\\evil.exe\"\n",
       "3: files[0].name gives the name \"C:\\evil.exe\", which holds a colon (a drive letter or a stream name)"},
      {"[[files]]\nsource = \"sub\"\nname = \"..\"\n",
       "3: files[0].name gives the name \"..\\b.bin\", which climbs out of its folder"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"Sub\\\\A.BIN\"\n[[files]]\nsource = \"sub/b.bin\"\nname = "
       "\"sub\\\\a.bin\"\n",
       "6: files[1].name gives the name \"sub\\a.bin\", the file that files[0] installs (\"Sub\\A.BIN\"): Windows "
       "does not tell names apart by case or by dots and spaces at their end"},
      {"[[folders]]\npath = \"<ProgramFilesDir>\\\\App\"\n[[folders]]\npath = \"<ProgramFilesDir>\\\\app\"\n"
       "[[files]]\nsource = \"a.bin\"\nfolder = 0\n[[files]]\nsource = \"sub/b.bin\"\nname = \"A.bin. \"\nfolder = 1\n",
       "10: files[1].name gives the name \"A.bin. \", the file that files[0] installs (\"a.bin\")"},
      {"[[files]]\nsource = \"a.bin\"\n[[files]]\nsource = \"*.bin\"\n", "4: files[1].source gives the name \"a.bin\""},
      {"[setup]\nsetup_inf = \"nope.inf\"\n", "2: setup.setup_inf names no file of [[files]]: nope.inf"},
      {"[setup]\n\ntemp_folder = 2\n", "3: setup.temp_folder is not an index into [[folders]] (or -1)"},
      {"[setup]\ndelete_temp_folder = true\n", "2: setup.delete_temp_folder needs setup.temp_folder"},
      {"[setup]\nkeep_copy_key = \"k\"\n",
       "2: setup.keep_copy_key needs the other of keep_copy_path and keep_copy_key"},
      {"[setup]\nfile_stamp = \"yesterday\"\n", "2: setup.file_stamp must be a date-time such as 2009-08-09T12:00:00"},
      {longPassword, "2: package.password is longer than 127 characters"},
      {"[package]\npassword = \"a\"\npassword_env = \"SX_TEST_PASSWORD\"\n",
       "2: package.password excludes the other ways to give the password (password, password_file, password_env): give "
       "one"},
      {"[package]\npassword_env = \"SX_TEST_UNSET_VARIABLE\"\n",
       "2: package.password_env names SX_TEST_UNSET_VARIABLE, an environment variable that is not set"},
      {"[package]\npassword_file = \"empty.txt\"\n",
       "2: package.password_file \"empty.txt\" holds no password on its first line"},
      {"[package]\nlicense_file = \"sub\"\n",
       "2: package.license_file \"sub\" cannot be read: it is a folder, not a file"},
      {"[[files]]\nsource = \"pipe\"\n", "2: files[0].source \"pipe\" cannot be read: it is not a regular file"},
      {"[package]\nlicense_file = \"latin1.txt\"\n",
       "2: package.license_file \"latin1.txt\" is not UTF-8 text (byte 1)"},
      {"[package]\nlicense_file = \"a.bin\"\n[messages]\n\"20\" = \"x\"\n",
       "4: messages.20 and package.license_file both give the licence: keep one"},
      {"[package]\nicon = \"a.bin\"\n", "2: package.icon \"a.bin\" is not an icon file (no icon directory)"},
      {"[plugins]\nclient_dll = \"client.dll\"\n",
       "2: plugins.client_dll \"client.dll\" cannot be read: No such file or directory"},
      {"[package\n", "1: "},
      {"[package]\nproduct_name = \"Acme\\\\Tools\"\n[uninstall]\nregister = true\n",
       "2: package.product_name \"Acme\\Tools\" holds \"\\\", which a registry key's or a file's name cannot hold"},
      {"[package]\nproduct_name = \"Acme: Pro\"\n[uninstall]\nregister = true\n",
       "2: package.product_name \"Acme: Pro\" holds \":\""},
      {"[uninstall]\nregister = true\n[messages]\n\"1\" = \"Acme.\"\n",
       "4: messages.1 \"Acme.\" ends with a blank or a dot"},
      {"[package]\nversion = \"1.0\"\nproduct_code = \"6B29FC40-CA47-1067-B31D-00DD010662DA\"\n",
       "3: package.product_code \"6B29FC40-CA47-1067-B31D-00DD010662DA\" is not a GUID in braces"},
  };
  // Every case gets the same set of files, whether it uses them or not, so that a pattern or a
  // folder in any case finds the same things. A file added here can change what *.bin or the
  // folder sub matches.
  for (const Case& c : cases) {
    TProject project;
    project.Payload("a.bin", "x");
    project.Payload("sub/b.bin", "b");
    // The file is not empty, but its first line is, and only that line counts as the password.
    project.Payload("empty.txt", "\n");
    // In Latin-1 the accented letter is the single byte 0xE9, which is not valid UTF-8 before an
    // s. It stands at offset 1, counted from 0, which is the byte that the message names.
    project.Payload("latin1.txt", "r\xE9sum\xE9");
    ASSERT_EQ(::mkfifo(project.dir.File("pipe").c_str(), 0600), 0);  // opening it would wait for a writer
    try {
      project.Build(c.toml);
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const EBadInput& e) {
      const std::string prefix = project.dir.File("manifest.toml") + ":" + c.expected;
      EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << c.toml;
    }
  }
}

// The registration's key: a GUID exactly as the system writes one, in either case.
TEST(Sxpack, AProductCodeIsAGuidInBraces) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // A valid code has 32 hexadecimal digits and 4 dashes between braces, 38 characters. The cases
  // with the misplaced dash and the wrong letter also have 38, so a check of the length alone
  // would let them through.
  for (const Case& c : {
           Case{"{6B29FC40-CA47-1067-B31D-00DD010662DA}", true},
           Case{"{6b29fc40-ca47-1067-b31d-00dd010662da}", true},
           Case{"6B29FC40-CA47-1067-B31D-00DD010662DA", false},       // no braces
           Case{"{6B29FC40-CA47-1067-B31D-00DD010662D}", false},      // a digit short
           Case{"{6B29FC40-CA47-1067-B31D-00DD010662DAA}", false},    // a digit too many
           Case{"{6B29FC40CA47-1067-B31D-00DD010662DA0}", false},     // a dash out of place
           Case{"{6B29FC40-CA47-1067-B31D-00DD01066GDA}", false},     // not hexadecimal
           Case{"{6B29FC40-CA47-1067-B31D-00DD010662DA}\\x", false},  // more after it
           Case{"", false},
       })
    EXPECT_EQ(IsProductCode(c.text), c.accepted) << c.text;
}

// Folders and patterns become their files, in a fixed order, under their relative paths.
TEST(Sxpack, SourcesAreFilesFoldersAndPatterns) {
  struct Case {
    const char* what;
    std::string files;  // the [[files]] entries
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"one file", "[[files]]\nsource = \"app/app.exe\"\n", {"app.exe"}},
      {"one file, renamed", "[[files]]\nsource = \"app/app.exe\"\nname = \"bin\\\\main.exe\"\n", {"bin\\main.exe"}},
      {"a folder, sorted, with its sub-folders",
       "[[files]]\nsource = \"app\"\n",
       {"Readme.txt", "app.exe", "app.pdb", "docs\\a.txt", "docs\\drafts\\z.txt", "lib\\x.dll", "tmp\\t.log"}},
      {"a folder into a sub-folder", "[[files]]\nsource = \"app/lib/\"\nname = \"plugins\\\\\"\n", {"plugins\\x.dll"}},
      {"a pattern in one folder", "[[files]]\nsource = \"app/*.exe\"\n", {"app.exe"}},
      {"a pattern in every folder",
       "[[files]]\nsource = \"app/**/*.txt\"\nname = \"text\"\n",
       {"text\\Readme.txt", "text\\docs\\a.txt", "text\\docs\\drafts\\z.txt"}},
      {"a pattern for the middle of the path", "[[files]]\nsource = \"app/d?cs/*\"\n", {"docs\\a.txt"}},
      {"exclusions by name and by path",
       "[[files]]\nsource = \"app\"\nexclude = [\"*.pdb\", \"tmp\", \"docs/drafts\"]\n",
       {"Readme.txt", "app.exe", "docs\\a.txt", "lib\\x.dll"}},
      {"entries keep their order",
       "[[files]]\nsource = \"app/lib\"\n[[files]]\nsource = \"app/Readme.txt\"\n",
       {"x.dll", "Readme.txt"}},
  };
  for (const Case& c : cases) {
    TProject project;
    // Each file holds its own path as data, so a name can be traced to the file it came from.
    for (const char* file : {"app/app.exe", "app/app.pdb", "app/Readme.txt", "app/docs/a.txt", "app/docs/drafts/z.txt",
                             "app/lib/x.dll", "app/tmp/t.log"})
      project.Payload(file, std::string("data of ") + file);
    const TManifest m = LoadManifest(project.Manifest("[target]\nask_folder = true\n" + c.files));
    std::vector<std::string> names;
    for (const TManifestFile& f : m.Files) names.push_back(f.Name);
    EXPECT_EQ(names, c.names) << c.what;
    // rfind with position 0 tests whether the text begins with the given words. It shows that each
    // source found is a readable file below app, not a folder or a broken path.
    for (const TManifestFile& f : m.Files)
      EXPECT_EQ(ReadWholeFile(f.Source.string()).rfind("data of app/", 0), 0u) << c.what << ": " << f.Source;
  }
  for (const auto& [pattern, path, matches] :
       std::vector<std::tuple<const char*, const char*, bool>>{{"*.txt", "a.txt", true},
                                                               {"*.txt", "d/a.txt", false},
                                                               {"**/*.txt", "a.txt", true},
                                                               {"**/*.txt", "d/e/a.txt", true},
                                                               {"d/**", "d/e/a", true},
                                                               {"d/**", "x/a", false},
                                                               {"a?c", "abc", true},
                                                               {"a?c", "ac", false},
                                                               {"*", "", false}}) {
    EXPECT_EQ(MatchesPattern(pattern, path), matches) << pattern << " | " << path;
  }
}

TEST(Sxpack, LicenceAndPasswordComeFromFiles) {
  TProject project;
  project.Payload("a.bin", "x");
  // The licence begins with a UTF-8 byte order mark and mixes both kinds of line break, CR LF and
  // LF. All three have to disappear: the mark is dropped, and both breaks become the same two
  // characters in the stored text.
  project.Payload("LICENSE.txt",
                  "\xEF\xBB\xBF"
                  "Licence for caf\xC3\xA9s\r\nsecond line\n");
  // The password is the first line without its CR LF; the second line would change it if it were
  // read too.
  project.Payload("secret.txt", "from a file\r\nnot this line\n");
  ::setenv("SX_TEST_PASSWORD", "from the environment", 1);
  for (const auto& [key, password] : std::vector<std::pair<std::string, std::string>>{
           {"password_file = \"secret.txt\"", "from a file"},
           {"password_env = \"SX_TEST_PASSWORD\"", "from the environment"}}) {
    // Both ways of giving the password build the same manifest otherwise. The check of the
    // password and the decoded file then show that the value was read exactly, with no line break
    // left on it.
    TPackageFile p(project.Build("[package]\nlicense_file = \"LICENSE.txt\"\n" + key +
                                 "\n[target]\nask_folder = true\n"
                                 "[[files]]\nsource = \"a.bin\"\n"));
    // UTF-8 without its mark, line breaks as the package writes them, in the package's code page.
    EXPECT_EQ(p.Messages()[20], "Licence for caf\xE9s\\nsecond line\\n");
    EXPECT_NO_THROW(p.CheckPassword(password)) << key;
    EXPECT_EQ(project.Decoded(p, 0, password), "x");
  }
  ::unsetenv("SX_TEST_PASSWORD");
}

// Packages the stub would get wrong: a numbered folder it cannot number (it would look for a
// free name forever) and files that would land in whatever the current directory is.
TEST(Sxpack, TargetFolderSettingsTheStubCannotUseAreRefused) {
  // The two pieces are combined in the cases: the file entry has no folder and so needs a target
  // folder to be chosen, while the numbered target has no files and so tests only the text that
  // numbers it.
  const std::string file = "[[files]]\nsource = \"a.bin\"\n";
  const std::string numbered = "[target]\nask_folder = true\nnumbered_folder = true\n";
  struct Case {
    const char* what;
    std::string toml;
    const char* refusal;  // nullptr: built
  };
  // Text 21 is used as a format. %% is a literal percent and does not count as a conversion, so
  // "v%03u 100%%" has exactly one number and is accepted, while "100%%" has none. Two numbers or a
  // %s are refused as well.
  const Case cases[] = {
      {"numbered, Setup%d", numbered + "[messages]\n\"21\" = \"Setup%d\"\n", nullptr},
      {"numbered, v%03u and a percent", numbered + "[messages]\n\"21\" = \"v%03u 100%%\"\n", nullptr},
      {"text 21 without numbering", "[messages]\n\"21\" = \"Setup\"\n", nullptr},
      {"numbered, default text 21", numbered,
       "numbered_folder needs [messages] \"21\" to hold exactly one integer conversion such as \"Setup%d\", or the "
       "setup would look for a free name forever; it is empty"},
      {"numbered, no conversion", numbered + "[messages]\n\"21\" = \"Setup\"\n", "it is \"Setup\""},
      {"numbered, only a percent", numbered + "[messages]\n\"21\" = \"100%%\"\n", "it is \"100%%\""},
      {"numbered, two numbers", numbered + "[messages]\n\"21\" = \"%d-%d\"\n", "it is \"%d-%d\""},
      {"numbered, a text conversion", numbered + "[messages]\n\"21\" = \"%s\"\n", "it is \"%s\""},
      {"chosen by the user", "[target]\nask_folder = true\n" + file, nullptr},
      {"default folder", "[target]\ndefault_folder = \"<ProgramFilesDir>\\\\App\"\n" + file, nullptr},
      {"chosen by the client DLL", "[plugins]\nclient_dll = \"a.bin\"\n" + file, nullptr},
      {"own folder", "[[folders]]\npath = \"<TempDir>\"\n[[files]]\nsource = \"a.bin\"\nfolder = 0\n", nullptr},
      {"never chosen", "[[files]]\nsource = \"a.bin\"\nname = \"x.txt\"\n",
       "files[0] (x.txt) goes to the chosen target folder (folder = -1), but the package never chooses one: set its "
       "folder to a [[folders]] index, or set [target] default_folder or ask_folder = true"},
      {"asked in a silent package", "[package]\nsilent = true\n[target]\nask_folder = true\n" + file,
       "files[0] (a.bin) goes to the chosen target folder (folder = -1), but the package never chooses one ([target] "
       "ask_folder is ignored in a silent package): set its folder to a [[folders]] index, or set [target] "
       "default_folder"},
  };
  for (const Case& c : cases) {
    TProject project;
    project.Payload("a.bin", "x");
    try {
      project.Build(c.toml);
      // Reaching this line means that the build went through, which is right only for a case
      // without a refusal. The handler below checks the opposite.
      EXPECT_EQ(c.refusal, nullptr) << "built: " << c.what;
    } catch (const EBadInput& e) {
      // This has to be an assertion that ends the test, because the search further down would
      // otherwise be given a null pointer.
      ASSERT_NE(c.refusal, nullptr) << c.what << ": " << e.what();
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(project.dir.File("manifest.toml") + ":", 0), 0u) << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << c.what << ": " << message;
    }
  }
}

TEST(Sxpack, ExtractPathsStayInsideTheFolder) {
  EXPECT_EQ(ExtractPath("<ProgramFilesDir>\\Demo", "app.exe"), fs::path("ProgramFilesDir/Demo/app.exe"));
  EXPECT_EQ(ExtractPath("<sh:Programs>\\Demo", "sub\\a.txt"), fs::path("sh_Programs/Demo/sub/a.txt"));
  EXPECT_EQ(ExtractPath("<TargetDir>", ".\\a.txt"), fs::path("TargetDir/a.txt"));
  // What could lead elsewhere is refused, not repaired: a drive, a network share, a climb in the
  // folder or in the name, an absolute name, and a colon, which would name a stream. An empty name
  // is refused because it would name the folder itself.
  for (auto [folder, name] : {std::pair<const char*, const char*>{"C:\\Program Files", "a.exe"},
                              {"\\\\server\\share", "a.exe"},
                              {"<AppDir>\\..\\..", "a.exe"},
                              {"<AppDir>", "..\\a.exe"},
                              {"<AppDir>", "/etc/passwd"},
                              {"<AppDir>", "x:stream"},
                              {"<AppDir>", ""}}) {
    EXPECT_THROW(ExtractPath(folder, name), EBadInput) << folder << " | " << name;
  }
}

// Texts go into the package in 1252 while it holds them all (the bytes of earlier builds), in
// UTF-8 when one lies outside it, and in the code page a manifest names, which must then hold
// them all; the package records every code page but 1252.
TEST(Sxpack, TextsAreStoredInTheCodePageThatHoldsThem) {
  const struct {
    const char* package;  // [package] lines
    const char* name;     // UTF-8, as the manifest gives it
    const char* stored;   // as the package holds it
    unsigned recorded;    // the code page the package records, 0 for none
  } cases[] = {
      {"", "r\xC3\xA9sum\xC3\xA9.txt", "r\xE9sum\xE9.txt", 0},
      {"", "\xCE\xA9mega \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xCE\xA9mega \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt",
       65001},
      {"codepage = 1251\n", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xF4\xE0\xE9\xEB.txt", 1251},
      {"codepage = 1252\n", "r\xC3\xA9sum\xC3\xA9.txt", "r\xE9sum\xE9.txt", 0},
      {"codepage = 65001\n", "r\xC3\xA9sum\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.txt", 65001},
  };
  // The name in the header is compared as raw bytes, in the package's own code page. In the first
  // case é is one byte, 0xE9; with codepage = 65001 the same name keeps its two bytes. Naming 1252
  // outright records 0, just like leaving it out.
  for (const auto& c : cases) {
    TProject project;
    project.Payload("a.bin", "x");
    TPackageFile p(project.Build(std::string("[package]\n") + c.package +
                                 "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\nname = \"" + c.name +
                                 "\"\n"));
    EXPECT_EQ(p.Header().GetFile(0).Name, c.stored) << c.name;
    EXPECT_EQ(p.Header().TextCodePage, c.recorded) << c.name;
  }
}

// Puts together an icon file with one PNG image. The parts before the image are 6, 8, 1 and 7
// bytes long, 22 in all, which is the 0x16 written as the offset of the image. The lengths are
// passed explicitly because the literals contain zero bytes, at which a plain string would end.
std::string IconFile() {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "vendor's large icon";
  std::string ico("\0\0\1\0\1\0", 6);
  ico += std::string("\0\0\0\0\1\0\x20\0", 8);
  // The size is written as a single byte, with zeros for the higher ones in the next part. The
  // image has 27 bytes; at 256 or more this would no longer hold its size.
  ico += static_cast<char>(png.size());
  ico += std::string("\0\0\0\x16\0\0\0", 7);
  return ico + png;
}

// What the system shows of a setup program: its icon, its version resource, whether it asks
// for elevation.
TEST(SetupProgram, CarriesTheIdentityTheManifestGives) {
  struct Case {
    const char* what;
    std::string package;  // [package] keys
    std::string setup;    // [setup] keys
    std::vector<std::pair<std::string, std::string>> strings;
    std::array<uint16_t, 4> version;
    const char* level;
    int requireAdmin;  // in the header
    bool vendorIcon;
  };
  // The level and the header field are separate: without require_admin the program still asks for
  // an administrator, yet the header holds 0, the same as for require_admin = false. Only the
  // embedded manifest tells these two apart. The numeric version takes the leading numbers, so
  // 2.1.3-rc1 gives 2, 1, 3, 0, while the text keeps the suffix.
  const Case cases[] = {
      {"without identity keys: the setup and the product",
       "setup_name = \"Demo Setup\"\nproduct_name = \"Demo\"\n",
       "",
       {{"FileDescription", "Demo Setup"}, {"ProductName", "Demo"}},
       {0, 0, 0, 0},
       "requireAdministrator",
       0,
       false},
      {"every key",
       "setup_name = \"Demo Setup\"\nproduct_name = \"Demo\"\nversion = \"2.1.3-rc1\"\npublisher = \"Vendor GmbH\"\n"
       "description = \"Demo installer\"\ncopyright = \"\xC2\xA9 2026 Vendor\"\nicon = \"app.ico\"\n",
       "require_admin = true\n",
       {{"CompanyName", "Vendor GmbH"},
        {"FileDescription", "Demo installer"},
        {"FileVersion", "2.1.3-rc1"},
        {"LegalCopyright", "\xC2\xA9 2026 Vendor"},
        {"ProductName", "Demo"},
        {"ProductVersion", "2.1.3-rc1"}},
       {2, 1, 3, 0},
       "requireAdministrator",
       1,
       true},
      {"for an ordinary user",
       "",
       "require_admin = false\n",
       {{"FileDescription", "Setup"}, {"ProductName", "Product"}},
       {0, 0, 0, 0},
       "asInvoker",
       0,
       false},
  };
  for (const Case& c : cases) {
    TProject project;
    project.Payload("a.bin", "x");
    project.Payload("app.ico", IconFile());
    const TManifest m = LoadManifest(project.Manifest("[package]\n" + c.package + "[setup]\n" + c.setup +
                                                      "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n"));
    const TBuiltPackage built = BuildPackage(m, {}, project.dir.Path());
    const std::vector<pe::TResource> package{built.Storage()};
    // The program is written by a function so that it can be made twice from the same package. The
    // stub is parsed anew each time, so the second result cannot depend on changes made by the
    // first.
    auto make = [&] {
      TMemoryStream out;
      WriteSetupProgram(pe::TPeImage(FakeStub()), m, package, out);
      return test::Bytes(out);
    };
    const std::string bytes = make();
    EXPECT_EQ(bytes, make()) << c.what;  // reproducible
    WriteWholeFile(project.dir.File("setup.exe"), bytes);
    // The checks read the finished file back instead of looking at the structures that made it, so
    // they also cover the writing of the resources.
    const TPackageFile p(project.dir.File("setup.exe"));
    EXPECT_EQ(p.Header().RequireAdmin, c.requireAdmin) << c.what;
    EXPECT_EQ(p.Identity().ExecutionLevel, c.level) << c.what;
    ASSERT_TRUE(p.Identity().Version.has_value()) << c.what;
    // The lists are compared as a whole, so the order counts, and a key that the manifest leaves
    // out must not appear as an empty string.
    EXPECT_EQ(p.Identity().Version->Strings, c.strings) << c.what;
    EXPECT_EQ(p.Identity().Version->FileVersion, c.version) << c.what;
    EXPECT_EQ(p.Identity().Version->ProductVersion, c.version) << c.what;
    // The icon of the fake stub is 32x32 and the vendor's shows as 256x256, so the size alone
    // tells which of them the program carries.
    EXPECT_EQ(p.Identity().IconSizes, std::vector<std::string>{c.vendorIcon ? "256x256" : "32x32"}) << c.what;
    EXPECT_EQ(p.StoredChecksum(), p.Checksum()) << c.what;
    // The other icon stays what it was.
    const pe::TPeImage image(bytes);
    int icons = 0;
    for (const pe::TResource& r : image.Resources()) {
      if (r.Type == pe::TResourceId::Number(pe::kRtIcon)) ++icons;
      // Icon 2 belongs to the stub and not to the program's main icon. Its data must survive a
      // vendor's icon unchanged.
      if (r.Type == pe::TResourceId::Number(pe::kRtIcon) && r.Name.Id == 2) {
        EXPECT_EQ(r.Data, "lock");
      }
    }
    // The count shows that the vendor's icon replaced the old one instead of being added to it. It
    // also catches a lost icon 2, for which the check in the loop would simply never run.
    EXPECT_EQ(icons, 2) << c.what;
  }
}

TEST(SetupProgram, OnlyASetupStubTakesAPackage) {
  TProject project;
  // Its content is a single letter and no real package: the presence of a resource with this name
  // is enough for the refusal.
  const std::string withPackage =
      pe::TPeImage(FakeStub())
          .WithResources({{pe::TResourceId::Number(pe::kRtRcData), pe::TResourceId::Named("SX_STORAGE"), 0, 0, "p"}});
  const std::pair<std::string, const char*> cases[] = {
      {FakeStub(true, true), "is a DLL, not a setup stub"},
      {FakeStub(false), "is not a setup stub (it carries no SX_STUB resource)"},
      {withPackage, "is a setup program that already carries a package, not the stub"},
  };
  for (const auto& [image, refusal] : cases) {
    try {
      CheckSetupStub(pe::TPeImage(image), "stub.exe");
      ADD_FAILURE() << "taken: " << refusal;
    } catch (const EBadInput& e) {
      EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(CheckSetupStub(pe::TPeImage(FakeStub()), "stub.exe"));
  // Only the value of the level may change. The single quotes, the other attribute and the order
  // of the two stay as they were. A manifest that does not ask for a level has nothing to replace,
  // which is an error and not a silent success.
  EXPECT_EQ(WithExecutionLevel("<requestedExecutionLevel uiAccess='false' level='requireAdministrator'/>", "asInvoker"),
            "<requestedExecutionLevel uiAccess='false' level='asInvoker'/>");
  EXPECT_THROW(WithExecutionLevel("<assembly/>", "asInvoker"), EBadInput);
  // A manifest that asks twice is changed in both places: the system must not read the other.
  EXPECT_EQ(WithExecutionLevel("<requestedExecutionLevel level=\"requireAdministrator\"/>"
                               "<requestedExecutionLevel level=\"highestAvailable\"/>",
                               "asInvoker"),
            "<requestedExecutionLevel level=\"asInvoker\"/><requestedExecutionLevel level=\"asInvoker\"/>");
}

TEST(Sxpack, FileStampsReadBackAsManifestDates) {
  // The dates are noon on an ordinary day, day 0 of the count itself, the second after a signed
  // 32-bit time ends, and a leap day long before day 0, where the count is negative. The last two
  // would be lost by way of a 32-bit time_t.
  for (const char* stamp :
       {"2009-08-09T12:00:00", "1899-12-30T00:00:00", "2038-01-19T03:14:08", "1600-02-29T23:59:59"}) {
    int y, mo, d, h, mi, se;
    ASSERT_EQ(std::sscanf(stamp, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &se), 6);
    // The stamp is held as a floating-point number of days, so formatting has to round back to the
    // full second. Cutting off the fraction could turn 23:59:59 into a second earlier.
    EXPECT_EQ(FormatPackageDateTime(ToPackageDateTime(y, mo, d, h, mi, se)), stamp);
  }
}

// What users type without thinking: --version, a bare call, a slip in the command, a flag
// after the command.
TEST_F(SxpackCli, TheCommandLineReadsLikeItsPeers) {
  auto [code, out] = Output("--version");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.rfind("sxpack ", 0), 0u) << out;
  std::tie(code, out) = Output("");
  // A bare call prints the help, yet it counts as a usage error, so a script that lost its
  // arguments does not go on as if it had succeeded.
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(Has(out, "Usage: sxpack")) << out;
  EXPECT_TRUE(Has(out, "verify")) << out;
  std::tie(code, out) = Output("-q biuld x.toml");
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(Has(out, "unknown command \"biuld\"")) << out;

  project.Payload("a.bin", "payload");
  project.Payload("pw.txt", "pw\n");
  const std::string manifest =
      project.Manifest("[package]\npassword = \"pw\"\n[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n")
          .string();
  const std::string out1 = project.dir.File("setup.dll");
  // Here -q follows the command, while the call before has it in front; both places are accepted.
  // The output has to be entirely empty, warnings included.
  std::tie(code, out) = Output("build " + manifest + " -o " + out1 + " --module-only -q");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "");
  std::tie(code, out) = Output("verify " + out1 + " -v --password-file " + project.dir.File("pw.txt"));
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(Has(out, "ok a.bin")) << out;
  // The same package without a password is bad input and not a usage error, since the command line
  // itself is in order. The message has to point to an option that helps.
  std::tie(code, out) = Output("verify " + out1);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "--password-file")) << out;
  // The variable is set, but no option names it, so the password must not be taken from it. The
  // next call differs only in --password-env and succeeds. The second argument of Output is the
  // start of the shell command, which is how the variable gets set for this one run.
  EXPECT_EQ(Output("extract " + out1 + " -d " + project.dir.File("x"), "SX_TEST_PW=pw " SX_SXPACK_PATH).first, 1);
  EXPECT_EQ(Output("extract " + out1 + " -d " + project.dir.File("x") + " --password-env SX_TEST_PW",
                   "SX_TEST_PW=pw " SX_SXPACK_PATH)
                .first,
            0);
  EXPECT_EQ(ReadWholeFile(project.dir.File("x") + "/TargetDir/a.bin"), "payload");
  std::tie(code, out) = Output("verify " + out1 + " --password-env SX_TEST_UNSET_VARIABLE");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "SX_TEST_UNSET_VARIABLE")) << out;
  // Two sources for one password contradict each other, even when they hold the same word. This is
  // found on the command line itself, hence 2 and not 1.
  EXPECT_EQ(Run("verify " + out1 + " --password pw --password-file " + project.dir.File("pw.txt")), 2);
}

TEST_F(SxpackCli, TheStubIsFoundOrTheMessageSaysWhereItLooked) {
  project.Payload("a.bin", "payload");
  project.Payload("stub.exe", FakeStub());
  project.Payload("module.dll", FakeStub(true, true));
  const std::string manifest = project
                                   .Manifest(
                                       "[setup]\nfile_stamp = 2009-08-09T12:00:00\nrequire_admin = false\n"
                                       "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n")
                                   .string();
  const std::string setup = project.dir.File("setup.exe");
  // A copy of the tool where no stub lies beside it.
  const std::string lonely = project.dir.File("bin/sxpack");
  fs::create_directories(project.dir.File("bin"));
  fs::copy_file(SX_SXPACK_PATH, lonely);
  // env -u removes the variable in case the tests themselves run with it set. The tool searches
  // from the folder it lies in, so the copy in bin looks at share/sx and win32 next to bin, and
  // the message has to list both places in that order.
  auto [code, out] = Output("build " + manifest + " -o " + setup, "env -u SXPACK_STUB " + lonely);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "no setup stub found (looked for " + project.dir.File("share/sx/sxstub.exe") + ", " +
                           project.dir.File("win32/sxstub.exe") + "): name one with --stub PATH or $SXPACK_STUB"))
      << out;
  // A variable that names a missing file is an error of its own. Falling back to the search would
  // hide the slip and might take a different stub.
  std::tie(code, out) =
      Output("build " + manifest + " -o " + setup, "SXPACK_STUB=" + project.dir.File("none.exe") + " " + lonely);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "$SXPACK_STUB names " + project.dir.File("none.exe") + ", which does not exist")) << out;
  std::tie(code, out) = Output("build " + manifest + " -o " + setup + " --stub " + project.dir.File("module.dll"));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "is a DLL, not a setup stub")) << out;
  // Installed as cmake --install lays it out.
  fs::create_directories(project.dir.File("share/sx"));
  fs::copy_file(project.dir.File("stub.exe"), project.dir.File("share/sx/sxstub.exe"));
  // The same call as the first one, which failed. Only the stub under share/sx is new, so the
  // success shows that it was found there.
  std::tie(code, out) = Output("-q build " + manifest + " -o " + setup, "env -u SXPACK_STUB " + lonely);
  ASSERT_EQ(code, 0) << out;

  // info names what it shows as the manifest does, with the stamp as a date and time.
  std::tie(code, out) = Output("info --json " + setup);
  ASSERT_EQ(code, 0) << out;
  // info has to keep the types of the manifest: true and false stay such, and -1 stays a number.
  // The stamp is the exception, a string, because JSON has no dates.
  const nlohmann::json info = nlohmann::json::parse(out);
  EXPECT_EQ(info["package"]["setup_name"], "Setup");
  EXPECT_EQ(info["setup"]["file_stamp"], "2009-08-09T12:00:00");
  EXPECT_EQ(info["setup"]["require_admin"], false);
  EXPECT_EQ(info["files"][0]["name"], "a.bin");
  EXPECT_EQ(info["files"][0]["folder"], -1);
  EXPECT_EQ(info["identity"]["execution_level"], "asInvoker");
  EXPECT_EQ(info["identity"]["version_resource"]["ProductName"], "Product");
  std::tie(code, out) = Output("info " + setup);
  EXPECT_TRUE(Has(out, "file_stamp = \"2009-08-09T12:00:00\"")) << out;
}

// Each stub decodes one kind of package: a solid one goes into the stub of solid packages,
// taken from beside the stub named, and neither stub takes the other kind.
TEST_F(SxpackCli, ASolidPackageGoesIntoTheStubOfSolidPackages) {
  project.Payload("a.bin", test::Pattern(5000));
  project.Payload("stub.exe", FakeStub());
  const std::string files = "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n";
  const std::string solid = project.Manifest("[package]\ncompression = \"solid\"\n" + files).string();
  const std::string setup = project.dir.File("setup.exe"), stub = project.dir.File("stub.exe");
  // Only the ordinary stub exists so far. The build must not put a solid package into it, since
  // the program would be unable to unpack its files; it has to say which stub it needs and where
  // it looked.
  auto [code, out] = Output("build " + solid + " -o " + setup + " --stub " + stub);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(
      Has(out, "takes the stub of solid packages, sxstub_lzma.exe of the win32 build, which is not beside " + stub))
      << out;
  // The third argument is the text by which the fake stub is known as one for solid packages. The
  // option still names stub.exe: the right stub is taken from the same folder by its file name.
  project.Payload("sxstub_lzma.exe", FakeStub(true, false, "sx setup stub: solid lzma"));
  std::tie(code, out) = Output("build " + solid + " -o " + setup + " --stub " + stub);
  ASSERT_EQ(code, 0) << out;
  std::tie(code, out) = Output("info --json " + setup);
  const nlohmann::json info = nlohmann::json::parse(out);
  EXPECT_EQ(info["package"]["compression"], "solid");
  EXPECT_EQ(info["package"]["solid_blocks"], 1);
  EXPECT_EQ(Run("verify " + setup), 0);
  // The mark of the stub is searched in the finished program, which proves which of the two was
  // used. The exit code alone would not tell.
  EXPECT_TRUE(Has(ReadWholeFile(setup), "sx setup stub: solid lzma")) << "the stub of solid packages";
  // This writes the project's manifest again in place of the solid one, so it has to come after
  // the last build that uses the solid manifest.
  const std::string plain = project.Manifest(files).string();
  std::tie(code, out) = Output("build " + plain + " -o " + setup + " --stub " + project.dir.File("sxstub_lzma.exe"));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "is the stub of solid packages, which does not decode this manifest's files")) << out;
}

// Names outside every one code page: built into a UTF-8 package, which list, info and extract read
// without being told; a code page the manifest names must hold every name, or the build names the
// line and the character.
TEST_F(SxpackCli, NamesOutsideTheCodePageAreReadBackWithoutBeingTold) {
  const std::string name = "\xCE\xA9mega \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt";  // Greek and Cyrillic
  project.Payload("a.bin", "payload");
  const std::string files = "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\nname = \"" + name + "\"\n";
  const std::string out = project.dir.File("setup.dll");
  ASSERT_EQ(Run("build " + project.Manifest(files).string() + " -o " + out + " --module-only"), 0);
  auto [code, text] = Output("list " + out);
  EXPECT_TRUE(Has(text, name)) << text;
  std::tie(code, text) = Output("info --json " + out);
  // No option mentions a code page here. The package itself records 65001, and info has to find
  // and use it.
  EXPECT_EQ(nlohmann::json::parse(text)["package"]["codepage"], 65001) << text;
  ASSERT_EQ(Run("extract " + out + " -d " + project.dir.File("x")), 0);
  EXPECT_EQ(ReadWholeFile(project.dir.File("x") + "/TargetDir/" + name), "payload");

  std::tie(code, text) = Output("build " + project.Manifest("[package]\ncodepage = 1251\n" + files).string() + " -o " +
                                out + " --module-only");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(text, ":5: files[0]")) << text;
  EXPECT_TRUE(Has(text, "holds \"\xCE\xA9\", which code page 1251 cannot hold")) << text;
}

TEST_F(SxpackCli, ExitCodesForSuccessBadInputAndUsage) {
  project.Payload("a.bin", "payload");
  const std::string manifest =
      project.Manifest("[package]\npassword = \"pw\"\n[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n")
          .string();
  const std::string out = project.dir.File("setup.dll");
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --module-only"), 0);
  EXPECT_EQ(Run("list " + out), 0);
  EXPECT_EQ(Run("info --json " + out), 0);
  EXPECT_EQ(Run("verify " + out + " --password pw"), 0);
  // Codes separate two kinds of failure: 1 for input that cannot be used, such as a missing
  // password, a wrong one or a file of the wrong kind, and 2 for a command line that is not
  // understood.
  EXPECT_EQ(Run("verify " + out), 1);  // encrypted, no password
  EXPECT_EQ(Run("extract " + out + " -d " + project.dir.File("x") + " --password wrong"), 1);
  // The password has to be checked before the folder is made, so a wrong one leaves no empty
  // folder behind. The next call then extracts into the same path.
  EXPECT_FALSE(fs::exists(project.dir.File("x")));  // nothing written
  EXPECT_EQ(Run("extract " + out + " -d " + project.dir.File("x") + " --password pw"), 0);
  EXPECT_EQ(ReadWholeFile(project.dir.File("x") + "/TargetDir/a.bin"), "payload");
  EXPECT_EQ(Run("list " + manifest), 1);  // not a Windows program
  EXPECT_EQ(Run("frobnicate"), 2);
  EXPECT_EQ(Run("build " + manifest), 2);  // no -o
  EXPECT_EQ(Run("build --help"), 0);
  // 12 is the highest level. The value is refused as usage before anything is built, while the
  // manifest given as a stub in the next line is a file that has to be opened first, hence 1
  // there.
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --level 13"), 2);
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --stub " + manifest), 1);
}

TEST_F(SxpackCli, SilentOptionOverridesTheManifest) {
  project.Payload("a.bin", "payload");
  const std::string manifest =
      project.Manifest("[package]\nsilent = true\n[target]\ndefault_folder = \"App\"\n[[files]]\nsource = \"a.bin\"\n")
          .string();
  const std::string out = project.dir.File("setup.dll");
  // Each option text begins with its own blank, since it is appended directly to the command; the
  // empty one leaves the manifest's setting in force. Repeated builds write to the same path, and
  // the last one stays there.
  for (const auto& [option, silent] :
       std::vector<std::pair<std::string, bool>>{{"", true}, {" --silent false", false}, {" --silent true", true}}) {
    ASSERT_EQ(Run("build " + manifest + " -o " + out + " --module-only" + option), 0) << option;
    TPackageFile package(out);
    EXPECT_EQ((package.Header().Options2 & so2Silent) != 0, silent) << option;
  }
  // Only true and false are values of this option. Anything else is refused and not taken for one
  // of them.
  EXPECT_EQ(Run("build " + manifest + " -o " + out + " --module-only --silent maybe"), 2);
  // Made unattended on the command line, a package that only asks for its folder chooses none.
  const std::string asking = project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n").string();
  EXPECT_EQ(Run("build " + asking + " -o " + out + " --module-only"), 0);
  // The manifest is valid by itself, as the build before shows. The check for a target folder must
  // therefore run with the option applied, not only while the manifest is read.
  EXPECT_EQ(Run("build " + asking + " -o " + out + " --module-only --silent true"), 1);
}

TEST_F(SxpackCli, DamagedPackagesAreReportedNotCrashedOn) {
  project.Payload("a.bin", test::Pattern(100000));
  const std::string manifest =
      project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n").string();
  const std::string out = project.dir.File("setup.dll");
  ASSERT_EQ(Run("build " + manifest + " -o " + out + " --module-only"), 0);
  std::string bytes = ReadWholeFile(out);
  pe::TPeImage image(bytes);
  // Damage the stored data inside SX_STORAGE, keeping the header intact.
  const std::string storage = image.FindRcData("SX_STORAGE")->Data;
  // The resource is searched by its content to learn where it lies in the file, so that the bytes
  // can be changed in place without touching the structure of the image.
  const size_t at = bytes.find(storage);
  ASSERT_NE(at, std::string::npos);
  std::string damaged = bytes;
  // Changes 1000 bytes, from 2000 to 1000 before the end of the package, where the compressed data
  // of its only file lie. XOR with a value other than 0 alters every byte it touches. The table in
  // front stays whole, so list still works while verify fails.
  for (size_t i = storage.size() - 2000; i < storage.size() - 1000; ++i) damaged[at + i] ^= 0x5A;
  WriteWholeFile(out, damaged);
  EXPECT_EQ(Run("verify " + out), 1);
  EXPECT_EQ(Run("list " + out), 0);
  // A file stored as it is has no check of its own: the image checksum finds the damage.
  project.Payload("raw.bin", test::Pattern(5000, 4));
  const std::string stored =
      project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"raw.bin\"\ncompress = false\n").string();
  ASSERT_EQ(Run("build " + stored + " -o " + out + " --module-only"), 0);
  std::string raw = ReadWholeFile(out);
  // The data can be found by their content only because this file is neither compressed nor
  // encrypted.
  const size_t data = raw.find(test::Pattern(5000, 4));
  ASSERT_NE(data, std::string::npos);
  // A single flipped bit is the smallest damage there is. Decoding such a file would return it
  // without complaint, so the message about the checksum of the image is what has to appear.
  raw[data + 100] ^= 1;
  WriteWholeFile(out, raw);
  const auto [code, text] = Output("verify " + out);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(text, "the image checksum is 0x")) << text;
  WriteWholeFile(out, bytes);
  // Cut inside the file data: the entry runs past the end.
  WriteWholeFile(out, bytes.substr(0, at + 200));
  // Unlike changed bytes, a cut makes even list fail, because it has to read where each entry lies
  // and how long it is.
  EXPECT_EQ(Run("list " + out), 1);
}

// A build that fails after the files were stored leaves neither a spool nor a part of the
// output, and an earlier output stays as it was.
TEST_F(SxpackCli, AFailedBuildLeavesNothingBehind) {
  project.Payload("a.bin", test::Pattern(300000));
  project.Payload("setup.dll", "the earlier build");
  // More auxiliary strings than the format counts, which only writing the header finds.
  std::string aux = "[setup]\naux_strings_1 = [";
  // 65536 empty strings, one more than the format can count. The comma after the last one is
  // allowed in a TOML array.
  for (int i = 0; i < 65536; ++i) aux += "\"\",";
  const std::string bad =
      project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n" + aux + "]\n").string();
  // The names form a sorted set, so two listings can be compared directly whatever order the file
  // system returns them in.
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(project.dir.Path())) names.insert(e.path().filename().string());
    return names;
  };
  // Taken once the manifest and the earlier output exist, so both belong to the expected listing.
  // The good manifest written later replaces the bad one under the same name and does not change
  // the set.
  const auto before = listing();
  const std::string out = project.dir.File("setup.dll");
  auto [code, text] = Output("build " + bad + " -o " + out + " --module-only");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(text, "More than 65535 auxiliary strings")) << text;
  EXPECT_EQ(listing(), before);
  // The old output is compared by content, since its name alone would also be there if the failed
  // build had begun to overwrite it.
  EXPECT_EQ(ReadWholeFile(out), "the earlier build");
  // A good build replaces it, and leaves only it.
  const std::string good = project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n").string();
  std::tie(code, text) = Output("build " + good + " -o " + out + " --module-only -q");
  ASSERT_EQ(code, 0) << text;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(Run("verify " + out), 0);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask covers the read bits of the group and of others; one of them is enough. A private
  // temporary file that was merely renamed would have neither, and other accounts could not read
  // the finished setup.
  EXPECT_NE(st.st_mode & 0044, 0u) << "the output is an ordinary file, not a private temporary one";
}

}  // namespace
}  // namespace sx::tools
