// sxpack on packages from anywhere: sizes that lie, unsafe names, links planted in the output
// folder, files already there, and passwords typed in UTF-8.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "rtl/little_endian.h"
#include "tests/tools/sxpack_fixture.h"
#include "tools/checked_decode.h"
#include "tools/commands.h"
#include "tools/output_folder.h"
#include "tools/stored_name.h"

namespace sx::tools {
namespace {

// Builds real packages, changes bytes in them and checks what verify, info, list and extract say,
// how they exit and what is left on disk. Patch overwrites bytes in place after the build, so a
// test can hold a table that the builder itself would refuse to write; Tree and Line then read the
// disk and the output. A patched table also upsets the head check, so exit code 1 from verify does
// not show which fault was found, and the tests look for the words as well. Other tests call the
// name rules, the bounded decoder and the output folder directly.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  le::Store(s.data(), v);
  return s;
}

// Replaces the only occurrence of From in File with To (of the same length).
void Patch(const fs::path& file, const std::string& from, const std::string& to) {
  // Equal lengths keep every later byte at its offset. A failed ASSERT returns from Patch only:
  // the calling test is marked failed but goes on with the file unchanged.
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = ReadWholeFile(file.string());
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << "not in the package: " << from;
  // With two matches the first could be other data that happens to look like the table entry, and
  // the test would then damage something it does not mean to.
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "twice in the package: " << from;
  bytes.replace(at, from.size(), to);
  WriteWholeFile(file.string(), bytes);
}

// Every entry below Dir (links not followed), relative to it.
std::set<std::string> Tree(const fs::path& dir) {
  // With the error code overloads a missing folder gives an empty set instead of an exception, so
  // an empty result does not prove that Dir exists.
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// Gives the whole line around the first occurrence of part, without its line end, or "" if there
// is none. In "a\nbc d\ne" the part "c" is at 3, the line begins at 2 and ends before 6, which
// gives "bc d". On a last line without a line end the count is huge and substr cuts it at the end
// of the text.
std::string Line(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return "";
  const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

TEST(StoredName, OneRuleForEveryName) {
  struct Case {
    const char* name;
    const char* problem;  // part of the reason; nullptr: safe
  };
  // The first nine are near misses that must stay allowed: COM10 and LPT0 are no devices here, and
  // in a.con the device name is only the extension. Those after them show how the device test
  // reads a name: at each folder level, in either case, up to the first dot and without the space
  // before it, so "CON .txt" and "NUL.tar.gz" are both refused.
  const Case cases[] = {
      {"app.exe", nullptr},
      {"docs\\readme.txt", nullptr},
      {".\\a.txt", nullptr},
      {"CONSOLE.txt", nullptr},
      {"COM10", nullptr},
      {"LPT0.txt", nullptr},
      {"auxiliary\\nul_", nullptr},
      {"a.con", nullptr},
      {"caf\xC3\xA9.txt", nullptr},
      {"CON", "Windows device (CON)"},
      {"con", "Windows device (con)"},
      {"Con.txt", "Windows device (Con.txt)"},
      {"NUL.tar.gz", "Windows device"},
      {"aux", "Windows device"},
      {"PRN.log", "Windows device"},
      {"COM1", "Windows device"},
      {"com9.txt", "Windows device"},
      {"LPT1", "Windows device"},
      {"lpt9.doc", "Windows device"},
      {"COM\xC2\xB9", "Windows device"},
      {"CON .txt", "Windows device"},
      {"conin$", "Windows device"},
      {"sub\\CON\\a.txt", "Windows device (CON)"},
      {"sub\\deep\\nul.txt", "Windows device (nul.txt)"},
      {"sub\\", "ends with a backslash"},
      {"a\\.", "names a folder, not a file"},
      {".", "names a folder, not a file"},
      {"", "is empty"},
      {"a\x01"
       "b",
       "control character \\x01"},
      {"tab\there", "control character \\x09"},
      {"esc\x1B[31m", "control character \\x1B"},
      {"del\x7F", "control character \\x7F"},
      {"c1\xC2\x85", "control character \\u0085"},
      {"..\\evil.exe", "climbs out of its folder"},
      {"sub\\..\\..\\evil.exe", "climbs out of its folder"},
      {"\\windows\\evil.exe", "absolute path"},
      {"/etc/passwd", "absolute path"},
      {"a/b", "slash"},
      {"C:evil.exe", "colon"},
      {"a.txt:stream", "colon"},
      {"what?.txt", "holds ?"},
      {"a*b", "holds *"},
      {"pipe|d", "holds |"},
  };
  for (const Case& c : cases) {
    // The result is the reason as text, and an empty one means the name may be used; the function
    // does not throw for a bad name.
    const std::string problem = StoredNameProblem(c.name);
    if (!c.problem)
      EXPECT_EQ(problem, "") << Escaped(c.name);
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << Escaped(c.name) << ": " << problem;
  }
  // Folders: macros and drive letters are the installer's; devices and controls are not.
  EXPECT_EQ(FolderProblem("<ProgramFilesDir>\\Demo"), "");
  // A folder path may hold "..", whereas a stored name that climbs out of its folder is refused
  // above.
  EXPECT_EQ(FolderProblem("C:\\Tools\\..\\Demo"), "");
  EXPECT_NE(FolderProblem("<AppDir>\\nul\\x").find("Windows device"), std::string::npos);
  // The brackets of a macro do not hide a device name.
  EXPECT_NE(FolderProblem("<CON>").find("Windows device"), std::string::npos);
  EXPECT_NE(FolderProblem("<AppDir>\\a\x02").find("control"), std::string::npos);
  // Extraction applies the same rule to the name and the device test to every folder level.
  EXPECT_THROW(ExtractPath("<AppDir>\\aux.txt", "a.txt"), EBadInput);
  // ExtractPath throws where StoredNameProblem returns a reason. Here the folder is fine and the
  // device name is in the stored name; in the case before, the folder is the bad one.
  EXPECT_THROW(ExtractPath("<AppDir>", "sub\\com1.txt"), EBadInput);
  EXPECT_THROW(ExtractPath("<AppDir>", "sub\\"), EBadInput);
  EXPECT_EQ(Escaped("a\x01"
                    "b\\c\x1B\xC2\x9F\xC3\xA9"),
            "a\\x01b\\c\\x1B\\u009F\xC3\xA9");
  // Names that Windows takes for one file share a key; others do not.
  struct Same {
    const char* a;
    const char* b;
    // Whether the two names must get equal keys.
    bool same;
  };
  // Case is folded beyond ASCII, dots and spaces at the end of a level are dropped, and a "."
  // level vanishes, so "a.txt. ." meets "a.txt". The last pair is not valid UTF-8: such bytes must
  // keep different keys, or two distinct names would be taken for one file.
  for (const Same& c :
       {Same{"Sub\\Setup.EXE", "sub\\setup.exe", true}, Same{"a.txt", "a.txt. .", true}, Same{"a \\b", "a\\b", true},
        Same{"a\\.\\b", "a\\b", true}, Same{"\xC3\x84rger.txt", "\xC3\xA4rger.txt", true},
        Same{"\xCE\xA9", "\xCF\x89", true}, Same{"a.txt", "a.txt2", false}, Same{"a\\b", "ab", false},
        Same{".a", "a", false}, Same{"\xC3\xA4", "a", false}, Same{"\xFF", "\xFE", false}})
    EXPECT_EQ(WindowsNameKey(c.a) == WindowsNameKey(c.b), c.same) << Escaped(c.a) << " / " << Escaped(c.b);
}

TEST(StoredName, BuildRefusesUnsafeNames) {
  struct Case {
    std::string files;  // the [[files]] entries
    const char* refusal;
  };
  // Backslashes pass through two readers: four in the C++ literal are two in the TOML text and one
  // in the name. A source that is a folder gives names by the path below it, so dir with the name
  // aux becomes aux\b.bin. The message blames the key that the bad name came from, name or source.
  const Case cases[] = {
      {"[[files]]\nsource = \"a.bin\"\nname = \"CON\"\n",
       "files[0].name gives the name \"CON\", which is the name of a Windows device"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"nul.txt\"\n", "which is the name of a Windows device (nul.txt)"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"sub\\\\Com3.log\"\n",
       "which is the name of a Windows device (Com3.log)"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"LPT2\\\\a.txt\"\n", "which is the name of a Windows device (LPT2)"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"sub\\\\\"\n", "ends with a backslash"},
      {"[[files]]\nsource = \"a.bin\"\nname = \"a\\u0007b\"\n",
       "gives the name \"a\\x07b\", which holds the control character \\x07"},
      {"[[files]]\nsource = \"dir\"\nname = \"aux\"\n",
       "files[0].name gives the name \"aux\\b.bin\", which is the name of a Windows device (aux)"},
      {"[[files]]\nsource = \"prn.txt\"\n",
       "files[0].source gives the name \"prn.txt\", which is the name of a Windows device"},
      {"[[files]]\nsource = \"devices\"\n",
       "files[0].source gives the name \"con\\x.txt\", which is the name of a Windows device (con)"},
      {"[[folders]]\npath = \"<AppDir>\\\\NUL\"\n",
       "folders[0].path \"<AppDir>\\NUL\" is the name of a Windows device"},
  };
  // Every source exists in each case, so a refusal can only come from the name and not from a
  // missing file.
  for (const Case& c : cases) {
    TProject project;
    project.Payload("a.bin", "x");
    project.Payload("prn.txt", "x");
    project.Payload("dir/b.bin", "x");
    project.Payload("devices/con/x.txt", "x");
    try {
      project.Build("[target]\nask_folder = true\n" + c.files);
      ADD_FAILURE() << "built: " << c.files;
    } catch (const EBadInput& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.files << "\n" << e.what();
    }
  }
}

// A package with Name (and a second, good file), whose table says whatever a test patches in.
struct TLyingPackage : SxpackCli {
  // The patched file is entry 0 and good.txt is entry 1, which shows whether one bad entry affects
  // the others. Without compression the data stands in the package byte for byte, so Patch can
  // find it there. The project is a parameter because some tests need a new one for each case.
  fs::path Make(TProject& project, const std::string& name, const std::string& data, bool compress = true) {
    project.Payload("a.bin", data);
    project.Payload("good.txt", "good");
    std::string quoted;
    // Backslashes are doubled because the name goes into a quoted TOML string: sub\big.bin is
    // written as sub\\big.bin.
    for (char c : name) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const fs::path manifest =
        project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\nname = \"" + quoted +
                         "\"\ncompress = " + (compress ? "true" : "false") + "\n[[files]]\nsource = \"good.txt\"\n");
    const fs::path out = project.dir.File("setup.dll");
    // EXPECT and not ASSERT, since GoogleTest's fatal checks work only in functions that return
    // void. After a failed build the path is still returned.
    EXPECT_EQ(Run("build " + manifest.string() + " -o " + out.string() + " --module-only"), 0);
    return out;
  }
};

TEST_F(TLyingPackage, AChangedHeadIsToldByVerifyAndInfo) {
  TProject project;
  const fs::path file = Make(project, "sub\\big.bin", "data");
  // Verified before the patch as well, so that the wrong head check below can only come from the
  // changed letter.
  const auto [sound, soundText] = Output("verify " + file.string());
  EXPECT_EQ(sound, 0) << soundText;
  EXPECT_TRUE(Has(soundText, "2 files, 0 damaged, head check right")) << soundText;
  // A folder of the stored name renamed: every field still reads.
  Patch(file, "sub\\big.bin", "sUb\\big.bin");
  const auto [code, text] = Output("verify " + file.string());
  EXPECT_EQ(code, 1) << text;
  EXPECT_TRUE(Has(text, "its header, file table or message table changed after it was built: they give the CRC-32"))
      << text;
  EXPECT_TRUE(Has(text, "2 files, 0 damaged, head check wrong")) << text;
  // info only reports the failed check and still exits with 0, while verify exits with 1 for the
  // same file.
  const auto [infoCode, info] = Output("info --json " + file.string());
  EXPECT_EQ(infoCode, 0) << info;
  EXPECT_TRUE(Has(info, "\"head_check_holds\": false")) << info;
}

TEST_F(TLyingPackage, SizesThatLieEitherWayAreDamageToExtractAndVerifyAlike) {
  const std::string data = test::Pattern(300000, 7);
  const std::string entry = std::string("big.bin");
  struct Case {
    const char* what;
    bool compress;
    // The size patched into the entry; the data really has 300000 bytes.
    uint32_t claimed;
    const char* damage;
  };
  const Case cases[] = {
      {"compressed, claims less", true, 100,
       "big.bin is damaged: it decodes to more than the 100 bytes that its entry records"},
      {"compressed, claims more", true, 301000,
       "big.bin is damaged: it decodes to 300000 bytes instead of the 301000 that its entry records"},
      {"stored, claims less", false, 299999, "big.bin is damaged: it decodes to more than the 299999 bytes"},
      {"stored, claims more", false, 300001, "big.bin is damaged: it decodes to 300000 bytes instead of the 300001"},
      {"compressed, claims nothing", true, 0, "big.bin is damaged: it decodes to more than the 0 bytes"},
  };
  for (const Case& c : cases) {
    TProject project;
    const fs::path file = Make(project, entry, data, c.compress);
    // In the table the name is followed by one byte for compression, 1 or 0, and then the size in
    // little endian order. 300000 is E0 93 04 00 and a claim of 100 becomes 64 00 00 00. Taking
    // the name and the flag into the search keeps the match to a single place.
    Patch(file, entry + char(c.compress) + Le32(300000), entry + char(c.compress) + Le32(c.claimed));

    const auto [verifyCode, verified] = Output("verify " + file.string());
    EXPECT_EQ(verifyCode, 1) << c.what;
    // Takes the whole line that verify printed, so that extract can be held to the very same
    // wording further down.
    const std::string damage = Line(verified, c.damage);
    EXPECT_NE(damage, "") << c.what << ": " << verified;
    EXPECT_TRUE(Has(verified, "2 files, 1 damaged")) << verified;

    const fs::path dir = project.dir.File("out");
    const auto [extractCode, extracted] = Output("extract " + file.string() + " -d " + dir.string());
    EXPECT_EQ(extractCode, 1) << c.what;
    // The same words for the same damage, then what became of the file and of the others.
    EXPECT_TRUE(Has(extracted, damage + "; " + (dir / "TargetDir/big.bin").string() +
                                   " is not written (its partial copy is removed)"))
        << extracted;
    EXPECT_TRUE(Has(extracted, "1 of 2 files extracted to " + dir.string() + "; not written: big.bin")) << extracted;
    // The exact set shows that neither big.bin nor a partial copy under another name is left,
    // while the good file was still written after the damaged one failed.
    EXPECT_EQ(Tree(dir), (std::set<std::string>{"TargetDir", "TargetDir/good.txt"})) << c.what;
    EXPECT_EQ(ReadWholeFile((dir / "TargetDir/good.txt").string()), "good");

    // Decoding stops at the bound: no more than one buffer passes it.
    TPackageFile p(file);
    TCountingStream sink;
    EXPECT_THROW(DecodeEntry(p, 0, "", "big.bin", sink), EBadInput) << c.what;
    // A claim that is too small is caught on the way: with 100 claimed, no more than 100 bytes
    // reach the sink. One that is too large shows only at the end, when all 300000 bytes have been
    // passed on. So a caller must discard what it received whenever DecodeEntry throws.
    if (c.claimed < data.size())
      EXPECT_LE(sink.Written(), c.claimed) << c.what;
    else
      EXPECT_EQ(sink.Written(), 300000) << c.what;
  }
}

TEST_F(TLyingPackage, AChangedByteOfAnEntryStoredAsItIsIsFoundByItsCheck) {
  TProject project;
  const fs::path file = Make(project, "plain.bin", "before the mark: MARK-1234 and after it", false);
  // The length stays the same, so no size check can notice the change; only the CRC-32 over the
  // stored bytes can. The test leaves the value itself open.
  Patch(file, "MARK-1234", "MARK-1235");
  const auto [code, verified] = Output("verify " + file.string());
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(verified, "plain.bin is damaged: its stored bytes give the CRC-32 0x")) << verified;
  EXPECT_TRUE(Has(verified, "2 files, 1 damaged")) << verified;
}

// Damage is told with the entry's name escaped (extract refuses the name before it decodes).
TEST_F(TLyingPackage, DamageToAnEntryWithAControlCharacterInItsNameIsToldEscaped) {
  const fs::path file = Make(project, "bigx.bin", test::Pattern(300000, 7));
  // Name, compression byte and size lie side by side, so one patch changes both name and size. The
  // escape character takes the place of the x, which keeps the length.
  Patch(file, std::string("bigx.bin\x01") + Le32(300000), std::string("big\x1B.bin\x01") + Le32(100));
  auto [code, out] = Output("verify " + file.string());
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "big\\x1B.bin is damaged: it decodes to more than the 100 bytes")) << out;
  // The raw escape character must not reach the terminal, where it could start a control sequence.
  EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
  std::tie(code, out) = Output("extract " + file.string() + " -d " + project.dir.File("out"));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "big\\x1B.bin: the name big\\x1B.bin holds the control character \\x1B")) << out;
  EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
}

