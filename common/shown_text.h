// The texts that the setup's and the uninstaller's windows show, in the language the run chose:
// each is an index of the package's message table. The English of a text stays in the program
// only where the log needs it, or where a package built before the text existed needs one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sx {

// The indices of the texts beyond the author's first 24. 24 to 99 are kept for the pages of the
// setup; the uninstaller's texts start at 130 and are copied into its data file.
enum TTextId : int {
  kTextNoticeCaption = 100,
  kTextErrorCaption = 101,
  kTextConfirmCaption = 102,
  kTextAllUsersQuestion = 103,
  kTextLicenseCaption = 104,
  kTextLicenseQuestion = 105,
  kTextLicenseYes = 106,
  kTextLicenseNo = 107,
  kTextSetupCompleted = 108,
  kTextSetupAborted = 109,
  kTextCompletedWithout = 110,
  kTextRemovePrevious = 111,
  kTextInstallingComponents = 112,
  kTextNeeds64Bit = 113,
  kTextPreviousNotStarted = 114,
  kTextPreviousFailed = 115,
  kTextUninstallCaption = 130,
  kTextUninstallQuestion = 131,
  kTextRemoving = 132,
  kTextRemoved = 133,
  kTextLeftInPlace = 134,
  kTextRemovedAtRestart = 135,
  kTextNotRemoved = 136,
  kTextStaysRegistered = 137,
};
// One past the highest index that a package of this version holds.
inline constexpr int kShownTextEnd = 138;
// The texts that the uninstaller shows, which the setup records for it: its buttons and captions,
// then its own.
inline constexpr int kUninstallerTextIds[] = {14, 15, 22, 23, 100, 101, 130, 131, 132, 133, 134, 135, 136, 137};

// The chosen language's text of Index, its "\n" as line breaks; Fallback where the run has no
// text of that index (a package built before it existed) or one that fills other conversions
// than Fallback (Format would read arguments that are not there).
// The table's entry is expanded in place (it lives as long as the run's table).
const char* ShownText(int index, const char* fallback);
// ShownText(Index, English) filled with the arguments: what a window shows.
std::string ShownFormat(int index, const char* english, ...);

// The printf conversions of Format in order, one letter each ("sd" for "%s of %d"); "%%" is none.
std::string ConversionsOf(std::string_view format);

// Whether windows in the language LangId (a LANGID) read from right to left.
bool IsRightToLeftLanguage(uint16_t langId);

}  // namespace sx
