// The message table: every text of the package that its author can change, one per line.
#pragma once

#include <string>
#include <vector>

#include "rtl/stream.h"
#include "rtl/string_list.h"
#include "storage/sx_header.h"

namespace sx {

// The texts that every table holds; a reader takes more and ignores what it does not know.
inline constexpr int kMessageCount = 22;
// The texts that a package is built with: those and the answers of the questions other than
// the welcome (22 and 23), which a package of the older table lacks.
inline constexpr int kMessageTextCount = 24;

// The texts of a typical package, by index.
const std::vector<std::string>& DefaultMessageTexts();

// Reads the table (one length-prefixed string) into Messages; false when it cannot be read or
// holds fewer than kMessageCount entries.
bool ReadMessageTable(TStream& stream, TStringList& messages);
// Writes Messages as one text, each entry followed by CR LF. Entries must not contain line
// ends or zero bytes (they would split or end the table); such an entry raises EWriteError.
void WriteMessageTable(TStream& stream, const TStringList& messages);
// The table as WriteMessageTable stores it (each entry followed by CR LF), with its checks.
std::string MessageTableText(const TStringList& messages);

// Header, then message table, from the stream's position: the portable part of reading a
// package. Afterwards the stream stands at the first byte of the file data.
bool ReadPackageHeader(TStream& stream, TSXHeader& header, TStringList& messages);

}  // namespace sx