TEST_F(TLyingPackage, UnsafeNamesAreFlaggedListedEscapedAndNotExtracted) {
  struct Case {
    const char* placeholder;  // what the manifest says
    std::string stored;       // what the package is patched to say
    const char* listed;
  };
  // Each placeholder is a name that the builder accepts and is as long as the stored name that
  // replaces it: zq6xxxx has seven bytes, as have zq6, the escape character and [2J together.
  const Case cases[] = {
      {"zq1.txt", "CON.txt", "CON.txt"}, {"sub\\zq2", "sub\\nul", "sub\\nul"}, {"zq5x.log", "COM1.log", "COM1.log"},
      {"zq3x", "zq3\\", "zq3\\"},        {"zq4x", "zq4\x07", "zq4\\x07"},      {"zq6xxxx", "zq6\x1B[2J", "zq6\\x1B[2J"},
  };
  for (const Case& c : cases) {
    TProject project;
    const fs::path file = Make(project, c.placeholder, "data");
    Patch(file, c.placeholder, c.stored);

    // list shows an unsafe name and exits with 0, but prints its control characters escaped.
    const auto [listCode, listed] = Output("list " + file.string());
    EXPECT_EQ(listCode, 0);
    EXPECT_TRUE(Has(listed, c.listed)) << listed;
    EXPECT_EQ(listed.find('\x1B'), std::string::npos);
    EXPECT_EQ(listed.find('\x07'), std::string::npos);

    const auto [verifyCode, verified] = Output("verify " + file.string());
    EXPECT_EQ(verifyCode, 1) << c.listed;
    EXPECT_TRUE(Has(verified, c.listed + std::string(": unsafe, extract does not write it: the name "))) << verified;
    // Unsafe names have a count of their own, apart from damaged files: the data of this entry is
    // sound.
    EXPECT_TRUE(Has(verified, "1 with unsafe names")) << verified;

    const fs::path dir = project.dir.File("out");
    const auto [extractCode, extracted] = Output("extract " + file.string() + " -d " + dir.string());
    EXPECT_EQ(extractCode, 1) << c.listed;
    // One unsafe name stops the whole extraction before the output folder is even made, and
    // good.txt is not written either. Damaged data is different: it shows only while decoding, and
    // the other files are kept.
    EXPECT_TRUE(Has(extracted, "nothing was extracted: 1 of 2 files cannot be written safely")) << extracted;
    EXPECT_FALSE(fs::exists(dir)) << c.listed;
  }
}

