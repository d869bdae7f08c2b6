/*
 * Drives ParseUninstallData with small data files written as literals and checks the structure it
 * returns, or the EUninstallDataError it throws. One shared sample in the setup's layout serves as
 * the base: tests read it as it stands or append further sections, so a change to it reaches
 * several of them. Parsed results also go to OutOfScope, which answers with a reason text, empty
 * when the uninstaller may act. The path helpers are tested directly and touch no disk, since a
 * lambda answers whether a folder is a link.
 */
#include "uninstall/uninstall_data.h"

#include <gtest/gtest.h>

namespace sx {
namespace {

// As the setup writes it: raw sections first, then the profile entries.
const char kWritten[] =
    "[Files]\r\n"
    "C:\\Program Files\\Demo\\app.exe\r\n"
    "C:\\Program Files\\Demo\\read me.txt\r\n"
    "[Folders]\r\n"
    "C:\\Program Files\\Demo\r\n"
    "C:\\Program Files\\Demo\\docs\\\r\n"
    "[General]\r\n"
    "ProgramName=Demo\r\n"
    "AfterUninstall=C:\\Windows\\notepad.exe\r\n"
    "AfterUninstallParamString=\"C:\\a b.txt\"\r\n"
    "[Registry]\r\n"
    "HKEY_CURRENT_USER\\Software\\Demo\\Sub=*\r\n"
    "HKEY_LOCAL_MACHINE\\Software\\Vendor=Path\r\n"
    "HKEY_CLASSES_ROOT\\.demo=\r\n"
    "[UninstallKey]\r\n"
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo=*\r\n"
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo=*\r\n";

TEST(UninstallData, ReadsWhatTheSetupWrites) {
  const TUninstallData d = ParseUninstallData(kWritten);
  EXPECT_EQ(d.ProgramName, "Demo");
  EXPECT_EQ(d.AfterUninstall, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(d.AfterUninstallParamString, "C:\\a b.txt");  // one pair of quotes taken off
  EXPECT_EQ(d.Files,
            (std::vector<std::string>{"C:\\Program Files\\Demo\\app.exe", "C:\\Program Files\\Demo\\read me.txt"}));
  // The sample writes the second folder with a trailing backslash and it comes back without one,
  // so both spellings of a folder compare equal later.
  EXPECT_EQ(d.Folders, (std::vector<std::string>{"C:\\Program Files\\Demo", "C:\\Program Files\\Demo\\docs"}));
  // Each line splits into root, key and value: the root ends at the first backslash, and what
  // follows "=" is "*" for the whole key, a name for one value, or nothing for the default value.
  ASSERT_EQ(d.Registry.size(), 3u);
  EXPECT_EQ(d.Registry[0].Root, "HKEY_CURRENT_USER");
  EXPECT_EQ(d.Registry[0].Key, "Software\\Demo\\Sub");
  EXPECT_TRUE(d.Registry[0].WholeKey);
  EXPECT_FALSE(d.Registry[1].WholeKey);
  EXPECT_EQ(d.Registry[1].ValueName, "Path");
  EXPECT_EQ(d.Registry[2].ValueName, "");  // the default value
  // The machine's list, and a per-user product's own.
  ASSERT_EQ(d.UninstallKeys.size(), 2u);
  for (const TUninstallKey& key : d.UninstallKeys)
    EXPECT_EQ(key.Key, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo");
  // User follows from the root alone: the key text is the same in both entries, HKEY_LOCAL_MACHINE
  // gives false and HKEY_CURRENT_USER gives true.
  EXPECT_FALSE(d.UninstallKeys[0].User);
  EXPECT_TRUE(d.UninstallKeys[1].User);
}

TEST(UninstallData, ProfileRulesSectionsAndNamesWithoutCaseTheFirstCounts) {
  // The text has bare line feeds, blank lines, and spaces around headers, names and values, which
  // must all be tolerated. "programname =  First " yields "First", and the later
  // ProgramName=Second is ignored.
  const TUninstallData d = ParseUninstallData(
      "\n  [general]  \nprogramname =  First \nProgramName=Second\n[FILES]\n\n  C:\\a.txt  \n[Files]\nC:\\b.txt\n"
      "[general]\nAfterUninstall=ignored\n");
  EXPECT_EQ(d.ProgramName, "First");
  // [FILES] and [Files] are the same section, and only the first one is read, so b.txt is missing
  // here. The second [general] is dropped in the same way, which leaves AfterUninstall empty.
  EXPECT_EQ(d.Files, std::vector<std::string>{"C:\\a.txt"});
  EXPECT_EQ(d.AfterUninstall, "");
}

TEST(UninstallData, EachUninstallerActsOnlyOnTheRegistrationsOfItsOwnScope) {
  // A default-constructed scope is the machine's; the user's scope sets the flag and lists the
  // folders that count as the user's own.
  const TUninstallScope machine;
  const TUninstallScope user{true, {"C:\\Users\\ann", "D:\\Docs\\ann"}};
  // Builds a data file whose registration lies under the given root, so that a case varies only
  // the root and the lines before it. Lines with their own [General] win over the one appended
  // here, because the first section of a name counts.
  auto dataFile = [](const std::string& root, const std::string& lines) {
    // A [General] among Lines comes first, and counts.
    return ParseUninstallData(lines + "[General]\r\nProgramName=P\r\n[UninstallKey]\r\n" + root +
                              "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P=*\r\n");
  };
  // The two files lie in different own folders, on C: and on D:, so the accepted case shows that
  // each folder of the list is considered.
  const std::string userFile =
      "[Files]\r\nC:\\Users\\ann\\AppData\\Local\\P\\p.exe\r\nD:\\Docs\\ann\\p.txt\r\n"
      "[Folders]\r\nC:\\Users\\ann\\AppData\\Local\\P\r\n"
      "[Registry]\r\nHKEY_CURRENT_USER\\Software\\P=*\r\n";
  struct Case {
    const TUninstallScope* scope;
    const char* root;
    std::string lines;
    const char* refusal;  // a part of the reason; empty: in scope
  };
  const Case cases[] = {
      {&machine, "HKEY_LOCAL_MACHINE", "[Files]\r\nC:\\Program Files\\P\\p.exe\r\n", ""},
      {&machine, "HKEY_CURRENT_USER", userFile, "acts only on registrations under HKEY_LOCAL_MACHINE"},
      {&user, "HKEY_CURRENT_USER", userFile, ""},
      {&user, "HKEY_CURRENT_USER", "[General]\r\nProgramName=P\r\nAfterUninstall=https://example.org/bye\r\n", ""},
      {&user, "HKEY_CURRENT_USER", "[General]\r\nProgramName=P\r\nAfterUninstall=c:\\users\\ANN\\P\\bye.exe\r\n", ""},
      {&user, "HKEY_LOCAL_MACHINE", userFile, "in the machine's list"},
      {&user, "HKEY_CURRENT_USER", "[Files]\r\nC:\\Users\\bob\\Documents\\thesis.txt\r\n",
       "not in the user's own folders"},
      {&user, "HKEY_CURRENT_USER", "[Files]\r\nC:\\Users\\anna\\p.txt\r\n", "not in the user's own folders"},
      {&user, "HKEY_CURRENT_USER", "[Folders]\r\nC:\\Program Files\\Other\r\n", "not in the user's own folders"},
      {&user, "HKEY_CURRENT_USER", "[Folders]\r\nC:\\Users\r\n", "not in the user's own folders"},
      {&user, "HKEY_CURRENT_USER",
       "[Registry]\r\nHKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run=Evil\r\n",
       "not in the user's own registry"},
      {&user, "HKEY_CURRENT_USER", "[Registry]\r\nHKEY_CLASSES_ROOT\\.txt=*\r\n", "not in the user's own registry"},
      {&user, "HKEY_CURRENT_USER", "[General]\r\nProgramName=P\r\nAfterUninstall=cmd.exe\r\n", "command afterwards"},
      {&user, "HKEY_CURRENT_USER", "[General]\r\nProgramName=P\r\nAfterUninstall=C:\\Windows\\System32\\cmd.exe\r\n",
       "command afterwards"},
  };
  for (const Case& c : cases) {
    // The reason is compared in two ways: an accepted case needs an empty string, a refused one
    // needs only the given part somewhere in the text, so the rest of the wording may change.
    const std::string reason = OutOfScope(dataFile(c.root, c.lines), *c.scope);
    if (*c.refusal == 0)
      EXPECT_EQ(reason, "") << c.lines;
    else
      EXPECT_NE(reason.find(c.refusal), std::string::npos) << c.lines << ": " << reason;
  }
}

TEST(UninstallData, ReadsTheSharedFilesAndTheValuesTheSetupWroteAndOverwrote) {
  const TUninstallData old = ParseUninstallData(kWritten);
  // The sample has none of the sections about written values, and the flag tells that apart from a
  // setup that recorded them.
  EXPECT_FALSE(old.KnowsWrittenValues);  // an earlier setup's: its keys go as before
  const TUninstallData d =
      ParseUninstallData(std::string(kWritten) +
                         "[Shared Files]\r\nC:\\Program Files\\Common Files\\A\\s.dll\r\n"
                         "[Registry Written]\r\nHKEY_CURRENT_USER\\Software\\Demo\\\\a\\b=c\r\n"
                         "[Registry Before]\r\n1,6100,4,07000000,HKEY_CLASSES_ROOT\\.demo\\\\\r\n");
  EXPECT_EQ(d.SharedFiles, (std::vector<std::string>{"C:\\Program Files\\Common Files\\A\\s.dll"}));
  EXPECT_TRUE(d.KnowsWrittenValues);
  ASSERT_EQ(d.Written.size(), 1u);
  // In Software\Demo\\a\b=c the key stops at the doubled backslash. All after it is the value's
  // name, including a single backslash and an equals sign, which have no meaning there.
  EXPECT_EQ(d.Written[0].Key, "Software\\Demo");
  EXPECT_EQ(d.Written[0].ValueName, "a\\b=c");  // the first doubled backslash ends the key
  ASSERT_EQ(d.Before.size(), 1u);
  // A [Registry Before] line holds type, data in hex, written type, written data in hex, and then
  // the place. Here the place ends with the doubled backslash, so the value name is empty: the
  // key's default value.
  EXPECT_EQ(d.Before[0].Value.Key, ".demo");
  EXPECT_EQ(d.Before[0].Value.ValueName, "");
  EXPECT_EQ(d.Before[0].Type, 1u);
  // The length is given because the data contains a zero byte: 6100 decodes to the two bytes 61
  // and 00, and a string built without a length would stop after the "a".
  EXPECT_EQ(d.Before[0].Data, std::string("a\0", 2));
  EXPECT_EQ(d.Before[0].WrittenType, 4u);
  EXPECT_EQ(d.Before[0].Written, std::string("\x07\0\0\0", 4));
}

TEST(UninstallData, ReadsTheIniEntriesAndFilesAndTheComServersTheSetupMade) {
  // A digest field is 64 hex digits; the damage test below uses 63 digits and the letter g to show
  // that both length and alphabet are checked.
  const std::string digest(64, 'a');
  // An [Ini Entries] line is a flag for whether the entry existed, then the text before, the text
  // written, the section and the name, all in hex, and last the file in plain text. 6e6577 is
  // "new" and 4d61696e is "Main". Hex keeps commas and line ends in those texts from breaking the
  // line.
  const TUninstallData d = ParseUninstallData(std::string(kWritten) +
                                              "[Ini Files Made]\r\nC:\\Demo\\demo.ini\r\n"
                                              "[Ini Entries]\r\n"
                                              "0,,6e6577,4d61696e,4d6f6465,C:\\Demo\\demo.ini\r\n"
                                              "1,6f6c64,,4d,4e,C:\\Windows\\a,b.ini\r\n"
                                              "[COM Servers]\r\n" +
                                              digest + ",C:\\Demo\\server.dll\r\n");
  EXPECT_EQ(d.IniFilesMade, (std::vector<std::string>{"C:\\Demo\\demo.ini"}));
  ASSERT_EQ(d.IniEntries.size(), 2u);
  EXPECT_FALSE(d.IniEntries[0].Existed);
  EXPECT_EQ(d.IniEntries[0].Written, "new");
  EXPECT_EQ(d.IniEntries[0].Section, "Main");
  EXPECT_EQ(d.IniEntries[0].Name, "Mode");
  EXPECT_EQ(d.IniEntries[0].File, "C:\\Demo\\demo.ini");
  EXPECT_TRUE(d.IniEntries[1].Existed);
  EXPECT_EQ(d.IniEntries[1].Before, "old");
  // An empty hex field is valid for the text before or the text written; the section, by contrast,
  // must not be empty.
  EXPECT_EQ(d.IniEntries[1].Written, "");
  EXPECT_EQ(d.IniEntries[1].File, "C:\\Windows\\a,b.ini");  // the file is the last field, commas and all
  ASSERT_EQ(d.ComServers.size(), 1u);
  EXPECT_EQ(d.ComServers[0].Digest, digest);
  EXPECT_EQ(d.ComServers[0].Path, "C:\\Demo\\server.dll");
  // A per-user uninstaller takes none of them outside the user's own folders.
  const TUninstallScope user{true, {"C:\\Users\\ann"}};
  // The refusal has to name the file concerned, so a user can see which line of the data stopped
  // the uninstaller.
  EXPECT_NE(OutOfScope(ParseUninstallData("[General]\r\nProgramName=P\r\n[Ini Entries]\r\n"
                                          "0,,61,4d,4e,C:\\Windows\\win.ini\r\n"),
                       user)
                .find("C:\\Windows\\win.ini"),
            std::string::npos);
  EXPECT_NE(OutOfScope(ParseUninstallData("[General]\r\nProgramName=P\r\n[COM Servers]\r\n" + digest +
                                          ",C:\\Program Files\\X\\x.dll\r\n"),
                       user)
                .find("not in the user's own folders"),
            std::string::npos);
}

// One bad line must reject the whole file: acting on the readable part of damaged data could
// delete the wrong things.
TEST(UninstallData, WhatNoSetupWritesIsDamage) {
  const std::string general = "[General]\r\nProgramName=Demo\r\n";
  // Cases start from a valid [General] where they can, so that the added line alone causes the
  // refusal. Texts with a zero byte carry an explicit length: "[Files]", the line end, "C:\a", the
  // zero, ".txt" and the line end make 7+2+4+1+4+2 = 20 bytes. Without it the string would end at
  // the zero and the case would test something else.
  for (const std::string& text : {
           std::string(""),
           std::string("[Files]\r\nC:\\a.txt\r\n"),  // no ProgramName: not a data file at all
           std::string("ProgramName=Demo\r\n"),
           general + "[Files]\r\nC:\\\r\n",  // a drive root
           general + "[Folders]\r\nD:\\\r\n",
           general + "[Files]\r\nrelative\\a.txt\r\n",
           general + "[Files]\r\n\\\\server\\share\\a.txt\r\n",
           general + "[Folders]\r\nC:\\App\\..\\..\r\n",
           general + "[Folders]\r\nC:\\App\\.\r\n",
           general + "[Folders]\r\nC:\\App\\\\Sub\r\n",
           general + "[Files]\r\nC:\\App\\*.*\r\n",
           general + "[Files]\r\nC:\\App\\a.txt:stream\r\n",
           general + "[Folders]\r\nC:\\App.\r\n",  // the system would remove C:\App
           general + "[Files]\r\nC:\\NUL\r\n",     // devices, whatever folder or extension
           general + "[Files]\r\nC:\\App\\COM1.txt\r\n",
           general + "[Folders]\r\nC:\\con \\Sub\r\n",
           general + "[Files]\r\nC:\\App\\lpt\xB9\r\n",
           general + "[Files]\r\n; a comment\r\n",
           general + "[Registry]\r\nHKEY_USERS\\S-1-5-18\\Software=*\r\n",
           general + "[Registry]\r\nHKEY_CURRENT_USER=*\r\n",
           general + "[Registry]\r\nHKEY_CURRENT_USER\\=*\r\n",
           general + "[Registry]\r\nHKEY_CURRENT_USER\\Software\\=*\r\n",
           general + "[UninstallKey]\r\nHKEY_LOCAL_MACHINE\\Software\\Vendor=*\r\n",
           general + "[UninstallKey]\r\nHKEY_CURRENT_USER\\Software\\Vendor=*\r\n",
           general +
               "[UninstallKey]\r\nHKEY_CLASSES_ROOT\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A=*\r\n",
           general +
               "[UninstallKey]\r\nHKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\=*\r\n",
           general + "[UninstallKey]\r\nHKEY_LOCAL_"
                     "MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\A\\B=*\r\n",
           general + std::string("[Files]\r\nC:\\a\0.txt\r\n", 20),
           general + "[Shared Files]\r\nrelative.dll\r\n",
           general + "[Registry Written]\r\nHKEY_CURRENT_USER\\Software\\NoValue\r\n",
           general + "[Registry Written]\r\nHKEY_USERS\\Software\\\\v\r\n",
           general + "[Registry Before]\r\n1,61,1,HKEY_CURRENT_USER\\Software\\\\v\r\n",    // a field short
           general + "[Registry Before]\r\n1,6,1,62,HKEY_CURRENT_USER\\Software\\\\v\r\n",  // half a byte
           general + "[Registry Before]\r\n1,zz,1,62,HKEY_CURRENT_USER\\Software\\\\v\r\n",
           general + "[Registry Before]\r\nx,61,1,62,HKEY_CURRENT_USER\\Software\\\\v\r\n",
           general + "[Ini Files Made]\r\nC:\\App\\..\\win.ini\r\n",
           general + "[Ini Entries]\r\n0,,61,4d,4e\r\n",  // no file
           general + "[Ini Entries]\r\n0,,61,4d,4e,relative.ini\r\n",
           general + "[Ini Entries]\r\n2,,61,4d,4e,C:\\a.ini\r\n",  // neither there nor not
           general + "[Ini Entries]\r\n0,,6,4d,4e,C:\\a.ini\r\n",   // half a byte
           general + "[Ini Entries]\r\n0,,61,,4e,C:\\a.ini\r\n",    // no section
           general + "[COM Servers]\r\nC:\\a.dll\r\n",              // no digest
           general + "[COM Servers]\r\n" + std::string(63, 'a') + ",C:\\a.dll\r\n",
           general + "[COM Servers]\r\n" + std::string(64, 'g') + ",C:\\a.dll\r\n",
           general + "[COM Servers]\r\n" + std::string(64, 'a') + ",a.dll\r\n",
           std::string("\xFF\xFE[\0G\0", 6),
       }) {
    EXPECT_THROW(ParseUninstallData(text), EUninstallDataError) << text;
  }
}

TEST(UninstallData, AnEditorsByteOrderMarkIsNoPartOfTheText) {
  const TUninstallData d = ParseUninstallData(std::string("\xEF\xBB\xBF") + kWritten);
  // ProgramName would be found even with the mark left in place, because the sample starts with
  // [Files]. The count of files below is the real proof: a mark glued to that first header would
  // hide the section.
  EXPECT_EQ(d.ProgramName, "Demo");
  EXPECT_EQ(d.Files.size(), 2u);
  // Names that merely begin like devices are ordinary files.
  EXPECT_NO_THROW(
      ParseUninstallData("[General]\r\nProgramName=D\r\n[Files]\r\nC:\\App\\console.txt\r\n"
                         "C:\\App\\COM10\r\nC:\\App\\nul_\r\n"));
}

TEST(UninstallData, TheFirstFolderThatBecameALinkIsFound) {
  std::vector<std::string> asked;
  // Makes a predicate that calls exactly one folder a link and records each folder it is asked
  // about. The link is captured by value, since the parameter is gone by the time the predicate
  // runs.
  auto linkAt = [&](const std::string& link) {
    return [&asked, link](const std::string& folder) {
      asked.push_back(folder);
      return folder == link;
    };
  };
  EXPECT_EQ(LinkedFolderOn("C:\\App\\docs\\guide.txt", linkAt("C:\\App\\docs")), "C:\\App\\docs");
  // The walk goes from the top down, leaves out the drive root and stops at the first link. It is
  // checked right after the first call because the later calls append to the same list.
  EXPECT_EQ(asked, (std::vector<std::string>{"C:\\App", "C:\\App\\docs"}));
  // The path itself is what is removed: a link there is removed, not followed.
  EXPECT_EQ(LinkedFolderOn("C:\\App\\docs\\", linkAt("C:\\App\\docs")), "");
  // No folder on the way is a link, so the answer is the empty string.
  EXPECT_EQ(LinkedFolderOn("C:\\App\\docs\\guide.txt", linkAt("C:\\Other")), "");
}

TEST(UninstallData, PathsInsideFoldersAndTheirDepth) {
  struct Case {
    const char* path;
    const char* folder;
    bool contains;
  };
  for (const Case& c : {Case{"C:\\Windows", "c:\\windows\\", true}, Case{"C:\\", "C:\\Windows", true},
                        Case{"C:\\Win", "C:\\Windows", false}, Case{"C:\\Windows\\System32", "C:\\Windows", false},
                        Case{"C:\\Users", "C:\\Users\\root\\Desktop", true}, Case{"D:\\Users", "C:\\Users", false}}) {
    EXPECT_EQ(ContainsOrEquals(c.path, c.folder), c.contains) << c.path << " | " << c.folder;
  }
  // Only the order is tested, not the numbers: a subfolder must count as deeper than its parent,
  // which allows a sort that puts children first.
  EXPECT_GT(PathDepth("C:\\App\\Sub"), PathDepth("C:\\App"));
  // A drive root keeps its backslash, because "C:" without it means the current folder of that
  // drive.
  EXPECT_EQ(StripSlash("C:\\"), "C:\\");
  EXPECT_EQ(StripSlash("C:\\App\\"), "C:\\App");
}

}  // namespace
}  // namespace sx

namespace sx {

TEST(UninstallData, ReadsTheTextsInTheLanguageTheSetupShowed) {
  // An earlier setup's data file: no texts, the uninstaller's own English.
  const TUninstallData old = ParseUninstallData(kWritten);
  // Zero stands for no recorded language, and goes with an empty list of texts.
  EXPECT_EQ(old.LanguageId, 0);
  EXPECT_TRUE(old.Texts.empty());
  const TUninstallData d = ParseUninstallData(std::string(kWritten) +
                                              "[Texts]\r\n"
                                              "Language=0419,ru\r\n"
                                              "15=ОК\r\n"
                                              "131=Удалить %s?\r\n"
                                              "133=%s: = %d\\nготово\r\n");
  // The language number is read as hex: 0419 is 0x0419, which is 1049 in decimal.
  EXPECT_EQ(d.LanguageId, 0x0419);
  const std::vector<std::pair<int, std::string>> expected = {
      {15, "ОК"}, {131, "Удалить %s?"}, {133, "%s: = %d\\nготово"}};  // as written, after the first "="
  EXPECT_EQ(d.Texts, expected);
  // Outside the Language line, what stands before "=" has to be a whole non-negative number:
  // words, nothing at all, trailing letters, a minus sign and a missing "=" each reject the file.
  for (const char* line : {"Greeting=hello", "=text", "13x=text", "-4=text", "no text"})
    EXPECT_THROW(ParseUninstallData(std::string(kWritten) + "[Texts]\r\n" + line + "\r\n"), EUninstallDataError)
        << line;
}

}  // namespace sx
