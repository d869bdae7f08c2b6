/*
 * Builds a package from a checked manifest: the files' data goes into a temporary spool file, and
 * the header that describes it is made afterwards in memory, because sizes, checksums and codings
 * are known only once the data is stored. BuildPackage drives the steps in that order, with the
 * checks of settings, texts and sources before any file is compressed. StoreFiles passes the
 * sources through the compressors to a sink that enciphers, sums and writes them; FillHeader then
 * combines its results with the manifest, index by index. The result keeps head and spool apart
 * until Storage presents them as one resource.
 */
#include "tools/package_builder.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "crypto/blowfish.h"
#include "pe/version_info.h"
#include "rtl/format.h"
#include "rtl/text_file.h"
#include "rtl/utf16.h"
#include "storage/crc32.h"
#include "storage/language_choice.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "tools/codepage.h"
#include "tools/option_bits.h"
#include "tools/parallel_deflate.h"
#include "tools/solid_lzma.h"
#include "tools/solid_order.h"

namespace sx::tools {

namespace fs = std::filesystem;

namespace {

// The largest file an entry can describe: its sizes are signed 32-bit numbers.
constexpr uint64_t kMaxEntrySize = 0x7FFFFFFFu;

using TFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The deleter closes the file on every way out, so callers may throw at any point.
TFile OpenSource(const fs::path& path) {
  TFile f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw EBadInput(path.string() + " cannot be read: " + std::strerror(errno));
  return f;
}

// The whole file (a plug-in: small); a failure says why, as the system tells it.
std::string ReadSource(const fs::path& path) {
  // The size is tested after each chunk, so a source that is too large stops the reading early
  // instead of filling memory first.
  TFile f = OpenSource(path);
  std::string data;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) {
    data.append(buffer, n);
    if (data.size() > kMaxEntrySize) throw EBadInput(path.string() + " is larger than a package can hold (2 GiB)");
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(f.get())) throw EBadInput(path.string() + " cannot be read: " + std::strerror(errno));
  return data;
}

// Count bytes of Path at Offset; the last piece also checks that nothing follows it.
std::string ReadPiece(const fs::path& path, uint64_t offset, size_t count, bool last) {
  // The file is opened anew for each piece, so no position is shared and pieces may be asked for
  // in any order.
  TFile f = OpenSource(path);
  if (fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
    throw EBadInput(path.string() + " cannot be read: " + std::strerror(errno));
  // The last piece asks for one byte too many. If 100 bytes are due, it asks for 101: getting 101
  // means that the file grew since its size was taken, getting 60 that it shrank, and 100 is
  // right.
  std::string data(count + (last ? 1 : 0), '\0');
  const size_t n = std::fread(data.data(), 1, data.size(), f.get());
  if (std::ferror(f.get())) throw EBadInput(path.string() + " cannot be read: " + std::strerror(errno));
  if (n != count)
    throw EBadInput(path.string() + " changed while it was being read: it " + (n < count ? "shrank" : "grew"));
  data.resize(count);
  return data;
}

// Completes the phrase "PATH is ..." in the message of CheckSources, which calls it only for what
// is not a regular file.
std::string KindOf(const fs::file_status& s) {
  switch (s.type()) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::fifo: return "a pipe (fifo)";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::not_found: return "missing";
    default: return "not a regular file";
  }
}

// Each source is a regular file that an entry can describe, checked before any is read.
std::vector<uint64_t> CheckSources(const TManifest& m) {
  // The result runs parallel to m.Files, and StoreFiles and FillHeader index it the same way.
  std::vector<uint64_t> sizes;
  uint64_t asTheyAre = 0;
  for (const TManifestFile& file : m.Files) {
    const std::string where = m.Where(file.Entry + ".source") + file.Entry + ".source: " + file.Source.string();
    std::error_code ec;
    const fs::file_status status = fs::status(file.Source, ec);
    // The error code needs no test of its own here: when status fails, the type is not regular
    // either.
    if (status.type() != fs::file_type::regular)
      throw EBadInput(where + " is " + KindOf(status) + ": a package takes regular files only");
    const uint64_t size = fs::file_size(file.Source, ec);
    if (ec) throw EBadInput(where + " cannot be read: " + ec.message());
    if (size > kMaxEntrySize)
      throw EBadInput(where + " is " + std::to_string(size) + " bytes: a file in a package holds at most " +
                      std::to_string(kMaxEntrySize) + " bytes (2 GiB - 1), the format's 32-bit sizes");
    // Only files stored uncompressed have a known stored size this early, so only they can fail
    // the total now. The others are counted by StoreFiles as their data is written.
    if (!file.Compress) asTheyAre += size;
    if (asTheyAre > kMaxStorageSize)
      throw EBadInput(where + ": the files stored as they are come to more than " + std::to_string(kMaxStorageSize) +
                      " bytes, more than a setup program that a 32-bit Windows loader can map (about 2 GiB) holds");
    sizes.push_back(size);
  }
  return sizes;
}

void AddStrings(TStringList& list, const std::vector<std::string>& texts, int codePage) {
  for (const std::string& t : texts) list.Add(FromUtf8(t, codePage));
}

}  // namespace