// Two names for one place: "a.txt" and ".\a.txt" are one file on disk. The builder refuses
// such a pair; another builder's package may hold one.
TEST_F(SxpackCli, TwoEntriesForOnePlaceAreRefusedBeforeAnythingIsWritten) {
  project.Payload("a.txt", "one");
  project.Payload("b.txt", "two");
  const std::string manifest = project
                                   .Manifest(
                                       "[target]\nask_folder = true\n[[files]]\nsource = \"a.txt\"\n"
                                       "[[files]]\nsource = \"b.txt\"\nname = \"zza.txt\"\n")
                                   .string();
  const fs::path file = project.dir.File("setup.dll");
  ASSERT_EQ(Run("build " + manifest + " -o " + file.string() + " --module-only"), 0);
  // Both names have seven characters. The change comes after the build because the builder refuses
  // such a pair.
  Patch(file, "zza.txt", ".\\a.txt");
  const fs::path dir = project.dir.File("out");
  const auto [code, out] = Output("extract " + file.string() + " -d " + dir.string());
  EXPECT_EQ(code, 1);
  // The message names the later entry first and then the one that already has the place.
  EXPECT_TRUE(Has(out, ".\\a.txt: goes to the same place as a.txt: " + (dir / "TargetDir/a.txt").string())) << out;
  EXPECT_FALSE(fs::exists(dir));
}

