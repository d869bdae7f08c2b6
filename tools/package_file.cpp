#include "tools/package_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pe/icon_file.h"
#include "pe/pe_image.h"
#include "storage/decode_file.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "tools/manifest.h"
#include "tools/setup_program.h"

namespace sx::tools {

namespace {

// A read-only stream over bytes owned elsewhere.
class TByteStream : public TCustomMemoryStream {
 public:
  TByteStream(const char* data, size_t size) { SetPointer(const_cast<char*>(data), static_cast<int64_t>(size)); }
  int32_t Write(const void*, int32_t) override { return 0; }
};

}  // namespace

TPackageFile::TPackageFile(const std::filesystem::path& file) : file_(file) {
  const std::string where = file.string() + ": ";
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EBadInput(where + "cannot be read: " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    pe::TPeImage image(std::move(bytes));
    isModule_ = image.IsDll();
    storedChecksum_ = image.StoredChecksum();
    checksum_ = pe::ImageChecksum(image.Bytes());
    for (const pe::TResource& r : image.Resources()) {
      if (r.Type == pe::TResourceId::Number(pe::kRtManifest) && identity_.ExecutionLevel.empty())
        identity_.ExecutionLevel = ExecutionLevel(r.Data);
      if (r.Type == pe::TResourceId::Number(pe::kRtVersion) && !identity_.Version) {
        try {
          identity_.Version = pe::ReadVersionResource(r.Data);
        } catch (const pe::EPeFormatError&) {
          // A damaged version resource says nothing; the package may still be fine.
        }
      }
    }
    if (const pe::TResource* group = pe::ProgramIconGroup(image.Resources()))
      for (const pe::TIconImage& icon : pe::IconGroupImages(image.Resources(), group->Data))
        identity_.IconSizes.push_back(std::to_string(icon.Width) + "x" + std::to_string(icon.Height));
    auto storage = image.FindRcData("SX_STORAGE");
    if (!storage) throw EBadInput(where + "holds no package (no SX_STORAGE resource)");
    storage_ = std::move(*storage);
    clientDll_ = image.FindRcData("CLIENT_DLL");
    dialogs_ = image.FindRcData("DIALOGS");
  } catch (const pe::EPeFormatError& e) {
    throw EBadInput(where + e.Message());
  }

  TByteStream s(storage_.data(), storage_.size());
  if (!header_.LoadFromStream(s)) throw EBadInput(where + "invalid package: the header is damaged or cut short");
  if (!ReadMessageTable(s, messages_)) throw EBadInput(where + "invalid package: the message table is damaged or holds fewer than 22 texts");
  size_t offset = static_cast<size_t>(s.Position());
  for (const auto& entry : header_.Files) {
    if (entry->StoredSize < 0 || offset + static_cast<size_t>(entry->StoredSize) > storage_.size())
      throw EBadInput(where + "invalid package: the data of " + entry->Name + " runs past the end of the package");
    offsets_.push_back(offset);
    offset += static_cast<size_t>(entry->StoredSize);
  }
}

void TPackageFile::CheckPassword(const std::string& password) const {
  if (!Encrypted()) return;
  if (password.empty())
    throw EBadInput(file_.string() + ": the files are encrypted: give the password with --password-file, --password-env or --password");
  if (!PasswordMatches(header_, password)) throw EBadInput(file_.string() + ": wrong password");
}

void TPackageFile::Decode(int index, const std::string& password, TStream& target) const {
  const TFileInfo& entry = header_.GetFile(index);
  TByteStream source(storage_.data() + offsets_[static_cast<size_t>(index)], static_cast<size_t>(entry.StoredSize));
  try {
    DecodeFile(source, target, Encrypted() ? password : std::string(), entry);
  } catch (const Exception& e) {
    throw EBadInput(file_.string() + ": " + entry.Name + " is damaged: " + e.Message());
  }
}

}  // namespace sx::tools
