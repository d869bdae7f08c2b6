#include "driver/extractor.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "common/command_line.h"
#include "common/diagnostic_log.h"
#include "common/folder_helpers.h"
#include "common/run_state.h"
#include "common/shown_text.h"
#include "common/text_helpers.h"
#include "common/window_helpers.h"
#include "driver/stub_codec.h"
#include "pe/image_checksum.h"
#include "rtl/exceptions.h"
#include "rtl/file_stream.h"
#include "rtl/format.h"
#include "rtl/text_file.h"
#include "rtl/wide_text.h"
#include "storage/crc32.h"
#include "storage/language_choice.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "storage/stored_name.h"
#include "system/file_helpers.h"
#include "system/path_macros.h"
#include "system/product_folder.h"
#include "ui/interaction.h"

namespace sx {

TSXExtractor::~TSXExtractor() {
  if (sourceModuleLoaded_) ::FreeLibrary(SourceModule);
}

const std::string& TSXExtractor::MessageText(int index) const { return Messages.Strings(index); }

bool TSXExtractor::OpenSource(const std::string& modulePath) {
  SourcePath = modulePath;
  if (modulePath.empty()) {
    SourceModule = ::GetModuleHandleW(nullptr);
    return true;
  }
  SourceModule = ::LoadLibraryExW(TWidePath(modulePath), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  sourceModuleLoaded_ = SourceModule != nullptr;
  return sourceModuleLoaded_;
}

namespace {}  // namespace

bool TSXExtractor::ReadHeader() {
  if (!Header->LoadFromStream(*Source)) return false;
  // Once, here: every text inside the program is UTF-8. A package that records no code page
  // was written in that of the systems it was made for, which is this one's.
  if (Header->TextCodePage != kUtf8CodePage) Header->ConvertTexts(Utf8FromCodePage, Header->TextCodePage);
  return true;
}

namespace {

// What no intact package holds: an entry whose stored bytes run past the package's end, a
// name that is no plain relative path of a file (sxpack's rule), or a plain entry whose sizes
// disagree. Empty when every entry is sound; Room is what the package holds after the tables.
std::string EntryDamage(const TSXHeader& header, int64_t room) {
  const bool encrypted = (header.Options1 & soPassword) != 0;
  for (size_t i = 0; i < header.Files.size(); ++i) {
    const TFileInfo& file = *header.Files[i];
    // This stub decodes one codec: the other one's entries it cannot have been built with.
    const bool known =
        kSolidStub ? file.Compressed != kDeflated && file.Compressed <= kSolidNext : file.Compressed <= kDeflated;
    // A block's later files store nothing and follow its first.
    const bool stray = kSolidStub && file.Compressed == kSolidNext &&
                       (file.StoredSize != 0 || i == 0 || header.Files[i - 1]->Compressed < kSolidFirst);
    std::string problem = StoredNameProblem(file.Name);
    if (!problem.empty())
      problem.insert(0, "its name ");
    else if (file.StoredSize > room)
      problem = "its stored bytes run past the end of the package";
    else if (file.Compressed == kStoredAsIs && (encrypted ? file.PlainSize : file.StoredSize) != file.OriginalSize)
      problem = "it is stored as it is, but its sizes disagree";
    else if (!known || stray)
      problem = "it is stored in a way that this setup program does not read";
    if (!problem.empty())
      return Format("entry %u of the file table (\"%s\"): %s", static_cast<unsigned>(i + 1), Escaped(file.Name).c_str(),
                    problem.c_str());
    room -= file.StoredSize;
  }
  return {};
}

// Every entry's stored bytes against the CRC-32 that the package keeps of them, whatever the image
// checksum says: its 16-bit sum misses pieces that changed places, and a zlib stream's own check
// is seen only once its file is written. Source stands at the first entry's data and is left there.
std::string StoredBytesDamage(const TSXHeader& header, TStream& source) {
  if ((header.Options2 & so2StoredChecks) == 0) return {};
  const int64_t start = source.Position();
  std::string damage;
  for (size_t i = 0; i < header.Files.size() && damage.empty(); ++i) {
    const TFileInfo& file = *header.Files[i];
    const int64_t at = source.Position();
    TStreamWindow stored(source, file.StoredSize);
    const uint32_t crc = Crc32Of(stored);
    if (crc != file.StoredCrc)
      damage = Format(
          "entry %u of the file table: its stored bytes give the CRC-32 0x%08X, but the package "
          "recorded 0x%08X",
          static_cast<unsigned>(i + 1), crc, file.StoredCrc);
    source.SetPosition(at + file.StoredSize);
  }
  source.SetPosition(start);
  return damage;
}

// For the C library's sort of places: by place, equal ones in table order (so that the earlier
// entry is named first).
int ComparePlaces(const void* a, const void* b) {
  const std::string* x = *static_cast<const std::string* const*>(a);
  const std::string* y = *static_cast<const std::string* const*>(b);
  if (const int order = x->compare(*y)) return order;
  return x < y ? -1 : 1;
}

}  // namespace

std::string TSXExtractor::DuplicateDamage() {
  // Windows takes names without regard to case or to the dots and spaces that end them: two
  // entries of one such name would leave one file where the package has two.
  const size_t count = Header->Files.size();
  std::vector<std::string> places(count);
  std::vector<const std::string*> order;
  for (size_t i = 0; i < count; ++i) {
    std::string path;
    try {
      GetTargetPath(static_cast<int>(i), path);
    } catch (const EListError&) {
      continue;  // a folder that the table lacks: the file's own step reports it
    }
    places[i] = LowerCase(WindowsNameForm(path));
    order.push_back(&places[i]);
  }
  // The C library's sort: the stub carries no instance of std::sort.
  std::qsort(order.data(), order.size(), sizeof(order[0]), ComparePlaces);
  for (size_t k = 1; k < order.size(); ++k)
    if (*order[k] == *order[k - 1]) {
      const size_t first = static_cast<size_t>(order[k - 1] - places.data());
      const size_t second = static_cast<size_t>(order[k] - places.data());
      return Format("entries %u and %u of the file table (\"%s\", \"%s\") install one file",
                    static_cast<unsigned>(first + 1), static_cast<unsigned>(second + 1),
                    Escaped(Header->Files[first]->Name).c_str(), Escaped(Header->Files[second]->Name).c_str());
    }
  return {};
}

std::string TSXExtractor::ImageDamage() const {
  const std::string path = SourcePath.empty() ? GetProgramPath() : SourcePath;
  pe::TImageChecksums sums;
  try {
    TFileStream image(path, fmOpenRead | fmShareDenyNone);
    // A zero field: no checksum was written, as in modules that other tools made.
    if (!pe::ReadImageChecksums(image, sums) || sums.Stored == 0) return {};
  } catch (const EStreamError&) {
    return {};  // the system loaded it: it is there, only not for reading twice
  }
  if (sums.Stored == sums.Computed) return {};
  return Format(
      "its image checksum is 0x%08X, but its bytes give 0x%08X: it was changed or cut short after it "
      "was built",
      sums.Stored, sums.Computed);
}

bool TSXExtractor::ReadStorage(TStream& stream) {
  Source = &stream;
  std::string damage;
  try {
    if (!ReadHeader())
      damage = Header->Damage;
    else if (!ReadMessageTable(stream, Messages))
      damage = "the message table ends early or holds fewer than 22 texts";
    else if ((damage = Header->HeadDamage(stream)).empty() &&
             (damage = EntryDamage(*Header, stream.Size() - stream.Position())).empty())
      damage = DuplicateDamage();
    if (Header->TextCodePage != kUtf8CodePage)
      for (int i = 0; i < Messages.Count(); ++i) Messages.Put(i, Utf8FromCodePage(Messages[i], Header->TextCodePage));
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& error) {
    // Reading the folder table asks the system for its folders: that failure is its own.
    ReportError("Initialization Code 258", error.what());
    return false;
  }
  // Before anything is changed: the image checksum (one read of the file), then every entry.
  if (damage.empty()) damage = ImageDamage();
  if (damage.empty()) damage = StoredBytesDamage(*Header, stream);
  if (!damage.empty()) {
    // Nothing that a damaged package says is followed, its wish for no final notice included.
    Messages.Clear();
    ReportErrorFormat("Initialization Code 258",
                      "Invalid file format.\r\n\r\nThe setup program is damaged: %s. Nothing was installed.",
                      damage.c_str());
    return false;
  }
  ChooseTexts();
  // Texts 22 and 23 answer the questions other than the welcome; a package made before them,
  // or one that leaves them empty, has the built-in ones.
  auto take = [this](std::string& answer, int index, const char* builtIn) {
    if (Messages.Count() > index && !MessageText(index).empty())
      answer = MessageText(index);
    else
      answer = builtIn;
  };
  TAnswerTexts& answers = CurrentRun().AnswerTexts;
  answers.OK = MessageText(15);
  answers.Cancel = MessageText(14);
  take(answers.Yes, 22, "&Yes");
  take(answers.No, 23, "&No");
  answers.WelcomeYes = MessageText(12);
  answers.WelcomeNo = MessageText(13);
  return true;
}

void TSXExtractor::ChooseTexts() {
  TRunState& run = CurrentRun();
  const TStringList& languages = Header->Languages;
  ChosenLanguage = ChooseLanguage(languages, ::GetUserDefaultUILanguage(), run.Switches.Language);
  run.Texts = &Messages;
  if (ChosenLanguage < 0) return;
  const std::string& record = languages[ChosenLanguage];
  if (ChosenLanguage > 0) {
    // The product's name is the registration's and the numbered folder's pattern names a folder:
    // both stay the first language's, whatever the table says.
    std::string product = Messages[1], numbered = Messages[21];
    Messages.SetText(LanguageTableOf(record));
    while (Messages.Count() < kMessageCount) Messages.Add(std::string());
    Messages.Put(1, std::move(product));
    Messages.Put(21, std::move(numbered));
  }
  const uint16_t id = LanguageIdOf(record);
  const std::string_view tag = LanguageTagOf(record);
  Language = Format("%.*s (0x%04X)", static_cast<int>(tag.size()), tag.data(), id);
  // Every window made from now on is mirrored, the system's message boxes by their flags.
  run.RightToLeft = IsRightToLeftLanguage(id);
  if (run.RightToLeft) ::SetProcessDefaultLayout(LAYOUT_RTL);
}

std::string TSXExtractor::PasswordKey(const std::string& password) const {
  // The bytes that the package was keyed with: its texts' encoding. A character that the ANSI
  // code page lacks is in no password of such a package.
  std::string ansi;
  const unsigned cp = Header->TextCodePage;
  return cp == kUtf8CodePage ? password : ToAnsi(password, ansi, cp) ? ansi : std::string();
}

bool TSXExtractor::TakePassword(const std::string& candidate) {
  const std::string key = PasswordKey(candidate);
  if (key.empty() || !PasswordMatches(*Header, key)) return false;
  password_ = key;
  return true;
}

bool TSXExtractor::CheckPassword(const std::string& candidate) {
  if (TakePassword(candidate)) return true;
  ::MessageBeep(1);
  return false;
}

namespace {

// The first line of a text file in UTF-8: UTF-16 or UTF-8 after their marks, UTF-8 without one
// (as editors save it now), other text in the ANSI code page. False when it cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line) {
  try {
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    std::string bytes(static_cast<size_t>(std::min<int64_t>(file.Size(), 4096)), '\0');
    file.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
      bytes.resize(bytes.size() & ~size_t{1});
      line = TextOfFileBytes(bytes);
    } else {
      bytes.erase(std::min(bytes.size(), bytes.find_first_of("\r\n")));
      if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
      else if (!IsUtf8(bytes))
        bytes = TextOfFileBytes(bytes);
      line = std::move(bytes);
    }
    line.erase(std::min(line.size(), line.find_first_of("\r\n")));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool TSXExtractor::AskPassword() {
  if ((Header->Options1 & soPassword) == 0) {
    password_.clear();
    return true;
  }
  const TSetupSwitches& switches = CurrentRun().Switches;
  const std::string& passwordFile = switches.PasswordFile;
  if (!passwordFile.empty()) {
    // Never shown or logged: only the file's name is.
    std::string candidate;
    if (!ReadFirstLine(passwordFile, candidate)) {
      ReportErrorFormat(kCommandLineLabel, "The password file \"%s\" cannot be read.", passwordFile.c_str());
      return false;
    }
    if (!TakePassword(candidate)) {
      ReportErrorFormat(kCommandLineLabel, "The password in \"%s\" is not the password of this package.",
                        passwordFile.c_str());
      return false;
    }
    return true;
  }
  if (switches.Unattended) {
    // A password dialog would wait for someone who is not there.
    ReportError(kCommandLineLabel,
                "This package is encrypted: an unattended run needs its password in a file, "
                "given with /PASSWORDFILE=file.");
    return false;
  }
  return PasswordDlg(MessageText(9), MessageText(10), MessageText(11), MessageText(15), MessageText(14),
                     [this](const std::string& candidate) { return CheckPassword(candidate); });
}

bool TSXExtractor::AskTargetFolder() {
  if ((Header->Options1 & soAskFolder) == 0) return true;
  const std::string& format = MessageText(21);
  const bool numbered = (Header->Options1 & soNumberedFolder) && !format.empty();
  // The product's folder is the chosen one, or the numbered one that will be made inside it.
  auto refusal = [numbered](const std::string& chosen) {
    return ProductFolderProblem(numbered ? WithTrailingBackslash(chosen).append("1") : chosen);
  };
  switch (AskFolder(MessageText(5), MessageText(6), TargetFolder, MessageText(0), MessageText(8), refusal)) {
    case TFolderAnswer::NotAsked: return true;
    case TFolderAnswer::Abandoned: EndReason = TRunOutcome::Cancelled; return false;
    case TFolderAnswer::Chosen: break;
  }
  TargetFolder = WithTrailingBackslash(TargetFolder);
  if (numbered) {
    // Anything but one number would find no free name, or format more than it was given.
    if (!HasOneIntegerConversion(format)) {
      ReportErrorFormat(kSetupErrorLabel,
                        "The package's numbered folder name \"%s\" is not valid: it must hold "
                        "exactly one number, such as Setup%%d.",
                        format.c_str());
      return false;
    }
    int n = 1;
    while (FolderExists(TargetFolder + FormatInteger(format, n))) ++n;
    TargetFolder.append(FormatInteger(format, n)).append("\\");
  }
  return true;
}

bool TSXExtractor::ExtractWithProgress() {
  // Before the first file, what would otherwise fail half-way: a path that no file system
  // takes, a volume without room for the files (those that they replace stay until the end).
  std::vector<std::pair<std::string, int64_t>> volumes;
  for (int i = 0; i < static_cast<int>(Header->Files.size()); ++i) {
    std::string path;
    try {
      GetTargetPath(i, path);
    } catch (const EListError&) {
      continue;  // a folder that the table lacks: the file's own step reports it
    }
    if (const std::string problem = PathLengthProblem(path); !problem.empty()) {
      ReportErrorFormat(kSetupErrorLabel, "The path \"%s\" is too long: %s. No file was written.", path.c_str(),
                        problem.c_str());
      return false;
    }
    // The drive's root, or the share's (\\server\share\).
    const size_t cut = path.compare(0, 2, "\\\\") == 0 ? path.find('\\', path.find('\\', 2) + 1) : 2;
    std::string root = path.substr(0, cut);
    root += '\\';
    auto volume =
        std::find_if(volumes.begin(), volumes.end(), [&root](const auto& v) { return SameText(v.first, root); });
    if (volume == volumes.end()) {
      volumes.emplace_back(std::move(root), 0);
      volume = volumes.end() - 1;
    }
    // The files that they replace stay until the run has succeeded.
    volume->second += Header->Files[static_cast<size_t>(i)]->OriginalSize;
  }
  for (const auto& [root, needed] : volumes) {
    ULARGE_INTEGER free;
    if (needed > 0 && ::GetDiskFreeSpaceExW(TWide(root), &free, nullptr, nullptr) &&
        static_cast<uint64_t>(needed) > free.QuadPart) {
      ReportErrorFormat(kSetupErrorLabel,
                        "%s has %.1f MB free, but the files of this setup need %.1f MB there. Free some space, then "
                        "run the setup again. No file was written.",
                        root.c_str(), static_cast<double>(free.QuadPart) / 1048576.0,
                        static_cast<double>(needed) / 1048576.0);
      return false;
    }
  }
  return RunWithProgress(MessageText(0), MessageText(4), true, [this](TProgressDlg* dialog) { ExtractFiles(dialog); });
}

void ReportErrorFormat(const char* label, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  ReportError(label, text);
}

void RecordFormat(const char* label, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  Record(label, text);
}

void ReportCommandLineErrorFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatV(format, args);
  va_end(args);
  ReportCommandLineError(text);
}

int RoundHalfEven(double value) { return static_cast<int>(std::nearbyint(value)); }

std::string WriteFailureText(const std::string& path) {
  return Format(
      "Cannot write to the file:\r\n\"%s\"\r\n\r\nPossible reasons:\r\n1. The disk is full or cannot be reached.\r\n"
      "2. The file is in use by the system or by another program.\r\n3. The setup's data is damaged.\r\n\r\n"
      "If the disk can be reached and has enough free space, restart the computer and try again. If the "
      "problem persists, please contact the product's vendor.",
      path.c_str());
}

}  // namespace sx