// Links planted in the output folder before extraction: every level of the stored path, to a
// folder, to a file, dangling; with and without --overwrite.
TEST_F(SxpackCli, LinksInsideTheOutputFolderAreNeitherFollowedNorReplaced) {
  project.Payload("a.txt", "from the package");
  const std::string manifest =
      project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.txt\"\nname = \"sub\\\\a.txt\"\n")
          .string();
  const std::string file = project.dir.File("setup.dll");
  ASSERT_EQ(Run("build " + manifest + " -o " + file + " --module-only"), 0);
  struct Case {
    const char* link;    // inside the output folder
    const char* target;  // outside it
  };
  const Case cases[] = {
      {"TargetDir", "outside"},
      {"TargetDir/sub", "outside"},
      {"TargetDir/sub/a.txt", "outside/a.txt"},
      {"TargetDir/sub/a.txt", "outside/new.txt"},
      {"TargetDir/sub", "outside/newdir"},
      {"TargetDir", "outside/newdir"},
  };
  for (const Case& c : cases) {
    for (const char* overwrite : {"", " --overwrite"}) {
      // A new folder for each run, so that no link or file from the run before can decide the
      // result.
      TTempDir scratch;
      const fs::path root = scratch.Path(), dir = root / "out", outside = root / "outside";
      fs::create_directories(outside);
      WriteWholeFile((outside / "a.txt").string(), "precious");
      // Makes only the levels above the link: for TargetDir/sub/a.txt both TargetDir and sub, for
      // TargetDir just the output folder. The link itself must be the first obstacle on the path.
      fs::create_directories((dir / c.link).parent_path());
      fs::create_symlink(root / c.target, dir / c.link);
      // The outcome must be the same with --overwrite, which allows replacing regular files but
      // not links.
      const auto [code, out] = Output("extract " + file + " -d " + dir.string() + overwrite);
      EXPECT_EQ(code, 1) << c.link << overwrite;
      EXPECT_TRUE(Has(out, (dir / c.link).string() + ": is a symbolic link: neither followed nor replaced")) << out;
      // Nothing new may appear outside, neither through a link to an existing folder nor by
      // creating the missing target of a dangling one.
      EXPECT_EQ(Tree(outside), std::set<std::string>{"a.txt"}) << c.link << " -> " << c.target << overwrite;
      EXPECT_EQ(ReadWholeFile((outside / "a.txt").string()), "precious");
      EXPECT_TRUE(fs::is_symlink(dir / c.link));
      EXPECT_EQ(fs::read_symlink(dir / c.link), root / c.target);
    }
  }
}

