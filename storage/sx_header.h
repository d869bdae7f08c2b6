// The package header: option bits, password check block, file table and setup settings.
// Integers are little-endian, strings carry a 16-bit length; fields follow without gaps.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/stream.h"
#include "rtl/string_list.h"

namespace sx {

// Options1
enum : uint8_t {
  soPassword = 0x01,
  soRunCommand = 0x02,
  soDefaultFolder = 0x04,
  soNumberedFolder = 0x08,
  soAskFolder = 0x10,
  soDeleteTempFolder = 0x20,
  soWaitForCommand = 0x40,
  soDialogLibrary = 0x80,
};
// Options2
enum : uint8_t {
  so2ClientDll = 0x01,
  so2Uninstall = 0x02,
  so2NoFinalMessage = 0x04,
  so2Silent = 0x08,
  // The setup part ends with the product's version and publisher. Only packages that carry
  // them set it, so that a package without them stays readable by earlier stubs.
  so2ProductInfo = 0x10,
  // The setup part ends with a CRC-32 of each entry's stored bytes (after the product info,
  // when there is one), which the setup checks before it changes anything. Earlier stubs
  // cannot read such a package.
  so2StoredChecks = 0x20,
  // Installs for the user who runs it, without administrator rights: the uninstaller, the
  // registration and whatever else a setup shares live in the user's own folders and hive.
  so2PerUser = 0x40,
  // A 64-bit product: the setup takes the 64-bit folders and registry view, and stops on a
  // 32-bit Windows.
  so2Win64 = 0x80,
};

inline constexpr int kPasswordCheckCapacity = 128;

// How an entry keeps its bytes (TFileInfo::Compressed).
enum : uint8_t {
  kStoredAsIs = 0,
  // A zlib stream of its own.
  kDeflated = 1,
  // Opens a solid block: its stored bytes are one or more LZMA streams, one after the other,
  // whose decoded bytes are this file's and then those of the kSolidNext entries after it.
  kSolidFirst = 2,
  // The next file of the block opened before it; stores nothing of its own.
  kSolidNext = 3,
};

// One file-table entry; also describes a compressed resource to unpack.
class TFileInfo {
 public:
  std::string Name;
  uint8_t Compressed = kStoredAsIs;
  int32_t OriginalSize = 0;
  int32_t PlainSize = 0;
  int32_t StoredSize = 0;
  int32_t FolderIndex = 0;
  // CRC-32 of the StoredSize bytes, kept in the setup part when it has so2StoredChecks.
  uint32_t StoredCrc = 0;
  // Shared with other products: counted for the uninstaller wherever it goes. Stored as
  // "shared=i,j,..." (entry indices), an auxiliary string of the setup part after the format's
  // other records, which earlier setups keep without reading.
  bool Shared = false;
  // Its bytes went through the x86 branch converter (storage/branch_filter.h) before they were
  // compressed, and are converted back as they are decoded. Only a file of a solid block. Stored
  // as "x86=i,j,..." (entry indices), an auxiliary string beside the shared entries'.
  bool BranchConverted = false;

  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
};

class TSXHeader {
 public:
  TSXHeader() = default;
  TSXHeader(const TSXHeader&) = delete;
  TSXHeader& operator=(const TSXHeader&) = delete;
  virtual ~TSXHeader() = default;

  uint8_t Options1 = 0;
  uint8_t Options2 = 0;
  int16_t FileCount = 0;
  int16_t PasswordCheckLength = 0;
  std::array<uint8_t, kPasswordCheckCapacity> PasswordCheck{};
  std::vector<std::unique_ptr<TFileInfo>> Files;
  // Why the last LoadFromStream returned false: the field, and what is wrong with it.
  std::string Damage;

  // Reads from the stream's position to the end of the setup part. False when the package is
  // damaged: the stream ends early, or a length, count or size cannot be right (a check block
  // outside 0..128, a negative count or size); Damage then says where and what. A file count
  // of 0 or less is an empty table. Exceptions of the folder expander are no damage of the
  // package and pass to the caller unchanged.
  bool LoadFromStream(TStream& stream);
  // The mirror of LoadFromStream for this class's part; FileCount is taken from Files. Only
  // tools write headers, so saving stays out of the virtual table that the stub carries.
  void SaveToStream(TStream& stream);
  // Index outside the table raises EListError.
  TFileInfo& GetFile(int index) const;
  // Applies Convert(text, CodePage) to every text of the header (a package's texts are read
  // into UTF-8 so).
  using TTextConverter = std::string (*)(std::string_view text, unsigned codePage);
  virtual void ConvertTexts(TTextConverter convert, unsigned codePage);

  // The code page of the package's texts (names, folders, messages, the password's bytes) where
  // the package records it: kUtf8CodePage for UTF-8; 0 where it records none (an earlier
  // package, or one of 1252, made for systems of its own code page). Stored as "texts=utf-8" or
  // "texts=cpN", the setup part's first auxiliary string (which AuxStrings1 does not hold in
  // memory).
  unsigned TextCodePage = 0;
  // Whether the package records a CRC-32 of its head (the header, the file table, the setup part
  // and the message table: every byte before the files' data, less the record itself), and
  // which. Stored as "check=XXXXXXXX" (hexadecimal), the setup part's auxiliary string after the
  // texts' record, which earlier setups keep without reading; a package of an earlier version
  // has none and is read as before. Writers set it for SaveToStream to write the record.
  bool HasHeadCheck = false;
  uint32_t HeadCheck = 0;
  // The languages of the package's texts, the message table's own first: "language=0407,de" names
  // it, and each "table=0419,ru:TEXTS" is one more (TEXTS: its message table as the message table
  // is written, in UTF-8), auxiliary strings of the setup part that earlier setups keep without
  // reading. Each entry is a record without its marker ("0407,de", "0419,ru:TEXTS":
  // storage/language_choice.h reads them); none for a package of one language that it does not
  // name (an earlier package).
  TStringList Languages;

