#include "system/inf_registry_line.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace sx {
namespace {

TEST(InfRegistryLine, GrammarTable) {
  using M = TInfMarker;
  using T = TInfValueType;
  struct Case {
    const char* line;
    bool malformed;
    M marker;
    const char* key;
    const char* valueName;
    T type;
    const char* data;
  };
  const Case cases[] = {
      {"Software\\App:Path=C:\\App", false, M::None, "Software\\App", "Path", T::String, "C:\\App"},
      {"Software\\App=C:\\App", true, M::None, "", "", T::String, ""},  // the first colon ends the key
      {"Software\\App:=C:\\App", false, M::None, "Software\\App", "", T::String, "C:\\App"},
      {"Software\\App=plain", false, M::None, "Software\\App", "", T::String, "plain"},
      {"-(uk)Software\\Vendor\\App:Path=<ProgramFilesDir>\\App", false, M::RecordKeys, "Software\\Vendor\\App", "Path",
       T::String, "<ProgramFilesDir>\\App"},
      {"-(uv)Software\\App:Run=x", false, M::RecordValue, "Software\\App", "Run", T::String, "x"},
      {"-(dk)Software\\Old=", false, M::DeleteKey, "Software\\Old", "", T::String, ""},
      {"-(dv)Software\\App:Gone=", false, M::DeleteValue, "Software\\App", "Gone", T::String, ""},
      // Markers match with case; another spelling is refused rather than made part of a key.
      {"-(UK)Software\\App:X=1", true, M::None, "", "", T::String, ""},
      {"-(ux)Software\\Typo:Value=1", true, M::None, "", "", T::String, ""},
      {"-(u)Software\\App:X=1", false, M::None, "-(u)Software\\App", "X", T::String, "1"},
      {"Software\\App:Count=DWORD:$10", false, M::None, "Software\\App", "Count", T::Number, "$10"},
      {"Software\\App:Count=dword: 10 ", false, M::None, "Software\\App", "Count", T::Number, "10"},
      {"Software\\App:Data=HEX:01,ff,100", false, M::None, "Software\\App", "Data", T::Binary, "01,ff,100"},
      {" Software\\App : Name:With:Colons = v ", false, M::None, "Software\\App", "Name:With:Colons", T::String, "v"},
      {"Software\\App:NoEquals", true, M::None, "", "", T::String, ""},
      {"NoColonNoEquals", true, M::None, "", "", T::String, ""},
      // A key that names the root itself: no line may write to or delete a whole root.
      {"-(dk)=", true, M::None, "", "", T::String, ""},
      {"-(dk)\\=", true, M::None, "", "", T::String, ""},
      {"-(dk) \\\\ =x", true, M::None, "", "", T::String, ""},
      {"-(dv):Value=", true, M::None, "", "", T::String, ""},
      {"-(uk)\\:Value=1", true, M::None, "", "", T::String, ""},
      {"=data", true, M::None, "", "", T::String, ""},
      {"\\Software:Abs=1", false, M::None, "\\Software", "Abs", T::String, "1"},
  };
  for (const Case& c : cases) {
    TInfRegistryLine l = ParseInfRegistryLine(c.line);
    EXPECT_EQ(l.Malformed, c.malformed) << c.line;
    if (c.malformed) continue;
    EXPECT_EQ(l.Marker, c.marker) << c.line;
    EXPECT_EQ(l.Key, c.key) << c.line;
    EXPECT_EQ(l.ValueName, c.valueName) << c.line;
    EXPECT_EQ(l.Type, c.type) << c.line;
    EXPECT_EQ(l.Data, c.data) << c.line;
  }
}

TEST(InfRegistryLine, SectionLinesReadAsTheProfileFunctionsReadValues) {
  struct Case {
    const char* raw;
    const char* line;
  };
  // Blanks around name and value are dropped, then one pair of equal quotes is removed if it
  // encloses the whole value. The value starts after the first equals sign, so "a=b" keeps its
  // own. A line without one gets it at the end.
  const Case cases[] = {
      {"Key:Name=\"C:\\App\"", "Key:Name=C:\\App"},
      {"Key:Name='two words'", "Key:Name=two words"},
      {"  Key:Name  =  \"padded\"  ", "Key:Name=padded"},
      {"Key:Name=\"\"", "Key:Name="},
      {"Key:Name=\"", "Key:Name=\""},  // one quote encloses nothing
      {"Key:Name=\"mixed'", "Key:Name=\"mixed'"},
      {"Key:Name=\"C:\\a b\\x.exe\" /s", "Key:Name=\"C:\\a b\\x.exe\" /s"},  // not enclosed
      {"Key:Name=say \"hi\"", "Key:Name=say \"hi\""},
      {"Key:Name=\"a=b\"", "Key:Name=a=b"},
      {"\"Quoted name\"=v", "\"Quoted name\"=v"},  // names keep their quotes
      {"NoValue", "NoValue="},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileSectionLine(c.raw), c.line) << c.raw;
}

TEST(InfRegistryLine, NumbersDecimalOrHexadecimal) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Hexadecimal may fill all 32 bits, so $FFFFFFFF reads as -1, while a decimal number must fit
  // the signed range. Leading blanks are allowed.
  for (Case c : {Case{"10", 10}, Case{"$10", 16}, Case{"x10", 16}, Case{"0X1f", 31}, Case{"  -5", -5},
                 Case{"$FFFFFFFF", -1}, Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN}})
    EXPECT_EQ(ParseInfNumber(c.text), c.value) << c.text;
  // 2147483648 is one too large, $1FFFFFFFF needs 33 bits, and a blank after the number is an
  // error.
  for (const char* bad : {"", "abc", "1.5", "2147483648", "$1FFFFFFFF", "10 "})
    EXPECT_THROW(ParseInfNumber(bad), EConvertError) << bad;
}