// The check before writing and the writing itself are apart: a link that appears between them
// is still not followed, because the writing opens each level without following links.
TEST(OutputFolder, ALinkPlantedAfterTheCheckIsNotFollowed) {
  TTempDir scratch;
  const fs::path root = fs::path(scratch.Path()) / "out", outside = fs::path(scratch.Path()) / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  const TOutputFolder folder(root);
  EXPECT_EQ(folder.Obstacle("sub/a.txt", false), "");
  fs::create_symlink(outside, root / "sub");
  // Obstacle found the path free a moment ago, so Create must not rely on that answer and has to
  // notice the link itself.
  EXPECT_THROW(folder.Create("sub/a.txt"), EBadInput);
  EXPECT_TRUE(Tree(outside).empty());

  // Removes the link and not the folder it points to; Create can then make a real sub.
  fs::remove(root / "sub");
  for (bool overwrite : {false, true}) {
    // Until Commit the data is under another name: the link can be planted at sub/a.txt below only
    // because Create has not taken that name.
    auto file = folder.Create("sub/a.txt");
    file->WriteBuffer("new", 3);
    fs::create_symlink(outside / "target.txt", root / "sub/a.txt");
    // Commit looks at the final name again, and overwrite does not allow it to replace a link.
    EXPECT_THROW(file->Commit(overwrite), EBadInput) << overwrite;
    // Destroying the uncommitted file removes its partial copy, so this must come before the look
    // at the folder.
    file.reset();
    EXPECT_TRUE(fs::is_symlink(root / "sub/a.txt"));
    EXPECT_TRUE(Tree(outside).empty());
    // The partial copy went with the file.
    EXPECT_EQ(Tree(root / "sub"), std::set<std::string>{"a.txt"});
    fs::remove(root / "sub/a.txt");
  }
  // A file that is never committed leaves nothing behind.
  folder.Create("sub/b.txt")->WriteBuffer("half", 4);
  // The pointer that Create returned was a temporary, so the file was already destroyed at the end
  // of that statement.
  EXPECT_TRUE(Tree(root / "sub").empty());
}

