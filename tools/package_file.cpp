#include "tools/package_file.h"

#include <fstream>
#include <iterator>

#include "pe/pe_image.h"
#include "storage/decode_file.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "tools/manifest.h"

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
  if (!in) throw EBadInput(where + "cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    pe::TPeImage image(std::move(bytes));
    isModule_ = image.IsDll();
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
  if (password.empty()) throw EBadInput(file_.string() + ": the files are encrypted: give --password");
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
