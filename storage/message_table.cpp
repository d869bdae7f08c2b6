/*
 * Holds the default texts and reads and writes the message table, a single length-prefixed string
 * with one text per line. A text is known only by its line number, so both directions guard the
 * count or the line ends. ReadPackageHeader reads the header first, because the table starts where
 * the header ends.
 */
#include "storage/message_table.h"

#include "common/stream_helpers.h"
#include "rtl/exceptions.h"

namespace sx {

const std::vector<std::string>& DefaultMessageTexts() {
  // The place in this list is the text's index, so the empty entries must stay: "&Yes" is 12 and
  // again 22.
  static const std::vector<std::string> texts = {
      "Setup",
      "Product",
      "",
      "",
      "Extracting files. Please wait...",
      "Browse for Folder",
      "Select the folder to install the files in:",
      "Confirmation",
      "Do you want to exit now?",
      "Password Required to Decrypt Files",
      "Please enter the password:",
      "The password is wrong. Please try again.",
      "&Yes",
      "&No",
      "Cancel",
      "OK",
      "Error",
      "There is not enough free space on drive %s: to extract files.",
      "Cannot extract the files: the archive is damaged.",
      "An input/output error occurred. Check that the destination disk is not write-protected.",
      "",
      "",
      "&Yes",
      "&No",
  };
  return texts;
}

bool ReadMessageTable(TStream& stream, TStringList& messages) {
  std::string text;
  try {
    text = ReadPrefixedString(stream);
  } catch (const EStreamError&) {
    return false;  // the package ends inside the table
  }
  // Messages is filled before the count is tested, so it may hold a short table when the result is
  // false.
  messages.SetText(text);
  // Every step may ask for any of the texts: a shorter table is a damaged package.
  return messages.Count() >= kMessageCount;
}

std::string MessageTableText(const TStringList& messages) {
  // An entry with a line end would read back as two and shift the index of each text after it. The
  // explicit length of 3 makes the zero byte part of the searched set.
  for (const std::string& entry : messages)
    if (entry.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      throw EWriteError("A message-table entry holds a line end or a zero byte: " + entry);
  return messages.Text();
}

void WriteMessageTable(TStream& stream, const TStringList& messages) {
  WritePrefixedString(stream, MessageTableText(messages));
}

bool ReadPackageHeader(TStream& stream, TSXHeader& header, TStringList& messages) {
  return header.LoadFromStream(stream) && ReadMessageTable(stream, messages);
}

}  // namespace sx