// The installer stamps every file with the package's stamp, read as local time: so does
// extract. Without a stamp a file has the time it was written.
TEST_F(SxpackCli, AStampedPackageExtractsItsFilesWithTheStamp) {
  project.Payload("a.txt", "a");
  constexpr int64_t kNoonUtc = 1249819200;  // 2009-08-09T12:00:00 UTC
  struct Case {
    const char* setup;
    const char* zone;
    int64_t expected;  // 0: the time of extraction
  };
  // In a POSIX TZ value the sign is reversed: XYZ-1 is one hour ahead of UTC, so noon there is
  // 11:00 UTC, 3600 seconds less. The stamp has no zone of its own, which is why the same manifest
  // gives two different times.
  for (const Case& c :
       {Case{"[setup]\nfile_stamp = 2009-08-09T12:00:00\n", "UTC0", kNoonUtc},
        Case{"[setup]\nfile_stamp = 2009-08-09T12:00:00\n", "XYZ-1", kNoonUtc - 3600}, Case{"", "UTC0", 0}}) {
    const std::string manifest =
        project.Manifest(std::string(c.setup) + "[target]\nask_folder = true\n[[files]]\nsource = \"a.txt\"\n")
            .string();
    const std::string file = project.dir.File("setup.dll");
    ASSERT_EQ(Run("build " + manifest + " -o " + file + " --module-only"), 0);
    const fs::path dir = project.dir.File("out");
    // Without --overwrite, extract would refuse the file that the previous case left here.
    fs::remove_all(dir);
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    // The zone is set for the extracting process alone; the test itself and the build keep theirs.
    const auto [code, out] =
        Output("extract " + file + " -d " + dir.string(), std::string("env TZ=") + c.zone + " " + SX_SXPACK_PATH);
    ASSERT_EQ(code, 0) << out;
    struct stat info {};
    ASSERT_EQ(::stat((dir / "TargetDir/a.txt").c_str(), &info), 0);
    // A file without a stamp can only be held to a lower bound, with one second to spare.
    if (c.expected)
      EXPECT_EQ(info.st_mtime, c.expected) << c.zone;
    else
      EXPECT_GE(info.st_mtime, before - 1);
  }
}