  // The CRC-32 of Stream's bytes from the header's start, as the last LoadFromStream or
  // SaveToStream found it, to End, the record left out. Stream keeps its position.
  uint32_t HeadCrc(TStream& stream, int64_t end) const;
  // Why the head that Stream holds up to its position (the message table read) is not as it was
  // written, or empty: it holds, or the package records no check.
  std::string HeadDamage(TStream& stream) const;
  // For writers: Stream ends with the message table that follows this header; puts the head's
  // CRC-32 into its record.
  void WriteHeadCheck(TStream& stream);

  virtual void LoadExtension(TStream&) {}
  virtual void Clear();

 protected:
  // The field that reading has reached: the one Damage names when the package ends inside it.
  void Reading(const char* field) { field_ = field; }
  // Where the head starts, and where the check's record lies (-1: none), in the stream last
  // read or written.
  int64_t start_ = 0;
  int64_t checkAt_ = -1;
  int64_t checkEnd_ = -1;

 private:
  std::string Where() const;

  const char* field_ = "";
  int entry_ = -1;  // the file-table entry being read, or -1
};

// The header of a setup package: the file table plus the setup settings.
class TSXHeaderSL : public TSXHeader {
 public:
  int16_t TempFolderIndex = -1;
  int16_t SetupInfIndex = -1;
  std::string DefaultFolder;
  std::string Command;
  std::string CommandParams;
  int32_t FolderCount = 0;
  TStringList Folders;
  int32_t PrevCount = 0;
  TStringList PreviousVersions;
  uint32_t UninstallFolderMask = 0;
  std::string UninstallDataFolder;
  std::string UninstallIcon;
  std::string AfterUninstallCmd;
  std::string AfterUninstallParams;
  TStringList AuxStrings1;
  TStringList AuxStrings2;
  uint8_t StampFiles = 0;
  double FileStamp = 0;
  uint8_t KeepSetupCopy = 0;
  std::string SetupCopyPath;
  std::string SetupCopyKey;
  uint8_t RequireAdmin = 0;
  uint8_t AskAllUsers = 0;
  int32_t ComponentFolderIndex = -1;
  uint8_t DeleteComponents = 0;
  // Present when Options2 has so2ProductInfo.
  std::string DisplayVersion;
  std::string Publisher;
  // More values of the registration, ready to write: "sNAME=TEXT" a string, "dNAME=NUMBER" a
  // DWORD. Each is an auxiliary string "reg=..." that earlier setups keep without reading.
  TStringList RegistrationValues;
  // A per-user package that SYSTEM may install (into its own profile): the "allow-system" record.
  bool AllowSystem = false;
  // The registration's key instead of the product's name, so that a renamed product stays one:
  // the "product-code=" record.
  std::string ProductCode;
  // An older version may install over a newer one without asking: the "allow-downgrade" record.
  bool AllowDowngrade = false;
  // The tasks that the user may choose, in the manifest's order: "NAME=+TEXT" (chosen by
  // default) or "NAME=-TEXT". A setup INF section "Section:NAME" is applied only when NAME is
  // chosen. Each is an auxiliary string "task=..." that earlier setups keep without reading; a
  // package without them has no tasks, and a ':' in its section names means nothing.
  TStringList Tasks;

  // The whole header: the file table, then the setup part.
  void SaveToStream(TStream& stream);
  void LoadExtension(TStream& stream) override;
  void Clear() override;
  void ConvertTexts(TTextConverter convert, unsigned codePage) override;

 private:
  void SaveExtension(TStream& stream);
};

inline constexpr unsigned kUtf8CodePage = 65001;
// The start of the auxiliary string that records the texts' code page, which setups of earlier
// versions keep without reading (they read such a package's texts in their own code page).
inline constexpr char kTextsMarker[] = "texts=";
// The start of the auxiliary string that records the head's check.
inline constexpr char kHeadCheckMarker[] = "check=";
// The start of the auxiliary string that names the shared entries.
inline constexpr char kSharedMarker[] = "shared=";
// The start of the auxiliary string that names the entries whose code went through the branch
// converter.
inline constexpr char kBranchMarker[] = "x86=";
// The start of an auxiliary string that holds one value of the registration.
inline constexpr char kRegistrationMarker[] = "reg=";
inline constexpr char kAllowSystemRecord[] = "allow-system";
inline constexpr char kProductCodeMarker[] = "product-code=";
inline constexpr char kAllowDowngradeRecord[] = "allow-downgrade";
inline constexpr char kLanguageMarker[] = "language=";
inline constexpr char kTableMarker[] = "table=";
// The start of an auxiliary string that declares one task.
inline constexpr char kTaskMarker[] = "task=";

}  // namespace sx
