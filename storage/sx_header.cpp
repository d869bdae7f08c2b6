/*
 * Reads and writes a package's header: the option bytes, the password check block, the file table
 * and then the setup part. Fields are announced through Reading before they are read, so
 * LoadFromStream can turn a failure into a text in Damage and return false. Loading and saving
 * follow one order, so a field added to one must be added to the other at the same place. Later
 * additions travel as marked records ahead of the package's own auxiliary strings. The check of
 * the head is filled in last, by WriteHeadCheck, once the message table stands behind the header.
 */
#include "storage/sx_header.h"

#include <cstdlib>
#include <utility>

#include "common/diagnostic_log.h"
#include "common/stream_helpers.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "storage/binary_io.h"
#include "storage/crc32.h"

namespace sx {

namespace {

// A field that cannot be right: reading stops, and the header says which and why.
class EHeaderDamage : public EReadError {
 public:
  using EReadError::EReadError;
};

// Kept apart from a plain stream error, because LoadFromStream words the two differently: a wrong
// value comes with its reason, an early end only with its place.
[[noreturn]] void Damaged(const char* what) { throw EHeaderDamage(what); }

int32_t ReadCount(TStream& stream) {
  // Zero passes and stands for an empty table.
  const int32_t count = ReadLE<int32_t>(stream);
  if (count < 0) Damaged("it is negative");
  return count;
}

// One call per field instead of a temporary string at each.
void ReadStringInto(TStream& stream, std::string& field) { field = ReadPrefixedString(stream); }

void ReadStrings(TStream& stream, int64_t count, TStringList& list) {
  // The 64-bit count takes both the int32_t and the uint16_t counts of the format.
  for (int64_t i = 0; i < count; ++i) list.Add(ReadPrefixedString(stream));
}

// 0 to 15 for an upper-case hexadecimal digit, else 16.
uint32_t HexDigit(char c) {
  // Lower-case digits are refused, since WriteHeadCheck writes upper-case ones; a text that holds
  // them is an ordinary string.
  return c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
         : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                : 16;
}

// The marker and 8 digits; any other text is one of the package's own, as earlier setups read it.
bool IsHeadCheckRecord(const std::string& text) {
  if (text.size() != 14 || text.compare(0, 6, kHeadCheckMarker) != 0) return false;
  for (size_t k = 6; k < 14; ++k)
    if (HexDigit(text[k]) > 15) return false;
  return true;
}

// Sets Flag of each entry that Text names from From on ("i,j,..."); an index outside the table
// names none.
void MarkEntries(const std::string& text, size_t from, std::vector<std::unique_ptr<TFileInfo>>& files,
                 bool TFileInfo::*flag) {
  for (size_t next = from; next < text.size();) {
    // With three files, "0,2,7" after the marker sets the flag of entries 0 and 2 and passes over
    // 7.
    const unsigned long index = std::strtoul(text.c_str() + next, nullptr, 10);
    if (index < files.size()) (*files[index]).*flag = true;
    const size_t comma = text.find(',', next);
    next = comma == std::string::npos ? text.size() : comma + 1;
  }
}

// The record Marker with the indices of the entries whose Flag is set, or empty.
std::string EntriesRecord(const char* marker, const std::vector<std::unique_ptr<TFileInfo>>& files,
                          bool TFileInfo::*flag) {
  std::string record;
  // Entries 0 and 2 give the marker followed by "0,2". The marker goes in only with the first
  // index, so a package without such entries gets no record at all.
  for (size_t i = 0; i < files.size(); ++i)
    if ((*files[i]).*flag) record += (record.empty() ? marker : ",") + Format("%u", static_cast<unsigned>(i));
  return record;
}

void WriteStrings(TStream& stream, const TStringList& list) {
  for (const std::string& s : list) WritePrefixedString(stream, s);
}

}  // namespace

// Shared, BranchConverted and StoredCrc are not part of an entry's own bytes. The setup part sets
// them later, when the whole table has been read.
void TFileInfo::LoadFromStream(TStream& stream) {
  ReadStringInto(stream, Name);
  Compressed = ReadLE<uint8_t>(stream);
  OriginalSize = ReadLE<int32_t>(stream);
  PlainSize = ReadLE<int32_t>(stream);
  StoredSize = ReadLE<int32_t>(stream);
  FolderIndex = ReadLE<int32_t>(stream);
  // No file holds more than 2 GiB, and deciphering never yields more than was stored.
  if (OriginalSize < 0 || PlainSize < 0 || StoredSize < 0) Damaged("a size is negative");
  if (PlainSize > StoredSize) Damaged("it deciphers to more than is stored");
}

void TFileInfo::SaveToStream(TStream& stream) const {
  WritePrefixedString(stream, Name);
  WriteLE(stream, Compressed);
  WriteLE(stream, OriginalSize);
  WriteLE(stream, PlainSize);
  WriteLE(stream, StoredSize);
  WriteLE(stream, FolderIndex);
}

bool TSXHeader::LoadFromStream(TStream& stream) {
  // Clears what an earlier load may have left in the fields that the optional records set or that
  // describe damage. Files is only added to here; Clear empties it.
  Damage.clear();
  TextCodePage = 0;
  Languages.Clear();
  HasHeadCheck = false;
  HeadCheck = 0;
  // -1 means that no check record has been met, and HeadCrc then leaves nothing out.
  checkAt_ = checkEnd_ = -1;
  entry_ = -1;
  try {
    // The head's sum begins here, so the header need not lie at the start of the stream.
    start_ = stream.Position();
    Reading("the option bytes");
    Options1 = ReadLE<uint8_t>(stream);
    Options2 = ReadLE<uint8_t>(stream);
    // At once: whatever is damaged after the option bytes, an unattended package shows no
    // window. An unattended run that the command line asked for stays one.
    if (Options2 & so2Silent) CurrentRun().SilentMode = true;
    Reading("the password check block's length");
    PasswordCheckLength = ReadLE<int16_t>(stream);
    // The check block has room for 128 bytes; a longer one is no package of ours.
    if (PasswordCheckLength < 0 || PasswordCheckLength > kPasswordCheckCapacity) Damaged("it is outside 0 to 128");
    // The bytes beyond the stored length stay zero.
    PasswordCheck.fill(0);
    Reading("the password check block");
    stream.ReadBuffer(PasswordCheck.data(), PasswordCheckLength);
    Reading("the file count");
    FileCount = ReadLE<int16_t>(stream);
    // 0 or less: no files.
    Reading("the file table");
    for (int i = 0; i < FileCount; ++i) {
      entry_ = i;
      auto file = std::make_unique<TFileInfo>();
      file->LoadFromStream(stream);
      // Added only once it has been read whole, so after a failure Files holds just the complete
      // entries before it.
      Files.push_back(std::move(file));
    }
    // Otherwise damage in the setup part would be reported as lying in the last file's entry.
    entry_ = -1;
    LoadExtension(stream);
    return true;
  } catch (const EHeaderDamage& error) {
    Damage = Format("%s is wrong: %s", Where().c_str(), error.what());
    return false;
  } catch (const EStreamError&) {
    Damage = Format("the package ends inside %s", Where().c_str());
    return false;
  }
}

std::string TSXHeader::Where() const {
  // Entries are counted from 0 inside and from 1 in the text: entry_ 0 in the file table reads
  // "entry 1 of the file table".
  return entry_ < 0 ? std::string(field_) : Format("entry %d of %s", entry_ + 1, field_);
}

uint32_t TSXHeader::HeadCrc(TStream& stream, int64_t end) const {
  const int64_t kept = stream.Position();
  // The record cannot cover its own digits, so it is left out. With start_ 100, a record from 400
  // to 416 and the end at 900, the parts are 100 to 400 and 416 to 900. Without a record both
  // limits fall on the end, and the second part is empty.
  const int64_t recordAt = checkAt_ < 0 ? end : checkAt_;
  const int64_t recordEnd = checkAt_ < 0 ? end : checkEnd_;
  uint32_t crc = 0;
  for (const auto& [from, to] : {std::pair{start_, recordAt}, std::pair{recordEnd, end}}) {
    stream.SetPosition(from);
    TStreamWindow part(stream, to - from);
    // The first part's sum is the starting value of the second, so the two count as one run of
    // bytes.
    crc = Crc32Of(part, crc);
  }
  // Put back because HeadDamage is called between the head and the file data, and the caller goes
  // on reading from there.
  stream.SetPosition(kept);
  return crc;
}

std::string TSXHeader::HeadDamage(TStream& stream) const {
  // A package without the record has nothing to compare with and gives no problem.
  if (!HasHeadCheck) return {};
  // The stream's position is the end of the summed part, so it must stand right behind the message
  // table, where ReadPackageHeader leaves it.
  const uint32_t crc = HeadCrc(stream, stream.Position());
  if (crc == HeadCheck) return {};
  return Format(
      "its header, file table or message table changed after it was built: they give the CRC-32 0x%08X, but "
      "the package recorded 0x%08X",
      crc, HeadCheck);
}

void TSXHeader::WriteHeadCheck(TStream& stream) {
  if (checkAt_ < 0) throw EWriteError("The header was written without a record of its check");
  // Sums up to the end of the stream. Call this after the message table is written and before any
  // file data is, or the sum covers bytes that the reader's sum leaves out.
  HeadCheck = HeadCrc(stream, stream.Size());
  const std::string digits = Format("%08X", HeadCheck);
  // After the record's length and marker.
  stream.SetPosition(checkAt_ + 2 + static_cast<int64_t>(sizeof(kHeadCheckMarker) - 1));
  // Eight digits replace eight zeros, so the record keeps its length and nothing behind it moves.
  stream.WriteBuffer(digits.data(), 8);
  // Back to the end, where writing can go on.
  stream.SetPosition(stream.Size());
}

void TSXHeader::SaveToStream(TStream& stream) {
  // Both limits are tested before the first byte is written, so a refused header leaves the stream
  // as it was.
  if (PasswordCheckLength < 0 || PasswordCheckLength > kPasswordCheckCapacity)
    throw EWriteError("Password check block longer than 128 bytes");
  // The count is stored as int16_t; one more would read back as negative, which means no files.
  if (Files.size() > 0x7FFF) throw EWriteError("More than 32767 files in one package");
  // Taken from the table itself, whatever the field held before.
  FileCount = static_cast<int16_t>(Files.size());
  start_ = stream.Position();
  // Forgets the place of the record in the stream that was read or written before. SaveExtension
  // notes the new one when there is a check.
  checkAt_ = checkEnd_ = -1;
  WriteLE(stream, Options1);
  WriteLE(stream, Options2);
  WriteLE(stream, PasswordCheckLength);
  stream.WriteBuffer(PasswordCheck.data(), PasswordCheckLength);
  WriteLE(stream, FileCount);
  for (const auto& file : Files) file->SaveToStream(stream);
}

void TSXHeader::ConvertTexts(TTextConverter convert, unsigned codePage) {
  for (auto& file : Files) file->Name = convert(file->Name, codePage);
}

// Only the texts listed here and the file names are converted. ProductCode, Languages and both
// auxiliary lists keep their bytes, and TextCodePage is not changed.
void TSXHeaderSL::ConvertTexts(TTextConverter convert, unsigned codePage) {
  TSXHeader::ConvertTexts(convert, codePage);
  for (std::string* text :
       {&DefaultFolder, &Command, &CommandParams, &UninstallDataFolder, &UninstallIcon, &AfterUninstallCmd,
        &AfterUninstallParams, &SetupCopyPath, &SetupCopyKey, &DisplayVersion, &Publisher})
    *text = convert(*text, codePage);
  for (TStringList* list : {&Folders, &PreviousVersions, &RegistrationValues, &Tasks})
    for (int i = 0; i < list->Count(); ++i) list->Put(i, convert(list->Strings(i), codePage));
}

TFileInfo& TSXHeader::GetFile(int index) const {
  // The signed index is tested for being negative before the cast, which would turn -1 into a huge
  // number.
  if (index < 0 || index >= static_cast<int>(Files.size())) throw EListError(index);
  // The entry still belongs to Files, so the reference holds only until the table is cleared.
  return *Files[static_cast<size_t>(index)];
}

void TSXHeader::Clear() { Files.clear(); }

// Runs after the file table is complete, because several records and the stored checks refer to
// its entries. The order of the reads is the format and matches SaveExtension.
void TSXHeaderSL::LoadExtension(TStream& stream) {
  Reading("the setup part's folder indexes");
  TempFolderIndex = ReadLE<int16_t>(stream);
  SetupInfIndex = ReadLE<int16_t>(stream);
  Reading("the default folder");
  ReadStringInto(stream, DefaultFolder);
  Reading("the command");
  ReadStringInto(stream, Command);
  ReadStringInto(stream, CommandParams);
  Reading("the folder count");
  FolderCount = ReadCount(stream);
  Reading("the folder table");
  for (int32_t i = 0; i < FolderCount; ++i) {
    std::string folder = ReadPrefixedString(stream);
    Folders.Add(std::move(folder));
  }
  Reading("the count of previous versions");
  PrevCount = ReadCount(stream);
  Reading("the previous versions");
  ReadStrings(stream, PrevCount, PreviousVersions);
  Reading("the uninstall settings");
  UninstallFolderMask = ReadLE<uint32_t>(stream);
  ReadStringInto(stream, UninstallDataFolder);
  ReadStringInto(stream, UninstallIcon);
  ReadStringInto(stream, AfterUninstallCmd);
  ReadStringInto(stream, AfterUninstallParams);
  Reading("the auxiliary strings");
  // The records of the format come first: the texts' code page, then the head's check.
  const uint16_t auxCount = ReadLE<uint16_t>(stream);
  // The records are recognised only while AuxStrings1 is empty. The first text that is no record
  // ends them, and a later text that merely looks like one stays an ordinary string.
  for (uint16_t i = 0; i < auxCount; ++i) {
    // Taken before the length prefix, so that the whole record, prefix included, is left out of
    // the head's sum.
    const int64_t at = stream.Position();
    std::string text = ReadPrefixedString(stream);
    // Accepted only as the very first string. After the marker, "utf-8" gives kUtf8CodePage,
    // "cp1252" gives 1252 and anything else gives 0.
    if (i == 0 && text.compare(0, 6, kTextsMarker) == 0) {
      const std::string code = text.substr(6);
      TextCodePage = code == "utf-8" ? kUtf8CodePage
                     : code.compare(0, 2, "cp") == 0
                         ? static_cast<unsigned>(std::strtoul(code.c_str() + 2, nullptr, 10))
                         : 0;
      continue;
    }
    // Only the first check record counts; a second one goes on to the ordinary strings.
    if (AuxStrings1.Count() == 0 && !HasHeadCheck && IsHeadCheckRecord(text)) {
      // LoadFromStream has set HeadCheck to 0, and each digit moves the earlier ones up by four
      // bits: "0000001F" ends as 0x1F.
      for (size_t k = 6; k < 14; ++k) HeadCheck = HeadCheck << 4 | HexDigit(text[k]);
      HasHeadCheck = true;
      checkAt_ = at;
      checkEnd_ = stream.Position();
      continue;
    }
    if (AuxStrings1.Count() == 0 && text.compare(0, 7, kSharedMarker) == 0) {
      MarkEntries(text, 7, Files, &TFileInfo::Shared);
      continue;
    }
    if (AuxStrings1.Count() == 0 && text.compare(0, 4, kBranchMarker) == 0) {
      MarkEntries(text, 4, Files, &TFileInfo::BranchConverted);
      // Converted back only where a solid block's file is decoded.
      for (const auto& file : Files)
        if (file->BranchConverted && file->Compressed != kSolidFirst && file->Compressed != kSolidNext)
          Damaged("it names a converted entry outside the solid blocks");
      continue;
    }
    if (AuxStrings1.Count() == 0 && text.compare(0, 4, kRegistrationMarker) == 0) {
      // One record for each value, so their order in the package is kept.
      RegistrationValues.Add(text.substr(4));
      continue;
    }
    // This record carries no value, so the whole text must match, not just its start. Loading only
    // sets the flag; Clear resets it.
    if (AuxStrings1.Count() == 0 && text == kAllowSystemRecord) {
      AllowSystem = true;
      continue;
    }
    if (AuxStrings1.Count() == 0 && text.compare(0, 13, kProductCodeMarker) == 0) {
      ProductCode = text.substr(13);
      continue;
    }
    if (AuxStrings1.Count() == 0 && text == kAllowDowngradeRecord) {
      AllowDowngrade = true;
      continue;
    }
    // Read as they are: only the chosen one is taken apart.
    if (AuxStrings1.Count() == 0 && Languages.Count() == 0 && text.compare(0, 9, kLanguageMarker) == 0) {
      // The first language comes with its own marker and opens the list. Further ones use the
      // table marker, which is accepted only once the list has an entry.
      Languages.Add(text.substr(9));
      continue;
    }
    if (AuxStrings1.Count() == 0 && Languages.Count() > 0 && text.compare(0, 6, kTableMarker) == 0) {
      Languages.Add(text.substr(6));
      continue;
    }
    if (AuxStrings1.Count() == 0 && text.compare(0, 5, kTaskMarker) == 0) {
      // "NAME=+TEXT" or "NAME=-TEXT"; anything else names no task.
      const size_t equals = text.find('=', 5);
      // The name needs at least one character and the sign must be there, but the text after it
      // may be empty: for "a=+" behind the marker, equals is 6 and the sign at 7 is the last
      // character. A record that fails is dropped and does not become an ordinary string.
      if (equals > 5 && equals + 1 < text.size() && (text[equals + 1] == '+' || text[equals + 1] == '-'))
        Tasks.Add(text.substr(5));
      continue;
    }
    AuxStrings1.Add(std::move(text));
  }
  // The second list has its own count and holds no records.
  ReadStrings(stream, ReadLE<uint16_t>(stream), AuxStrings2);

  // Read as one guarded group: a failure here costs only the component step.
  StampFiles = 0;
  FileStamp = 0;
  KeepSetupCopy = RequireAdmin = AskAllUsers = DeleteComponents = 0;
  ComponentFolderIndex = 0;
  // Values read before a failure stay, and the zeros set above stand for the rest. Loading then
  // goes on.
  try {
    StampFiles = ReadLE<uint8_t>(stream);
    FileStamp = ReadDoubleLE(stream);
    KeepSetupCopy = ReadLE<uint8_t>(stream);
    // The two strings are in the stream only when this byte is not zero.
    if (KeepSetupCopy != 0) {
      ReadStringInto(stream, SetupCopyPath);
      ReadStringInto(stream, SetupCopyKey);
    }
    RequireAdmin = ReadLE<uint8_t>(stream);
    AskAllUsers = ReadLE<uint8_t>(stream);
    ComponentFolderIndex = ReadLE<int32_t>(stream);
    DeleteComponents = ReadLE<uint8_t>(stream);
  } catch (const EStreamError&) {
    // Set even when the index itself was read and only the byte after it is missing.
    ComponentFolderIndex = -1;
  }
  DisplayVersion.clear();
  Publisher.clear();
  // Announced by the option bit: missing, it is damage.
  if (Options2 & so2ProductInfo) {
    Reading("the product's version and publisher");
    ReadStringInto(stream, DisplayVersion);
    ReadStringInto(stream, Publisher);
  }
  if (Options2 & so2StoredChecks) {
    Reading("the checks of the stored files");
    // One CRC for each file in table order, with no count of its own: the length follows from the
    // file table.
    for (auto& file : Files) file->StoredCrc = ReadLE<uint32_t>(stream);
  }
}

void TSXHeaderSL::SaveToStream(TStream& stream) {
  // The common part goes first, and it also resets the place of the check record that
  // SaveExtension then notes.
  TSXHeader::SaveToStream(stream);
  SaveExtension(stream);
}

void TSXHeaderSL::SaveExtension(TStream& stream) {
  // Gathers the records ahead of the package's own strings, because the reader stops looking for
  // records at the first ordinary text. The code page must lead, as it is known only in first
  // place.
  TStringList aux1;
  if (TextCodePage == kUtf8CodePage)
    aux1.Add(std::string(kTextsMarker) + "utf-8");
  else if (TextCodePage != 0)
    aux1.Add(std::string(kTextsMarker) + "cp" + Format("%u", TextCodePage));
  // Its digits are written once the message table after the header is (WriteHeadCheck).
  const int checkIndex = aux1.Count();
  if (HasHeadCheck) aux1.Add(std::string(kHeadCheckMarker) + "00000000");
  for (auto [marker, flag] :
       {std::pair{kSharedMarker, &TFileInfo::Shared}, std::pair{kBranchMarker, &TFileInfo::BranchConverted}})
    if (std::string record = EntriesRecord(marker, Files, flag); !record.empty()) aux1.Add(std::move(record));
  for (const std::string& value : RegistrationValues) aux1.Add(kRegistrationMarker + value);
  if (AllowSystem) aux1.Add(kAllowSystemRecord);
  if (!ProductCode.empty()) aux1.Add(kProductCodeMarker + ProductCode);
  if (AllowDowngrade) aux1.Add(kAllowDowngradeRecord);
  for (int i = 0; i < Languages.Count(); ++i) aux1.Add((i == 0 ? kLanguageMarker : kTableMarker) + Languages[i]);
  for (const std::string& task : Tasks) aux1.Add(kTaskMarker + task);
  for (const std::string& text : AuxStrings1) aux1.Add(text);
  // The records share the 16-bit count with the package's own strings, so they use up part of its
  // range.
  if (aux1.Count() > 0xFFFF || AuxStrings2.Count() > 0xFFFF) throw EWriteError("More than 65535 auxiliary strings");
  // Both counts are taken from the lists, so they always match the strings written after them.
  FolderCount = Folders.Count();
  PrevCount = PreviousVersions.Count();
  WriteLE(stream, TempFolderIndex);
  WriteLE(stream, SetupInfIndex);
  WritePrefixedString(stream, DefaultFolder);
  WritePrefixedString(stream, Command);
  WritePrefixedString(stream, CommandParams);
  WriteLE(stream, FolderCount);
  WriteStrings(stream, Folders);
  WriteLE(stream, PrevCount);
  WriteStrings(stream, PreviousVersions);
  WriteLE(stream, UninstallFolderMask);
  WritePrefixedString(stream, UninstallDataFolder);
  WritePrefixedString(stream, UninstallIcon);
  WritePrefixedString(stream, AfterUninstallCmd);
  WritePrefixedString(stream, AfterUninstallParams);
  WriteLE(stream, static_cast<uint16_t>(aux1.Count()));
  for (int i = 0; i < aux1.Count(); ++i) {
    // The two positions enclose the length prefix and the text, the same span that LoadExtension
    // notes. Writer and reader must leave out the same bytes, or their sums differ.
    if (HasHeadCheck && i == checkIndex) checkAt_ = stream.Position();
    WritePrefixedString(stream, aux1[i]);
    if (HasHeadCheck && i == checkIndex) checkEnd_ = stream.Position();
  }
  WriteLE(stream, static_cast<uint16_t>(AuxStrings2.Count()));
  WriteStrings(stream, AuxStrings2);
  WriteLE(stream, StampFiles);
  WriteDoubleLE(stream, FileStamp);
  WriteLE(stream, KeepSetupCopy);
  if (KeepSetupCopy != 0) {
    WritePrefixedString(stream, SetupCopyPath);
    WritePrefixedString(stream, SetupCopyKey);
  }
  WriteLE(stream, RequireAdmin);
  WriteLE(stream, AskAllUsers);
  WriteLE(stream, ComponentFolderIndex);
  WriteLE(stream, DeleteComponents);
  // Options2 has already gone out with the common part. The same bits tell the reader whether
  // these blocks follow, so they must not change during a save.
  if (Options2 & so2ProductInfo) {
    WritePrefixedString(stream, DisplayVersion);
    WritePrefixedString(stream, Publisher);
  }
  if (Options2 & so2StoredChecks)
    for (const auto& file : Files) WriteLE(stream, file->StoredCrc);
}

// Empties the lists and flags that the auxiliary strings fill, then the file table. The code page
// and the head's check are reset by LoadFromStream instead, and the plain settings keep their
// values.
void TSXHeaderSL::Clear() {
  AuxStrings1.Clear();
  Languages.Clear();
  RegistrationValues.Clear();
  AllowSystem = false;
  ProductCode.clear();
  AllowDowngrade = false;
  Tasks.Clear();
  AuxStrings2.Clear();
  TSXHeader::Clear();
}

}  // namespace sx