TSpoolFile::TSpoolFile(const fs::path& folder) {
  // mkstemp replaces the six X with characters that make the name unique and creates the file, so
  // two builds may spool in the same folder.
  std::string name = (folder / ".sxpack-spool-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw EBadInput(folder.string() + ": cannot make a temporary file there: " + std::strerror(errno));
  ::close(fd);
  try {
    // The name is removed as soon as the stream holds the file open, and also when opening fails.
    // From then on the system frees the space when the stream is closed, even if the process is
    // killed, so nothing is left to clean up.
    stream_ = std::make_unique<TFileStream>(name, fmCreate);
  } catch (...) {
    ::unlink(name.c_str());
    throw;
  }
  ::unlink(name.c_str());
}

// Head comes first, then DataSize bytes of the spool from offset 0. The resource only points to
// the spool's stream, so this package must stay alive until the resource has been written.
pe::TResource TBuiltPackage::Storage() const {
  pe::TResource r(pe::TResourceId::Number(pe::kRtRcData), pe::TResourceId::Named("SX_STORAGE"), pe::kLangNeutral, 0,
                  Head);
  r.Ref = {&Spool->Stream(), 0, DataSize};
  return r;
}

namespace {

// What a file took in the package.
struct TStored {
  int32_t PlainSize = 0;
  int32_t StoredSize = 0;
  uint32_t Crc = 0;
  uint8_t Coding = kStoredAsIs;
  bool Converted = false;  // through the branch converter
};

// The setup INF as the package keeps it: UTF-8 text beyond ASCII (with its mark or without)
// as UTF-16 with its mark, which the setup's profile functions read whole; other files, and an
// INF in ANSI or UTF-16 already, as they are (none).
std::optional<std::string> StoredSetupInf(const TManifest& m, size_t index) {
  // An INF with "é" as the UTF-8 bytes C3 A9 is converted; one with the single ANSI byte E9 before
  // a plain letter is not valid UTF-8 and stays as it is, as does a UTF-16 file that begins with
  // FF FE.
  if (m.SetupInf.empty() || m.Files[index].Name != m.SetupInf) return std::nullopt;
  std::ifstream in(m.Files[index].Source, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A mark alone is reason enough to convert, even when the rest is ASCII. Without one, pure ASCII
  // reads the same either way and is kept; an empty file counts as ASCII.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text.erase(0, 3);
  else if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  // The conversion serves only as a test of validity here; its result is dropped.
  if (!FromUtf8ToUtf16(text)) return std::nullopt;  // no UTF-8: ANSI, which the setup reads as it is
  return Utf16FileBytes(text);
}

// Compresses (and enciphers) every file into Out's spool, in table order; a file of Replaced
// is stored as the bytes given there instead of its source's.
std::vector<TStored> StoreFiles(const TManifest& m, const std::vector<uint64_t>& sizes,
                                const std::map<size_t, std::string>& replaced, const std::string& password,
                                const TBuildOptions& options, TBuiltPackage& out) {
  TStream& spool = out.Spool->Stream();
  // Items only describe where bytes come from. Their functions refer to elements of m.Files and
  // Replaced, which both outlive the storing.
  std::vector<TStoreItem> items;
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const TManifestFile& file = m.Files[i];
    if (const auto it = replaced.find(i); it != replaced.end()) {
      const std::string& bytes = it->second;
      // These bytes are already in memory and cannot change, so the flag for the last piece is
      // ignored.
      items.push_back({bytes.size(), file.Compress,
                       [&bytes](uint64_t offset, size_t count, bool) { return bytes.substr(offset, count); }});
      continue;
    }
    items.push_back({sizes[i], file.Compress, [&m, &file](uint64_t offset, size_t count, bool last) {
                       try {
                         return ReadPiece(file.Source, offset, count, last);
                       } catch (const EBadInput& e) {
                         // ReadPiece knows only the path; the manifest's line and key are put in
                         // front here.
                         throw EBadInput(m.Where(file.Entry + ".source") + file.Entry + ".source: " + e.what());
                       }
                     }});
  }

  // Each file's stored bytes: enciphered in whole blocks as they come, the last one padded.
  std::vector<TStored> stored(m.Files.size());
  // The variables from here to crc are shared by the sink's functions and describe one file at a
  // time. They hold only if each file's Begin, Data and End calls finish before the next file
  // begins.
  std::unique_ptr<TBlowfish> cipher;
  std::string carry;
  uint64_t plain = 0, fileStart = 0;
  uint32_t crc = 0;
  auto write = [&](const char* data, size_t size) {
    // The checksum covers the bytes as stored, after compression and encipherment, so it can be
    // verified without the password.
    crc = Crc32(crc, data, size);
    spool.WriteBuffer(data, static_cast<int32_t>(size));
    out.DataSize += size;
    // Tested at every write, so a build that grows too large stops there and not after all the
    // files.
    if (out.DataSize > kMaxStorageSize)
      throw EBadInput("the package passes " + std::to_string(kMaxStorageSize) +
                      " bytes, more than a setup program that a "
                      "32-bit Windows loader can map (about 2 GiB) holds");
  };
  TBuildProgress progress;
  progress.Files = m.Files.size();
  // For a converted setup INF, sizes already holds the converted length, which is what its item
  // supplies.
  for (const uint64_t size : sizes) progress.Bytes += size;
  TStoreSink sink;
  sink.Begin = [&](size_t) {
    plain = 0;
    crc = 0;
    fileStart = out.DataSize;
    if (!password.empty()) {
      // A new cipher for each file lets no state run on from the file before.
      cipher = std::make_unique<TBlowfish>();
      cipher->SetKey(password);
    }
  };
  sink.Data = [&](const std::string& bytes) {
    // Counts what the compressor delivers, before any padding; End records it as PlainSize.
    plain += bytes.size();
    if (!cipher) return write(bytes.data(), bytes.size());
    carry += bytes;
    // The cipher takes blocks of 8 bytes. Chunks of 13 and 6 bytes write 8 and keep 5, then write
    // 8 of 11 and keep 3; End pads those 3 to a last block. That makes 24 bytes stored for a
    // PlainSize of 19.
    const size_t whole = carry.size() / 8 * 8;
    cipher->Encrypt(carry.data(), static_cast<int32_t>(whole));
    write(carry.data(), whole);
    carry.erase(0, whole);
  };
  sink.End = [&](size_t item) {
    const TManifestFile& file = m.Files[item];
    // Only an enciphered file gets a PlainSize, since only there does padding make the stored size
    // differ from it. Without a password it stays 0.
    if (cipher) {
      if (!carry.empty()) {
        carry.resize(8, '\0');
        cipher->Encrypt(carry.data(), 8);
        write(carry.data(), 8);
        carry.clear();
      }
      stored[item].PlainSize = static_cast<int32_t>(plain);
    }
    const uint64_t size = out.DataSize - fileStart;
    // CheckSources limited the source, but data that does not compress can take more room stored
    // than plain. The test also keeps the cast to 32 bits below in range.
    if (size > kMaxEntrySize)
      throw EBadInput(m.Where(file.Entry + ".source") + file.Entry + ".source: " + file.Source.string() + " takes " +
                      std::to_string(size) + " bytes stored, more than an entry can describe (" +
                      std::to_string(kMaxEntrySize) + ")");
    stored[item].StoredSize = static_cast<int32_t>(size);
    stored[item].Crc = crc;
    ++progress.FilesDone;
    if (options.Progress) options.Progress(progress);
  };
  sink.Consumed = [&](uint64_t bytes) {
    progress.BytesDone += bytes;
    if (options.Progress) options.Progress(progress);
  };
  // Both ways feed the same sink, so encipherment, checksums and limits apply alike. In a solid
  // package the layout says how each file was coded; otherwise the manifest's compress switch
  // decides it alone.
  if (m.Solid) {
    const TSolidLayout layout = StoreItemsSolid(items, options.SolidStreamSize, options.Limits, sink);
    for (size_t i = 0; i < stored.size(); ++i) {
      stored[i].Coding = layout.Coding[i];
      stored[i].Converted = layout.Converted[i] != 0;
    }
  } else {
    StoreItems(items, options.Level, options.BlockSize, options.Limits, sink);
    for (size_t i = 0; i < stored.size(); ++i) stored[i].Coding = m.Files[i].Compress ? kDeflated : kStoredAsIs;
  }
  return stored;
}

// Every text that goes into the package, with the manifest key that gives it.
std::vector<std::pair<std::string, const std::string*>> PackageTexts(const TManifest& m) {
  // The texts are pointers into m, so the list must not outlive it. A text added to the header in
  // the package's code page belongs in this list too, or TextCodePage cannot find out beforehand
  // that it does not fit.
  std::vector<std::pair<std::string, const std::string*>> texts = {
      {"package.password", &m.Password},
      {"package.version", &m.DisplayVersion},
      {"package.publisher", &m.Publisher},
      {"package.url", &m.Url},
      {"package.help_url", &m.HelpUrl},
      {"package.contact", &m.Contact},
      {"package.comments", &m.Comments},
      {"target.default_folder", &m.DefaultFolder},
      {"command.path", &m.Command},
      {"command.params", &m.CommandParams},
      {"uninstall.data_folder", &m.UninstallDataFolder},
      {"uninstall.icon", &m.UninstallIcon},
      {"uninstall.after_command", &m.AfterUninstallCommand},
      {"uninstall.after_params", &m.AfterUninstallParams},
      {"setup.keep_copy_path", &m.KeepCopyPath},
      {"setup.keep_copy_key", &m.KeepCopyKey},
  };
  for (const TManifestFile& file : m.Files) texts.emplace_back(file.Entry, &file.Name);
  for (size_t i = 0; i < m.Folders.size(); ++i)
    texts.emplace_back("folders[" + std::to_string(i) + "].path", &m.Folders[i].Path);
  for (const std::string& text : m.PreviousVersions) texts.emplace_back("uninstall.previous_versions", &text);
  for (const std::string& text : m.AuxStrings1) texts.emplace_back("setup.aux_strings_1", &text);
  for (const std::string& text : m.AuxStrings2) texts.emplace_back("setup.aux_strings_2", &text);
  for (const TManifestTask& task : m.Tasks) texts.emplace_back("tasks." + task.Name, &task.Text);
  for (size_t i = 0; i < m.Messages.size(); ++i) {
    std::string key = "messages." + std::to_string(i);
    // Texts 0, 1 and 20 can also come from keys of [package]. When [messages] has no line for
    // them, the error names that other key, where the author would look.
    if (!m.Lines.count(key) && i <= 1) key = i == 0 ? "package.setup_name" : "package.product_name";
    if (!m.Lines.count(key) && i == 20) key = "package.license_file";
    texts.emplace_back(key, &m.Messages[i]);
  }
  return texts;
}

}  // namespace

int TextCodePage(const TManifest& m) {
  // The first text that code page CP cannot hold: its key and what the conversion says.
  auto outside = [&m](int cp) -> std::optional<std::pair<std::string, std::string>> {
    // Each text is converted only to see whether it fits; the results are discarded. The key and
    // the reason are copied out, because the list and the exception end with this function.
    for (const auto& [key, text] : PackageTexts(m)) try {
        FromUtf8(*text, cp);
      } catch (const ECodePageError& error) {
        return std::pair{key, std::string(error.what())};
      }
    return std::nullopt;
  };
  // Without a codepage key the default page is kept if it holds every text; a single "ł", which
  // Windows-1252 lacks, moves the whole package to UTF-8. A page the author did name is never
  // changed: the first text outside it is an error.
  if (!m.Lines.count("package.codepage")) return outside(kDefaultCodePage) ? kUtf8CodePage : kDefaultCodePage;
  if (const auto text = outside(m.CodePage))
    throw EBadInput(m.Where(text->first) + text->first + ": " + text->second +
                    " (without a codepage, a package keeps such texts in UTF-8)");
  return m.CodePage;
}

namespace {

// What the registration shows beyond name, version and publisher, as the setup writes it: the
// setup only copies these, and VersionMajor and VersionMinor come from the version's leading
// numbers (none for a version that starts with none).
void AddRegistrationValues(TSXHeaderSL& h, const TManifest& m, int cp) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"URLInfoAbout", &m.Url}, {"HelpLink", &m.HelpUrl}, {"Contact", &m.Contact}, {"Comments", &m.Comments}};
  // Texts are marked with "s" and numbers with "d" before the name, as in "sHelpLink=..." and
  // "dVersionMajor=2". An empty text adds no value.
  for (const auto& [name, text] : texts)
    if (!text->empty()) h.RegistrationValues.Add("s" + std::string(name) + "=" + FromUtf8(*text, cp));
  // Version "2.5.1" gives major 2 and minor 5; "v2.5" starts with no digit and gives neither,
  // though it is still stored as the display version.
  if (!m.DisplayVersion.empty() && m.DisplayVersion[0] >= '0' && m.DisplayVersion[0] <= '9') {
    const std::array<uint16_t, 4> version = pe::NumericVersion(m.DisplayVersion);
    h.RegistrationValues.Add(Format("dVersionMajor=%u", static_cast<unsigned>(version[0])));
    h.RegistrationValues.Add(Format("dVersionMinor=%u", static_cast<unsigned>(version[1])));
  }
}