TEST_F(SxpackCli, FilesAlreadyThereAreRefusedUnlessOverwriteIsGiven) {
  project.Payload("a.txt", "new a");
  project.Payload("b.txt", "new b");
  const std::string manifest =
      project.Manifest("[target]\nask_folder = true\n[[files]]\nsource = \"a.txt\"\n[[files]]\nsource = \"b.txt\"\n")
          .string();
  const std::string file = project.dir.File("setup.dll");
  ASSERT_EQ(Run("build " + manifest + " -o " + file + " --module-only"), 0);
  const fs::path dir = project.dir.File("out"), a = dir / "TargetDir/a.txt", b = dir / "TargetDir/b.txt";
  fs::create_directories(a.parent_path());
  // Only a.txt is there before, so b.txt shows whether a refusal of one file holds back the other.
  WriteWholeFile(a.string(), "old a");

  auto [code, out] = Output("extract " + file + " -d " + dir.string());
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, a.string() + ": exists: give --overwrite to replace it")) << out;
  EXPECT_EQ(ReadWholeFile(a.string()), "old a");
  EXPECT_FALSE(fs::exists(b));  // nothing is written when anything is refused

  std::tie(code, out) = Output("extract " + file + " -d " + dir.string() + " --overwrite");
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(ReadWholeFile(a.string()), "new a");
  EXPECT_EQ(ReadWholeFile(b.string()), "new b");

  // Replacing is of the entry: a hard link's other name keeps its data.
  const fs::path elsewhere = project.dir.File("elsewhere.txt");
  WriteWholeFile(elsewhere.string(), "precious");
  fs::remove(a);
  // Both names now share one file. Writing into a.txt in place would change elsewhere.txt too;
  // putting a new file under the name leaves the old data alone.
  fs::create_hard_link(elsewhere, a);
  std::tie(code, out) = Output("extract " + file + " -d " + dir.string() + " --overwrite");
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(ReadWholeFile(a.string()), "new a");
  EXPECT_EQ(ReadWholeFile(elsewhere.string()), "precious");

  // A folder where a file goes is in the way either way.
  fs::remove(b);
  // b.txt is now a folder, and --overwrite must not remove it to make room for the file.
  fs::create_directories(b);
  for (const char* overwrite : {"", " --overwrite"}) {
    std::tie(code, out) = Output("extract " + file + " -d " + dir.string() + overwrite);
    EXPECT_EQ(code, 1) << overwrite;
    EXPECT_TRUE(Has(out, b.string() + ": is in the way and not a regular file")) << out;
  }
  // Here the output folder itself is a regular file, which --overwrite does not replace by a
  // folder.
  std::tie(code, out) = Output("extract " + file + " -d " + a.string() + " --overwrite");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, a.string() + ": is not a folder to extract into")) << out;
  EXPECT_EQ(ReadWholeFile(a.string()), "new a");
  EXPECT_TRUE(Has(Output("extract --help").second, "--overwrite"));
}

