#include "rtl/format.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace sx {
namespace {

TEST(Format, PrintfStyleIntoString) {
  EXPECT_EQ(Format("Setup %s Code %03d", "Extract Files", 7), "Setup Extract Files Code 007");
  EXPECT_EQ(Format("%d%%", 50), "50%");
  std::string longText(1000, 'z');
  EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
  EXPECT_EQ(Format("%lld", 1LL << 40), "1099511627776");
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
