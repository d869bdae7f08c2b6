/*
 * Opens a setup program or module, finds its SX_STORAGE resource and works out where the stored
 * data of each entry lies, then decodes single entries on request. The constructor does all the
 * parsing and turns format errors into EBadInput, so the other methods rely on a parsed header and
 * a filled offset table. Decode is the way in for file data: it sends entries of solid blocks to
 * DecodeSolid and reads the rest through a TRegionStream limited to the entry's stored bytes. The
 * open solid block is state shared between calls, kept so that entries taken in table order need
 * not start over.
 */
#include "tools/package_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pe/icon_file.h"
#include "pe/pe_image.h"
#include "rtl/format.h"
#include "storage/branch_filter.h"
#include "storage/crc32.h"
#include "storage/decode_file.h"
#include "storage/message_table.h"
#include "storage/password_check.h"
#include "tools/manifest.h"
#include "tools/setup_program.h"

namespace sx::tools {

namespace {

// Reads Size bytes of Source from Offset on, through a buffer (the header is read a field at
// a time).
class TRegionStream : public TStream {
 public:
  TRegionStream(TStream& source, uint64_t offset, uint64_t size) : source_(source), offset_(offset), size_(size) {}
  // Returns fewer bytes than asked only at the end of the region, and 0 once there.
  int32_t Read(void* buffer, int32_t count) override {
    char* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count && position_ < size_) {
      // The buffer starts empty, so the first read fills it. A seek that stays inside the buffered
      // range costs no new read of the source.
      if (position_ < bufferStart_ || position_ >= bufferStart_ + buffer_.size()) {
        bufferStart_ = position_;
        // The last fill is cut to the region: with a size of 100000, the first takes 65536 bytes
        // and the second 34464.
        buffer_.resize(static_cast<size_t>(std::min<uint64_t>(1 << 16, size_ - position_)));
        // The source is positioned before each fill, so it does not matter where it was left in
        // between.
        source_.SetPosition(static_cast<int64_t>(offset_ + position_));
        source_.ReadBuffer(buffer_.data(), static_cast<int32_t>(buffer_.size()));
      }
      const size_t at = static_cast<size_t>(position_ - bufferStart_);
      const size_t n = std::min<size_t>(static_cast<size_t>(count - done), buffer_.size() - at);
      std::memcpy(out + done, buffer_.data() + at, n);
      done += static_cast<int32_t>(n);
      position_ += n;
    }
    return done;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    const int64_t size = static_cast<int64_t>(size_);
    const int64_t target = origin == soFromBeginning ? offset
                           : origin == soFromCurrent ? static_cast<int64_t>(position_) + offset
                                                     : size + offset;
    // Targets outside the region are clamped to its ends, which keeps size_ - position_ in Read
    // from wrapping.
    position_ = static_cast<uint64_t>(std::clamp<int64_t>(target, 0, size));
    return static_cast<int64_t>(position_);
  }

 private:
  // Not owned: the source must outlive this stream.
  TStream& source_;
  uint64_t offset_, size_;
  std::string buffer_;
  uint64_t bufferStart_ = 0;
  uint64_t position_ = 0;
};

// The bytes of a small resource (a manifest, a version, an icon); a larger one says nothing.
std::optional<std::string> SmallData(const pe::TResource& r) {
  if (r.Ref.Source) return std::nullopt;
  return r.Data;
}

}  // namespace

TPackageFile::TPackageFile(const std::filesystem::path& file) : file_(file) {
  const std::string where = file.string() + ": ";
  try {
    // The file stays open as long as this object, since entry data is read from it only when
    // Decode asks.
    stream_ = std::make_unique<TFileStream>(file.string(), fmOpenRead | fmShareDenyWrite);
  } catch (const Exception&) {
    throw EBadInput(where + "cannot be read: " + std::strerror(errno));
  }
  // The data of SX_STORAGE, as it lies in the file: the resource itself when it is held.
  std::unique_ptr<TStream> storage;
  try {
    image_ = std::make_unique<pe::TPeImage>(*stream_);
    isModule_ = image_->IsDll();
    const std::vector<pe::TResource>& resources = image_->Resources();
    for (const pe::TResource& r : resources) {
      const std::optional<std::string> data = SmallData(r);
      if (!data) continue;
      // The first manifest that yields a level wins; later ones are not looked at.
      if (r.Type == pe::TResourceId::Number(pe::kRtManifest) && identity_.ExecutionLevel.empty())
        identity_.ExecutionLevel = ExecutionLevel(*data);
      if (r.Type == pe::TResourceId::Number(pe::kRtVersion) && !identity_.Version) {
        try {
          identity_.Version = pe::ReadVersionResource(*data);
        } catch (const pe::EPeFormatError&) {
          // A damaged version resource says nothing; the package may still be fine.
        }
      }
    }
    if (const pe::TResource* group = pe::ProgramIconGroup(resources))
      for (const pe::TIconImage& icon : pe::IconGroupImages(resources, group->Data))
        identity_.IconSizes.push_back(std::to_string(icon.Width) + "x" + std::to_string(icon.Height));
    storage_ = image_->FindRcData("SX_STORAGE");
    if (!storage_) throw EBadInput(where + "holds no package (no SX_STORAGE resource)");
  } catch (const pe::EPeFormatError& e) {
    throw EBadInput(where + e.Message());
  }

  // The order of reading is fixed: the header, then the message table, and where that ends the
  // head ends.
  pe::TResourceStream s(*storage_);
  try {
    if (!header_.LoadFromStream(s)) throw EBadInput(where + "invalid package: " + header_.Damage);
    if (!ReadMessageTable(s, messages_))
      throw EBadInput(where + "invalid package: the message table is damaged or holds fewer than 22 texts");
    headSize_ = static_cast<size_t>(s.Position());
    headCrc_ = header_.HeadCrc(s, s.Position());
    // Damage to the head is recorded, not raised, so such a package still opens and the caller
    // decides.
    headDamage_ = header_.HeadDamage(s);
  } catch (const pe::EPeFormatError& e) {
    throw EBadInput(where + e.Message());
  }
  // HeadCrc and HeadDamage must leave the stream at the end of the message table, because the
  // first entry's data is taken to start here.
  uint64_t offset = static_cast<uint64_t>(s.Position());
  // Entries lie back to back in table order. With a head of 1000 bytes and stored sizes of 300, 0
  // and 200, the offsets are 1000, 1300 and 1300.
  for (const auto& entry : header_.Files) {
    if (entry->StoredSize < 0 || offset + static_cast<uint64_t>(entry->StoredSize) > storage_->DataSize())
      throw EBadInput(where + "invalid package: the data of " + entry->Name + " runs past the end of the package");
    offsets_.push_back(static_cast<size_t>(offset));
    offset += static_cast<uint64_t>(entry->StoredSize);
  }
}

