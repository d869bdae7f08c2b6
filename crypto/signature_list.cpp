#include "crypto/signature_list.h"

#include <algorithm>
#include <cstring>

#include "common/text_helpers.h"
#include "crypto/blowfish.h"
#include "crypto/crypted_file.h"
#include "rtl/file_stream.h"
#include "rtl/os_file.h"
#include "rtl/string_list.h"
#include "rtl/text_file.h"
#ifdef _WIN32
#include <windows.h>

#include "rtl/wide_text.h"
#endif

namespace sx {

namespace {

#ifdef _WIN32
constexpr char kPathDelimiter = '\\';
#else
constexpr char kPathDelimiter = '/';
#endif

std::string CombineListPath(const std::string& folder, const std::string& name) {
  // An empty folder yields the bare name, not a path at the root.
  if (folder.empty() || folder.back() == kPathDelimiter) return folder + name;
  return folder + kPathDelimiter + name;
}

// A key as the list file holds it: in the ANSI code page, as every setup that uses the list
// reads it, while that holds the path; otherwise UTF-8 after its byte-order mark, which no path
// of earlier setups starts with (they find no file of theirs under it).
std::string StoredKey(const std::string& key) {
#ifdef _WIN32
  std::string ansi;
  if (!ToAnsi(key, ansi)) ansi = "\xEF\xBB\xBF" + key;
  return ansi;
#else
  return key;
#endif
}

}  // namespace

bool IsExecutableFile(const std::string& name) { return HasExtension(name, ".exe") || HasExtension(name, ".dll"); }

TSignatureList::TSignatureList(std::string password, TExpand expand, std::string defaultDir)
    : password_(std::move(password)), expand_(expand), defaultDir_(std::move(defaultDir)), workBuffer_(kDigestBlock) {}

void TSignatureList::Clear() {
  keys_.clear();
  entries_.clear();
}

std::string TSignatureList::ListFile(const std::string& dir) const {
  const std::string folder = expand_ ? expand_(dir) : dir;
  return CombineListPath(folder, kListFileName);
}

// Finds the first match only, so when a key occurs twice AddFile refreshes the earlier entry.
int TSignatureList::IndexOf(const std::string& key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (SameText(keys_[i], key)) return static_cast<int>(i);
  return -1;
}

TSignatureList::TLoadResult TSignatureList::Load(const std::string& dir) {
  Clear();
  Header.fill(0);
  fileName_ = ListFile(dir.empty() ? defaultDir_ : dir);
  if (FileGetAttr(fileName_) == -1) return TLoadResult::Missing;
  try {
    TCryptedFile file(fileName_, password_);
    file.Open();
    file.SelectDataSection();
    file.ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
    const int32_t count = file.ReadInteger();
    if (count < 0) throw ECryptedFileReadError(fileName_);
    for (int32_t i = 0; i < count; ++i) {
      // Read as a text file's bytes are: UTF-8 after its mark, else ANSI.
      keys_.push_back(TextOfFileBytes(file.ReadString()));
      auto& e = *entries_.emplace_back(std::make_unique<TSignedFile>());
      e.Size = file.ReadInteger();
      file.ReadBuffer(e.Digest.data(), 16);
      e.Flag = file.ReadByte();
      file.ReadBuffer(e.Extra.data(), 40);
    }
    return TLoadResult::Loaded;
  } catch (const Exception&) {
    // Half a list must not pass for the whole one: saving it would drop the rest.
    Clear();
    Header.fill(0);
    return TLoadResult::Unreadable;
  }
}

void TSignatureList::Save(const std::string& dir) {
  if (!dir.empty()) fileName_ = ListFile(dir);
  // Written beside it and moved over it when whole: a run killed half-way leaves the list as it was.
  if (fileName_.empty()) throw ECryptedFileOpenError(fileName_);
  const std::string written = fileName_ + ".new";
  TCryptedFile file(written, password_);
  file.Rewrite();
  file.SelectDataSection();
  file.WriteBuffer(Header.data(), static_cast<int32_t>(Header.size()));
  file.WriteInteger(Count());
  for (size_t i = 0; i < keys_.size(); ++i) {
    const TSignedFile& e = *entries_[i];
    file.WriteString(StoredKey(keys_[i]));
    file.WriteInteger(e.Size);
    file.WriteBuffer(e.Digest.data(), 16);
    file.WriteByte(e.Flag);
    file.WriteBuffer(e.Extra.data(), 40);
  }
  // Closed here rather than by the destructor, so that a failed write reaches the caller.
  file.Close();
  if (!ReplaceFileWith(written, fileName_)) {
    DeleteFileAt(written);
    throw ECryptedFileWriteError(fileName_);
  }
}

// Returns false, with the list unchanged, for a missing file or a directory. A known key is
// updated in place: Size and Digest are computed anew, while Flag, Extra and the stored spelling
// of the key stay.
bool TSignatureList::AddFile(const std::string& fileName, const std::string& key) {
  const int32_t attributes = FileGetAttr(fileName);
  if (attributes == -1 || (attributes & faDirectory)) return false;
  const std::string lower = LowerCase(key);
  int index = IndexOf(lower);
  if (index < 0) {
    keys_.push_back(lower);
    entries_.push_back(std::make_unique<TSignedFile>());
    index = Count() - 1;
  }
  ComputeSignature(fileName, *entries_[static_cast<size_t>(index)]);
  return true;
}

bool TSignatureList::Remove(const std::string& key) {
  bool removed = false;
  // A list written by another setup may hold a key twice.
  for (int index; (index = IndexOf(key)) >= 0; removed = true) {
    keys_.erase(keys_.begin() + index);
    entries_.erase(entries_.begin() + index);
  }
  return removed;
}

void TSignatureList::ComputeSignature(const std::string& fileName, TSignedFile& entry) {
  // The buffer still holds the enciphered bytes of the previous file. Zeros make the digest of a
  // file shorter than 32768 bytes depend on its own contents alone.
  std::fill(workBuffer_.begin(), workBuffer_.end(), uint8_t(0));
  try {
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    entry.Size = static_cast<int32_t>(file.Size());
    int32_t done = 0;
    while (done < kDigestBlock) {
      // A read may deliver less than asked, so it repeats until the block is full or the file
      // ends. Bytes beyond the block influence only Size.
      int32_t n = file.Read(workBuffer_.data() + done, kDigestBlock - done);
      if (n <= 0) break;
      done += n;
    }
  } catch (const std::exception&) {
    // Discards a partial read, so a file that fails midway gets the digest of an all-zero block.
    std::fill(workBuffer_.begin(), workBuffer_.end(), uint8_t(0));
  }
  EncryptBuffer(workBuffer_.data(), kDigestBlock, password_);
  // Takes offsets 32752 to 32767 of the enciphered block.
  std::memcpy(entry.Digest.data(), workBuffer_.data() + kDigestBlock - 16, 16);
}

}  // namespace sx