TEST_F(SxpackCli, ANonAsciiPasswordOpensThePackageItWasBuiltWith) {
  project.Payload("a.bin", "secret data");
  // The line end is not part of the password: verify accepts this file further down.
  project.Payload("pw.txt", "Passw\xC3\xB6rt\n");
  // Differs only by a plain o, so the password must not be reduced to its base letters when it is
  // converted.
  project.Payload("wrong.txt", "Passwort\n");
  const std::string manifest = project
                                   .Manifest(
                                       "[package]\npassword = \"Passw\xC3\xB6rt\"\ncodepage = 1252\n"
                                       "[target]\nask_folder = true\n[[files]]\nsource = \"a.bin\"\n")
                                   .string();
  const std::string file = project.dir.File("setup.dll");
  ASSERT_EQ(Run("build " + manifest + " -o " + file + " --module-only"), 0);
  // The package holds the password's check in code page 1252: the 0xF6 of "ö".
  EXPECT_EQ(PackagePassword("Passw\xC3\xB6rt", 1252), "Passw\xF6rt");
  EXPECT_NO_THROW(TPackageFile(file).CheckPassword(PackagePassword("Passw\xC3\xB6rt", 1252)));

  const std::string dir = project.dir.File("out");
  // The command line gives the password in UTF-8; it has to be converted to the package's code
  // page before the check, or C3 B6 would be compared with F6.
  auto [code, out] = Output("extract " + file + " -d " + dir + " --password 'Passw\xC3\xB6rt'");
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(ReadWholeFile(dir + "/TargetDir/a.bin"), "secret data");
  std::tie(code, out) = Output("verify " + file + " --password-file " + project.dir.File("pw.txt"));
  EXPECT_EQ(code, 0) << out;
  std::tie(code, out) = Output("verify " + file + " --password-file " + project.dir.File("wrong.txt"));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "wrong password")) << out;
  // Cyrillic letters have no place in code page 1252. Such a password is refused with a message
  // about the code page instead of being altered and then called wrong.
  std::tie(code, out) = Output("verify " + file + " --password '\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C'");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(Has(out, "code page 1252 can hold")) << out;
}

}  // namespace
}  // namespace sx::tools
