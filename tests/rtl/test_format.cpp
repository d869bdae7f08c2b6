#include "rtl/format.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace sx {
namespace {

TEST(Format, PrintfStyleIntoString) {
  EXPECT_EQ(Format("Setup %s Code %03d", "Extract Files", 7), "Setup Extract Files Code 007");
  EXPECT_EQ(Format("%d%%", 50), "50%");
  // Around the first buffer's size and far beyond it, a text comes out whole.
  for (size_t n : {254u, 255u, 256u, 257u, 1000u, 70000u}) {
    const std::string longText(n, 'z');
    EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">") << n;
  }
  EXPECT_EQ(Format("%lld", 1LL << 40), "1099511627776");
}

TEST(Format, OutsideFormatsFillOneIntegerAndNothingElse) {
  struct Case {
    const char* format;
    const char* result;
  };
  for (Case c : {Case{"Setup%d", "Setup3"}, Case{"v%03d", "v003"}, Case{"%-4d|", "3   |"}, Case{"100%% %x", "100% 3"},
                 Case{"Plain", "Plain"}, Case{"", ""}})
    EXPECT_EQ(FormatInteger(c.format, 3), c.result) << c.format;
  for (const char* bad : {"%s", "%d%d", "%n", "%p", "%", "%5", "%ld", "%99999999999d"})
    EXPECT_THROW(FormatInteger(bad, 3), EConvertError) << bad;
}

// Whatever passes the check must format with a number in it, so that different numbers give
// different names; whatever fails it must be a format that would not.
TEST(Format, OneIntegerConversionIsRecognisedAsFormatIntegerReadsIt) {
  for (const char* good : {"Setup%d", "%i", "%u", "%x", "v%X", "%03d", "%-4d|", "%+.2d", "100%% %d", "%d%%", "%%%d"}) {
    EXPECT_TRUE(HasOneIntegerConversion(good)) << good;
    EXPECT_NE(FormatInteger(good, 1), FormatInteger(good, 2)) << good;
  }
  for (const char* bad : {"", "Setup", "100%%", "%d%d", "%d %s", "%s", "%n", "%p", "%f", "%c", "%ld", "%lld", "%*d",
                          "%1234d", "%.1234d", "%", "Setup%", "%5", "%%d%"})
    EXPECT_FALSE(HasOneIntegerConversion(bad)) << bad;
}

TEST(Exceptions, MessagesNameWhatFailed) {
  EXPECT_EQ(EListError(5).Message(), "List index out of bounds (5)");
  EXPECT_EQ(EAbort().Message(), "");
  EXPECT_EQ(EInOutError(100).ErrorCode(), 100);
  EXPECT_NE(EFOpenError("C:\\x.dat", 2).Message().find("C:\\x.dat"), std::string::npos);
  EXPECT_EQ(EResNotFound("SX_STORAGE").Message(), "Resource SX_STORAGE not found");
}

}  // namespace
}  // namespace sx