// The header that describes the stored files and the manifest's settings.
void FillHeader(TSXHeaderSL& h, const TManifest& m, int cp, const std::vector<uint64_t>& sizes,
                const std::vector<TStored>& stored, const std::string& password) {
  // Recorded unless it is 1252, whose packages stay as earlier builds wrote them.
  h.TextCodePage = cp == kDefaultCodePage ? 0 : static_cast<unsigned>(cp);
  if (!password.empty()) {
    h.Options1 |= soPassword;
    SetPasswordCheck(h, password);
  }
  if (!m.DefaultFolder.empty()) h.Options1 |= soDefaultFolder;
  if (m.DialogLibrary) h.Options1 |= soDialogLibrary;
  if (m.ClientDll) h.Options2 |= so2ClientDll;
  SetOptionBits(m, h);
  if (!m.DisplayVersion.empty() || !m.Publisher.empty()) h.Options2 |= so2ProductInfo;
  // Set without a condition, because StoreFiles computes a checksum for every file.
  h.Options2 |= so2StoredChecks;
  // RequireAdmin below is stored as false both when the manifest says false and when it says
  // nothing. This bit keeps the two apart: it is set only for an explicit false.
  if (IsPerUser(m)) h.Options2 |= so2PerUser;
  if (m.Win64) h.Options2 |= so2Win64;
  h.DisplayVersion = FromUtf8(m.DisplayVersion, cp);
  h.Publisher = FromUtf8(m.Publisher, cp);
  AddRegistrationValues(h, m, cp);
  h.AllowSystem = m.AllowSystem;
  h.ProductCode = m.ProductCode;
  h.AllowDowngrade = m.AllowDowngrade;
  // A task "desktop" that is on becomes "desktop=+" followed by its text, one that is off
  // "desktop=-". Task names cannot contain "=", so the first one ends the name.
  for (const TManifestTask& task : m.Tasks) h.Tasks.Add(task.Name + (task.On ? "=+" : "=-") + FromUtf8(task.Text, cp));

  // Entries follow the order of m.Files, which is also the order of the data in the spool, so
  // sizes and stored are read with the same index.
  for (size_t i = 0; i < m.Files.size(); ++i) {
    auto entry = std::make_unique<TFileInfo>();
    entry->Name = FromUtf8(m.Files[i].Name, cp);
    entry->Compressed = stored[i].Coding;
    entry->OriginalSize = static_cast<int32_t>(sizes[i]);
    entry->PlainSize = stored[i].PlainSize;
    entry->StoredSize = stored[i].StoredSize;
    entry->StoredCrc = stored[i].Crc;
    entry->FolderIndex = m.Files[i].Folder;
    entry->Shared = m.Files[i].Shared;
    entry->BranchConverted = stored[i].Converted;
    // If several files bear the name, the first one is the setup INF; later matches leave the
    // index alone.
    if (!m.SetupInf.empty() && m.Files[i].Name == m.SetupInf && h.SetupInfIndex < 0)
      h.SetupInfIndex = static_cast<int16_t>(i);
    h.Files.push_back(std::move(entry));
  }
  h.TempFolderIndex = static_cast<int16_t>(m.TempFolder);
  h.DefaultFolder = FromUtf8(m.DefaultFolder, cp);
  h.Command = FromUtf8(m.Command, cp);
  h.CommandParams = FromUtf8(m.CommandParams, cp);
  for (size_t i = 0; i < m.Folders.size(); ++i) {
    h.Folders.Add(FromUtf8(m.Folders[i].Path, cp));
    if (m.Folders[i].Uninstall) h.UninstallFolderMask |= 1u << (i % 32);
  }
  AddStrings(h.PreviousVersions, m.PreviousVersions, cp);
  h.UninstallDataFolder = FromUtf8(m.UninstallDataFolder, cp);
  h.UninstallIcon = FromUtf8(m.UninstallIcon, cp);
  h.AfterUninstallCmd = FromUtf8(m.AfterUninstallCommand, cp);
  h.AfterUninstallParams = FromUtf8(m.AfterUninstallParams, cp);
  AddStrings(h.AuxStrings1, m.AuxStrings1, cp);
  AddStrings(h.AuxStrings2, m.AuxStrings2, cp);
  // The flag is needed beside the value, because 0 is itself a date, 1899-12-30, and could not
  // mean "no stamp".
  h.StampFiles = m.FileStamp ? 1 : 0;
  h.FileStamp = m.FileStamp.value_or(0);
  h.KeepSetupCopy = m.KeepCopyPath.empty() ? 0 : 1;
  h.SetupCopyPath = FromUtf8(m.KeepCopyPath, cp);
  h.SetupCopyKey = FromUtf8(m.KeepCopyKey, cp);
  h.RequireAdmin = m.RequireAdmin.value_or(false);
  h.AskAllUsers = m.AskAllUsers;
  h.ComponentFolderIndex = m.ComponentFolder;
  h.DeleteComponents = m.DeleteComponents;
}

