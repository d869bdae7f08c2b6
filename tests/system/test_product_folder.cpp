#include "system/product_folder.h"

#include <gtest/gtest.h>

namespace sx {
namespace {

using TReach = TReservedFolder::TReach;

TEST(ProductFolder, ReservedFoldersReachAsFarAsTheySay) {
  const std::vector<TReservedFolder> reserved = {
      {"C:\\Windows", "the Windows folder", "a folder of the system", TReach::Tree},
      {"C:\\Program Files", "a programs folder", "which every product shares", TReach::Itself},
      {"C:\\Users", "the folder of the users' profiles", "where each user's own files are", TReach::Children},
  };
  struct Case {
    const char* folder;
    const char* reason;  // a part of it; empty: a product's own
  };
  for (const Case& c : {
           Case{"C:\\Program Files\\Acme", ""},
           Case{"C:\\Program Files\\Acme\\Tools\\", ""},
           Case{"C:\\Users\\ann\\Apps\\Acme", ""},
           Case{"C:\\Windows2\\Acme", ""},
           Case{"C:\\Program Files2", ""},
           Case{"D:\\Acme", ""},
           Case{"\\\\server\\share\\Acme", ""},
           Case{"C:\\Windows", "is the Windows folder (C:\\Windows), a folder of the system"},
           Case{"c:\\WINDOWS\\", "is the Windows folder"},
           Case{"C:\\Windows\\Fonts", "is inside the Windows folder (C:\\Windows), a folder of the system"},
           Case{"C:\\windows\\system32\\drivers", "is inside the Windows folder"},
           Case{"C:\\Program Files", "is a programs folder (C:\\Program Files), which every product shares"},
           Case{"c:\\program files\\", "is a programs folder"},
           Case{"C:\\Users", "is the folder of the users' profiles (C:\\Users)"},
           Case{"C:\\Users\\Public", "is the root of a profile in the folder of the users' profiles (C:\\Users)"},
           Case{"C:\\users\\ann\\", "is the root of a profile"},
           Case{"C:\\", "is the root of a drive or a share"},
           Case{"D:", "is the root of a drive or a share"},
           Case{"\\\\server\\share\\", "is the root of a drive or a share"},
       }) {
    const std::string reason = ReservedFolderReason(c.folder, reserved);
    if (*c.reason == 0)
      EXPECT_EQ(reason, "") << c.folder;
    else
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.folder << ": " << reason;
  }
}

}  // namespace
}  // namespace sx
