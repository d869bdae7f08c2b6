#include "system/journal_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sx {
namespace {

using Fields = std::vector<std::string>;

TEST(JournalLines, ReadsWhatAJournalWritesAndRefusesEveryOtherLine) {
  struct Case {
    std::string line;
    bool read;
    char tag;
    Fields fields;
  };
  const Case cases[] = {
      {"J\t1\tm\t0\tProduct", true, 'J', {"1", "m", "0", "Product"}},
      {"F\tC:\\a\\\\b.txt", false, 0, {}},  // "\\a" is no escape of the writer
      {"F\tC:\\\\a\\\\b.txt", true, 'F', {"C:\\a\\b.txt"}},
      {"D\tC:\\\\new\\tfolder\\r\\n", true, 'D', {"C:\\new\tfolder\r\n"}},
      {"C", true, 'C', {}},
      {"F\t", true, 'F', {""}},
      {"V\t0\t80000002\tSoftware\\\\Q\tname\t1\t6100",
       true,
       'V',
       {"0", "80000002", "Software\\Q", "name", "1", "6100"}},
      {"K\t100\t80000001\tSoftware\\\\Q", true, 'K', {"100", "80000001", "Software\\Q"}},
      {"", false, 0, {}},
      {"Fx", false, 0, {}},                      // no tab after the tag
      {"X\tC:\\\\a", false, 0, {}},              // no such tag
      {std::string("\0\t", 2), false, 0, {}},    // the terminator of the tag table is no tag
      {"F\tC:\\\\a\tC:\\\\b", false, 0, {}},     // a file line has one field
      {"C\t", false, 0, {}},                     // the commit has none
      {"J\t1\tm\t0", false, 0, {}},              // the first line has four
      {"V\t1\t2\t3\t4\t5\t6\t7", false, 0, {}},  // seven: more than any line
      {"F\tC:\\\\a\\", false, 0, {}},            // an escape cut short
      {"F\tC:\\\\a\\x", false, 0, {}},           // an escape of no character the writer escapes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char tag = 0;
    uint8_t count = 0xff;
    Fields fields;
    ASSERT_EQ(ReadJournalLine(c.line, tag, count, fields), c.read);
    if (!c.read) continue;
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(count, c.fields.size());
    EXPECT_EQ(fields, c.fields);
  }
}

TEST(JournalLines, EveryFieldComesBackAsItWasWritten) {
  // Every character that the format escapes, at the start, the end and side by side, and a
  // field that is the escape of another.
  const std::string awkward[] = {"", "\\", "\t", "\r\n", "\\t", "a\\\\b\tc\rd\ne\\", std::string("\0x\x7f\xff", 4)};
  for (const std::string& a : awkward) {
    for (const std::string& b : awkward) {
      SCOPED_TRACE(a + "|" + b);
      std::string line;
      AppendJournalLine(line, 'T', {a, b});
      // One line, whatever the fields hold.
      ASSERT_EQ(line.find('\n'), line.size() - 1);
      char tag = 0;
      uint8_t count = 0;
      Fields fields;
      ASSERT_TRUE(ReadJournalLine(std::string_view(line).substr(0, line.size() - 1), tag, count, fields));
      EXPECT_EQ(tag, 'T');
      EXPECT_EQ(fields, (Fields{a, b}));
    }
  }
}

}  // namespace
}  // namespace sx
