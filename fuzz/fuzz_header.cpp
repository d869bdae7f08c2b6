// The package reader on arbitrary SX_STORAGE bytes: header, message table, file data.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "storage/decode_file.h"
#include "storage/message_table.h"
#include "storage/password_check.h"

// Parses the input as a package, tries a fixed password, then decodes the entries in turn from
// where the header reader left the stream. Exceptions are swallowed around decoding only, so one
// thrown by the header reader ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sx::fuzz::TBytes source(data, size);
  sx::TSXHeaderSL header;
  sx::TStringList messages;
  if (!sx::ReadPackageHeader(source, header, messages)) return 0;
  sx::PasswordMatches(header, "password");
  for (const auto& entry : header.Files) {
    if (entry->StoredSize < 0 || entry->StoredSize > source.Size() - source.Position()) break;
    sx::TMemoryStream staged;
    // The entry gets its own copy, so a decode that stops early cannot shift the next entry's
    // start.
    staged.CopyFrom(source, entry->StoredSize);
    staged.SetPosition(0);
    sx::fuzz::TBoundedSink sink;
    try {
      sx::DecodeFile(staged, sink, (header.Options1 & sx::soPassword) ? "password" : "", *entry);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
