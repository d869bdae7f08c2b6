/*
 * Takes one reading of the clock, so that the midnight test and the text agree, and lets strftime
 * choose the locale's forms.
 */
#include <ctime>

#include "common/diagnostic_log.h"

namespace sx {

std::string CurrentDateTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const bool midnight = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
  std::strftime(text, sizeof text, midnight ? "%x" : "%x %X", &local);
  return text;
}

}  // namespace sx
