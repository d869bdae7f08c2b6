#include <windows.h>

#include "common/diagnostic_log.h"
#include "rtl/wide_text.h"

namespace sx {

std::string CurrentDateTimeText() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  wchar_t text[256] = {};
  int n = ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, text, 128);
  if (n > 0 && (now.wHour != 0 || now.wMinute != 0 || now.wSecond != 0)) {
    // The date's terminator becomes the blank before the time.
    text[n - 1] = L' ';
    ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, text + n, 128);
  }
  return Utf8Of(text);
}

}  // namespace sx
