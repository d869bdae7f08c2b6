/*
 * Takes one reading of the local clock for the midnight test and both texts, then has Windows
 * format date and time separately for the user's locale.
 */
#include <windows.h>

#include "common/diagnostic_log.h"

namespace sx {

std::string CurrentDateTimeText() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char date[128] = {}, time[128] = {};
  ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, sizeof date);
  std::string text = date;
  if (now.wHour != 0 || now.wMinute != 0 || now.wSecond != 0) {
    ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, sizeof time);
    text += " ";
    text += time;
  }
  return text;
}

}  // namespace sx