TEST(InfRegistryLine, BinaryItemsKeepTheirLowEightBits) {
  // Items are hexadecimal: 100 is 256, whose low eight bits are 00. The second argument is the
  // highest number of items.
  EXPECT_EQ(ParseInfBinary("01,ff,100", 2049), (std::vector<uint8_t>{0x01, 0xFF, 0x00}));
  EXPECT_EQ(ParseInfBinary("", 2049), std::vector<uint8_t>{});
  EXPECT_THROW(ParseInfBinary("01,zz", 2049), EConvertError);
  std::string many;
  // Builds 2050 items, one more than allowed. Cutting the first three characters, "00,", leaves
  // exactly 2049, which must pass.
  for (int i = 0; i < 2050; ++i) many += i ? ",00" : "00";
  EXPECT_THROW(ParseInfBinary(many, 2049), EConvertError);
  EXPECT_EQ(ParseInfBinary(many.substr(3), 2049).size(), 2049u);
}

TEST(InfRegistryLine, AProgramPathWithBlanksBeforeAQuotedArgumentGetsQuoted) {
  // The blank inside Program Files comes before the one that leads to the quoted argument, so the
  // program part gets quotes. Without a quoted argument, or with quotes already in front, the text
  // stays unchanged.
  EXPECT_EQ(QuoteInfString("C:\\Program Files\\App\\app.exe \"%1\""), "\"C:\\Program Files\\App\\app.exe\" \"%1\"");
  EXPECT_EQ(QuoteInfString("C:\\App\\app.exe \"%1\""), "C:\\App\\app.exe \"%1\"");  // the first blank is the quote's
  EXPECT_EQ(QuoteInfString("C:\\Program Files\\App\\app.exe"), "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(QuoteInfString("\"C:\\Program Files\\app.exe\" \"%1\""), "\"C:\\Program Files\\app.exe\" \"%1\"");
}

}  // namespace
}  // namespace sx
