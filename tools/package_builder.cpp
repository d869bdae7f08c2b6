#include "tools/package_builder.h"

#include <libdeflate.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "crypto/blowfish.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "tools/codepage.h"

namespace sx::tools {

namespace {

// The whole file; a failure says why, as the system tells it.
std::string ReadSource(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw EBadInput(path.string() + " cannot be read: " + std::strerror(errno));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, std::fclose);
  std::string data;
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(path, ec); !ec && size <= 0x7FFFFFF0u) data.reserve(size);
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    data.append(buffer, n);
    if (data.size() > 0x7FFFFFF0u) throw EBadInput(path.string() + " is larger than a package can hold (2 GiB)");
  }
  if (std::ferror(f)) throw EBadInput(path.string() + " cannot be read: " + std::strerror(errno));
  return data;
}

struct TStoredFile {
  std::string Stored;
  int32_t OriginalSize = 0;
  int32_t PlainSize = 0;
};

using TCompressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

TCompressor MakeCompressor(int level) {
  TCompressor c(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!c) throw EBadInput("compression level " + std::to_string(level) + " is not between 0 and 12");
  return c;
}

std::string Compress(libdeflate_compressor* c, const std::string& data) {
  std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
  size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  if (n == 0) throw EBadInput("compression failed");
  out.resize(n);
  return out;
}

TStoredFile StoreFile(libdeflate_compressor* c, const TManifest& m, const TManifestFile& file, const std::string& password) {
  TStoredFile out;
  std::string data;
  try {
    data = ReadSource(file.Source);
  } catch (const EBadInput& e) {
    throw EBadInput(m.Where(file.Entry + ".source") + file.Entry + ".source: " + e.what());
  }
  out.OriginalSize = static_cast<int32_t>(data.size());
  out.Stored = file.Compress ? Compress(c, data) : std::move(data);
  if (!password.empty()) {
    out.PlainSize = static_cast<int32_t>(out.Stored.size());
    out.Stored.resize((out.Stored.size() + 7) / 8 * 8, '\0');
    EncryptBuffer(out.Stored.data(), static_cast<int32_t>(out.Stored.size()), password);
  }
  return out;
}

void AddStrings(TStringList& list, const std::vector<std::string>& texts, int codePage) {
  for (const std::string& t : texts) list.Add(FromUtf8(t, codePage));
}

}  // namespace

std::string ZlibCompress(const std::string& data, int level) {
  TCompressor c = MakeCompressor(level);
  return Compress(c.get(), data);
}

TBuiltPackage BuildPackage(const TManifest& m, const TBuildOptions& options) {
  const int cp = m.CodePage;
  const std::string password = FromUtf8(m.Password, cp);
  CheckBuildSettings(m);
  MakeCompressor(options.Level);  // a bad level fails before any work

  // Files are compressed in parallel; each lands in its own slot, so the order is fixed.
  std::vector<TStoredFile> stored(m.Files.size());
  std::atomic<size_t> next{0}, done{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  unsigned threads = options.Threads ? options.Threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, m.Files.size())));
  auto work = [&] {
    try {
      TCompressor c = MakeCompressor(options.Level);
      for (size_t i; (i = next++) < m.Files.size();) {
        stored[i] = StoreFile(c.get(), m, m.Files[i], password);
        size_t finished = ++done;
        if (options.Progress) {
          std::lock_guard<std::mutex> lock(failureLock);
          options.Progress(finished, m.Files.size());
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      next = m.Files.size();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);

  TSXHeaderSL h;
  if (!password.empty()) {
    h.Options1 |= soPassword;
    SetPasswordCheck(h, password);
  }
  if (m.RunCommand) h.Options1 |= soRunCommand;
  if (!m.DefaultFolder.empty()) h.Options1 |= soDefaultFolder;
  if (m.NumberedFolder) h.Options1 |= soNumberedFolder;
  if (m.AskFolder) h.Options1 |= soAskFolder;
  if (m.DeleteTempFolder) h.Options1 |= soDeleteTempFolder;
  if (m.WaitForCommand) h.Options1 |= soWaitForCommand;
  if (m.DialogLibrary) h.Options1 |= soDialogLibrary;
  if (m.ClientDll) h.Options2 |= so2ClientDll;
  if (m.RegisterUninstall) h.Options2 |= so2Uninstall;
  if (!m.FinalMessage) h.Options2 |= so2NoFinalMessage;
  if (m.Silent) h.Options2 |= so2Silent;
  if (!m.DisplayVersion.empty() || !m.Publisher.empty()) h.Options2 |= so2ProductInfo;
  h.DisplayVersion = FromUtf8(m.DisplayVersion, cp);
  h.Publisher = FromUtf8(m.Publisher, cp);

  for (size_t i = 0; i < m.Files.size(); ++i) {
    auto entry = std::make_unique<TFileInfo>();
    entry->Name = FromUtf8(m.Files[i].Name, cp);
    entry->Compressed = m.Files[i].Compress ? 1 : 0;
    entry->OriginalSize = stored[i].OriginalSize;
    entry->PlainSize = stored[i].PlainSize;
    entry->StoredSize = static_cast<int32_t>(stored[i].Stored.size());
    entry->FolderIndex = m.Files[i].Folder;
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
  h.StampFiles = m.FileStamp ? 1 : 0;
  h.FileStamp = m.FileStamp.value_or(0);
  h.KeepSetupCopy = m.KeepCopyPath.empty() ? 0 : 1;
  h.SetupCopyPath = FromUtf8(m.KeepCopyPath, cp);
  h.SetupCopyKey = FromUtf8(m.KeepCopyKey, cp);
  h.RequireAdmin = m.RequireAdmin.value_or(false);
  h.AskAllUsers = m.AskAllUsers;
  h.ComponentFolderIndex = m.ComponentFolder;
  h.DeleteComponents = m.DeleteComponents;

  TStringList messages;
  for (size_t i = 0; i < m.Messages.size(); ++i) {
    try {
      messages.Add(FromUtf8(m.Messages[i], cp));
    } catch (const ECodePageError&) {
      std::string key = "messages." + std::to_string(i);
      if (!m.Lines.count(key) && i <= 1) key = i == 0 ? "package.setup_name" : "package.product_name";
      if (!m.Lines.count(key) && i == 20) key = "package.license_file";
      throw EBadInput(m.Where(key) + key + " holds a character that code page " + std::to_string(cp) + " cannot hold");
    }
  }

  TMemoryStream s;
  h.SaveToStream(s);
  WriteMessageTable(s, messages);
  for (const TStoredFile& f : stored) s.WriteBuffer(f.Stored.data(), static_cast<int32_t>(f.Stored.size()));

  TBuiltPackage out;
  out.Storage.assign(static_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
  if (m.ClientDll) out.ClientDll = ZlibCompress(ReadSource(*m.ClientDll), options.Level);
  if (m.DialogLibrary) out.Dialogs = ZlibCompress(ReadSource(*m.DialogLibrary), options.Level);
  return out;
}

}  // namespace sx::tools