// The message table in the package's code page (TextCodePage checked that it holds them).
TStringList MessagesOf(const TManifest& m, int cp) {
  TStringList messages;
  for (const std::string& text : m.Messages) messages.Add(FromUtf8(text, cp));
  return messages;
}

}  // namespace

// Works in the order its data needs: settings, code page and sources are checked first, the files
// are stored next, and the head is written last from what the storing reported. A failure raises
// an exception, and the spool file goes with the objects that are unwound.
TBuiltPackage BuildPackage(const TManifest& manifest, const TBuildOptions& options, const fs::path& spoolFolder) {
  // Every index of the table (the setup INF's, the shared entries') is taken from the sorted
  // files, so each entry keeps what the manifest says of its file.
  const TManifest sorted = manifest.SortByType ? WithTableOrder(manifest) : TManifest();
  // From here on only m may be used: after sorting, an index into manifest.Files would name
  // another file.
  const TManifest& m = manifest.SortByType ? sorted : manifest;
  CheckBuildSettings(m);
  const int cp = TextCodePage(m);
  // The cipher key is made of the password's bytes in the package's code page, so a password
  // beyond ASCII gives different keys under different pages.
  const std::string password = FromUtf8(m.Password, cp);
  CheckCompressionLevel(options.Level);  // a bad level fails before any work
  std::vector<uint64_t> sizes = CheckSources(m);
  std::map<size_t, std::string> replaced;
  for (size_t i = 0; i < m.Files.size(); ++i)
    if (std::optional<std::string> inf = StoredSetupInf(m, i)) {
      // Must happen before the storing: the item's length, the progress total and the header's
      // OriginalSize all come from sizes and must match the converted text.
      sizes[i] = inf->size();
      replaced.emplace(i, std::move(*inf));
    }

  TBuiltPackage out;
  out.Spool = std::make_unique<TSpoolFile>(spoolFolder);
  const std::vector<TStored> stored = StoreFiles(m, sizes, replaced, password, options, out);
  TSXHeaderSL h;
  FillHeader(h, m, cp, sizes, stored, password);
  const TStringList messages = MessagesOf(m, cp);
  // The first language is the message table's; each further one a table of its own, in UTF-8.
  for (size_t k = 0; k < m.Languages.size(); ++k) {
    std::string table;
    // The first language's texts follow the header as the message table, so its record carries an
    // empty one. LanguageMessages starts at the second language, hence k - 1.
    if (k > 0) {
      TStringList texts;
      for (const std::string& text : m.LanguageMessages[k - 1]) texts.Add(text);
      table = MessageTableText(texts);
    }
    std::string record = LanguageRecord(m.LanguageIds[k], m.Languages[k], table);
    // The largest record that passes has 65529 bytes. It is the whole record that is measured,
    // while the message reports the size of its table of texts.
    if (record.size() + 6 > 0xFFFF)
      throw EBadInput("the texts of " + m.Languages[k] + " take " + std::to_string(table.size()) +
                      " bytes, more than the 65535 that a package holds for one language (its licence?)");
    h.Languages.Add(std::move(record));
  }
  TMemoryStream s;
  // Set before the header is saved, while the check itself is written last, once header and
  // message table are both in the stream.
  h.HasHeadCheck = true;
  h.SaveToStream(s);
  WriteMessageTable(s, messages);
  h.WriteHeadCheck(s);
  out.Head.assign(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
  // While the files were being stored only their data was counted; the head exists only now, so
  // the whole is tested again.
  if (out.StorageSize() > kMaxStorageSize)
    throw EBadInput("the package takes " + std::to_string(out.StorageSize()) +
                    " bytes, more than a setup program that a "
                    "32-bit Windows loader can map (about 2 GiB) holds");
  // As the stub of the package's kind decodes them.
  auto compress = [&](const std::string& bytes) {
    // Plug-ins are compressed whole in memory into fields of their own. They do not pass through
    // the sink, so DataSize does not count them and the password does not encipher them.
    return m.Solid ? LzmaCompress(bytes) : ZlibCompress(bytes, options.Level);
  };
  if (m.ClientDll) out.ClientDll = compress(ReadSource(*m.ClientDll));
  if (m.DialogLibrary) out.Dialogs = compress(ReadSource(*m.DialogLibrary));
  return out;
}

}  // namespace sx::tools
