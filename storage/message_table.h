// The message table: every text of the package that its author can change, one per line.
#pragma once

#include <string>
#include <vector>

#include "rtl/stream.h"
#include "rtl/string_list.h"
#include "storage/sx_header.h"

namespace sx {

inline constexpr int kMessageCount = 22;

// The texts of a typical package, by index.
const std::vector<std::string>& DefaultMessageTexts();

// Reads the table (one length-prefixed string) into Messages; false when it cannot be read or
// holds fewer than kMessageCount entries.
bool ReadMessageTable(TStream& stream, TStringList& messages);
// Writes Messages as one text, each entry followed by CR LF. Entries must not contain line
// ends or zero bytes (they would split or end the table); such an entry raises EWriteError.
void WriteMessageTable(TStream& stream, const TStringList& messages);

// Header, then message table, from the stream's position: the portable part of reading a
// package. Afterwards the stream stands at the first byte of the file data.
bool ReadPackageHeader(TStream& stream, TSXHeader& header, TStringList& messages);

}  // namespace sx