void TPackageFile::CheckPassword(const std::string& password) const {
  if (!Encrypted()) return;
  if (password.empty())
    throw EBadInput(file_.string() +
                    ": the files are encrypted: give the password with --password-file, --password-env or --password");
  if (!PasswordMatches(header_, password)) throw EBadInput(file_.string() + ": wrong password");
}

// Does nothing when the package does not carry stored checks. A mismatch raised here reaches
// callers of Decode as EDamagedEntry.
void TPackageFile::CheckStoredBytes(size_t index) const {
  const TFileInfo& entry = *header_.Files[index];
  if (!(header_.Options2 & so2StoredChecks)) return;
  pe::TResourceStream storage(*storage_);
  TRegionStream source(storage, offsets_[index], static_cast<uint64_t>(entry.StoredSize));
  const uint32_t crc = Crc32Of(source);
  if (crc != entry.StoredCrc)
    throw EReadError(
        Format("its stored bytes give the CRC-32 0x%.8X, but the package recorded 0x%.8X", crc, entry.StoredCrc));
}

void TPackageFile::Decode(int index, const std::string& password, TStream& target) const {
  const TFileInfo& entry = header_.GetFile(index);
  // A password given for a package that is not encrypted is ignored.
  const std::string key = Encrypted() ? password : std::string();
  try {
    if (entry.Compressed == kSolidFirst || entry.Compressed == kSolidNext) {
      DecodeSolid(static_cast<size_t>(index), key, target);
      return;
    }
    CheckStoredBytes(static_cast<size_t>(index));
    pe::TResourceStream storage(*storage_);
    // The region ends with the entry's stored bytes, so a damaged entry cannot make the decoder
    // read on into the next one.
    TRegionStream source(storage, offsets_[static_cast<size_t>(index)], static_cast<uint64_t>(entry.StoredSize));
    DecodeFile(source, target, key, entry, nullptr, nullptr, TDecodedSize::Recorded);
  } catch (const Exception& e) {
    throw EDamagedEntry(file_.string() + ": " + entry.Name + " is damaged: " + e.Message(), e.Message());
  }
}

// Walks back to the entry that opens the block, adding up the unpacked sizes passed on the way. If
// entry 4 opens a block with 100 bytes and entry 5 holds 50, entry 6 gives first = 4 and at = 150.
void TPackageFile::DecodeSolid(size_t index, const std::string& password, TStream& target) const {
  size_t first = index;
  int64_t at = 0;
  while (header_.Files[first]->Compressed == kSolidNext) {
    // Tested before the decrement below, which would wrap at 0.
    if (first == 0) throw EReadError("it belongs to a solid block that no entry opens");
    at += header_.Files[--first]->OriginalSize;
  }
  if (header_.Files[first]->Compressed != kSolidFirst)
    throw EReadError("it belongs to a solid block that no entry opens");
  // Taken in table order, the files of a block are decoded once: the block stays open.
  if (!solid_ || solidFirst_ != first) {
    // The old block goes first because it reads through solidStorage_, replaced below. If a later
    // step throws, solid_ stays null and the next call opens the block afresh.
    solid_.reset();
    CheckStoredBytes(first);
    solidStorage_ = std::make_unique<pe::TResourceStream>(*storage_);
    solid_ = std::make_unique<TSolidBlock>(*solidStorage_, static_cast<int64_t>(offsets_[first]), *header_.Files[first],
                                           password);
    // Set only once the block is open, so it names the block that solid_ holds.
    solidFirst_ = first;
  }
  const TFileInfo& entry = *header_.Files[index];
  solid_->SeekTo(at);
  if (entry.BranchConverted) {
    // The converted code is turned back on its way to the target; Finish comes after the whole
    // entry has been passed through.
    TBranchDecoder code(target);
    solid_->CopyTo(code, entry.OriginalSize);
    code.Finish();
  } else {
    solid_->CopyTo(target, entry.OriginalSize);
  }
  // Only the last entry of a block finishes it: in a block of entries 4 to 6, that is entry 6. The
  // size test comes first so that the table is not read past its end.
  if (index + 1 == header_.Files.size() || header_.Files[index + 1]->Compressed != kSolidNext) solid_->Finish();
}

}  // namespace sx::tools
