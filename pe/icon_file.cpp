/*
 * Turns .ico files into a list of images and moves such images in and out of a program's resource
 * list. ReadIconFile checks a file and cuts each image's bytes out of it; ReplaceProgramIcon takes
 * such a list and writes it as numbered RT_ICON resources plus the group that lists them.
 * IconGroupImages goes the other way, from a group back to images. The file and the group describe
 * an image almost alike, so ImageOf serves both, and they differ in how they point at its bytes: a
 * file offset against a resource id. All changes are made to the caller's vector, so pointers into
 * it do not survive a replacement.
 */
#include "pe/icon_file.h"

#include <algorithm>
#include <set>

#include "pe/pe_records.h"

namespace sx::pe {

namespace {

// What opens an .ico file and an RT_GROUP_ICON alike; its entries follow it.
struct TIconDirectory : TRecord<TIconDirectory> {
  static constexpr uint32_t kSize = 6;
  static constexpr uint16_t kTypeIcon = 1, kTypeCursor = 2;
  uint16_t idReserved, idType, idCount;

  // The calls stand in the order of the fields on disk, and their sizes add up to kSize;
  // reordering them changes the format that is read and written.
  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.idReserved), f(r.idType), f(r.idCount);
  }
};

// An image as an .ico file lists it: where its bytes lie in the file.
struct TIconFileEntry : TRecord<TIconFileEntry> {
  // Four single bytes, two 16-bit and two 32-bit fields: 4 + 4 + 8 = 16.
  static constexpr uint32_t kSize = 16;
  uint8_t bWidth, bHeight, bColorCount, bReserved;
  uint16_t wPlanes, wBitCount;
  uint32_t dwBytesInRes, dwImageOffset;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.bWidth), f(r.bHeight), f(r.bColorCount), f(r.bReserved), f(r.wPlanes), f(r.wBitCount), f(r.dwBytesInRes);
    f(r.dwImageOffset);
  }
};

// An image as an icon group lists it: the id of its RT_ICON resource.
struct TIconGroupEntry : TRecord<TIconGroupEntry> {
  // Two bytes shorter than a file's entry, since a 16-bit id replaces the 32-bit offset: 4 + 4 + 4
  // + 2 = 14. The tables therefore cannot be copied whole from one to the other.
  static constexpr uint32_t kSize = 14;
  uint8_t bWidth, bHeight, bColorCount, bReserved;
  uint16_t wPlanes, wBitCount;
  uint32_t dwBytesInRes;
  uint16_t nId;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.bWidth), f(r.bHeight), f(r.bColorCount), f(r.bReserved), f(r.wPlanes), f(r.wBitCount), f(r.dwBytesInRes),
        f(r.nId);
  }
};

// The leading fields of a bitmap's header, common to its three versions.
struct TBitmapHeaderStart : TRecord<TBitmapHeaderStart> {
  static constexpr uint32_t kSize = 16;
  static constexpr uint32_t kInfoHeaderSize = 40, kV4HeaderSize = 108, kV5HeaderSize = 124;
  uint32_t biSize;
  int32_t biWidth, biHeight;
  uint16_t biPlanes, biBitCount;

  template <typename R, typename F>
  static constexpr void Fields(R& r, F&& f) {
    f(r.biSize), f(r.biWidth), f(r.biHeight), f(r.biPlanes), f(r.biBitCount);
  }
};

// The directories store 256 pixels as 0.
uint32_t Pixels(uint8_t stored) { return stored ? stored : 256; }
// Anything from 256 up becomes 0, which Pixels reads back as 256: 48 stays 48, 256 and 300 both
// give 0.
uint8_t StoredPixels(uint32_t pixels) { return pixels >= 256 ? 0 : static_cast<uint8_t>(pixels); }

// What an icon file's entry and an icon group's entry both tell of an image.
template <typename TEntry>
TIconImage ImageOf(const TEntry& entry) {
  // Data stays empty here: the caller fills it, by offset from a file or by id from the resources.
  TIconImage image;
  image.Width = Pixels(entry.bWidth);
  image.Height = Pixels(entry.bHeight);
  image.ColorCount = entry.bColorCount;
  image.Planes = entry.wPlanes;
  image.BitCount = entry.wBitCount;
  return image;
}

// With the number of entries as index this gives the end of the table, which the bounds checks
// use: two group entries end at 6 + 2 * 14 = 34.
size_t EntryAt(size_t index, uint32_t entrySize) { return TIconDirectory::kSize + index * entrySize; }

// A group refers to its images by number, so an RT_ICON with a string name can belong to none.
bool IsRtIcon(const TResource& r) { return r.Type == TResourceId::Number(kRtIcon) && !r.Name.IsName(); }

// The icon ids that a group lists; a group too short for its count lists what it holds.
std::vector<uint16_t> GroupIds(const std::string& group) {
  std::vector<uint16_t> ids;
  if (group.size() < TIconDirectory::kSize) return ids;
  const size_t count = TIconDirectory::Load(group, 0).idCount;
  // The end of entry i is the start of entry i + 1. A group of 30 bytes that claims two images
  // yields one id: the first entry ends at 20, the second would end at 34.
  for (size_t i = 0; i < count && EntryAt(i + 1, TIconGroupEntry::kSize) <= group.size(); ++i)
    ids.push_back(TIconGroupEntry::Load(group, EntryAt(i, TIconGroupEntry::kSize)).nId);
  return ids;
}

}  // namespace

// The lengths are explicit, and data shorter than eight bytes compares as unequal, so short or
// empty data is simply not a PNG.
bool TIconImage::IsPng() const { return Data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0; }

std::vector<TIconImage> ReadIconFile(const std::string& b) {
  if (b.size() < TIconDirectory::kSize) throw EPeFormatError("not an icon file (no icon directory)");
  const TIconDirectory directory = TIconDirectory::Load(b, 0);
  if (directory.idReserved != 0) throw EPeFormatError("not an icon file (no icon directory)");
  // Cursors share the directory layout but keep their hot spot where icons keep planes and bit
  // count, so they get a message of their own.
  if (directory.idType == TIconDirectory::kTypeCursor) throw EPeFormatError("a cursor file, not an icon file");
  if (directory.idType != TIconDirectory::kTypeIcon) throw EPeFormatError("not an icon file (no icon directory)");
  const size_t count = directory.idCount;
  if (count == 0) throw EPeFormatError("an icon file without images");
  // Checked once for the whole table, so that the loads in the loop stay inside the file: three
  // images need 6 + 3 * 16 = 54 bytes.
  if (EntryAt(count, TIconFileEntry::kSize) > b.size()) throw EPeFormatError("the icon file ends inside its directory");
  std::vector<TIconImage> images;
  for (size_t i = 0; i < count; ++i) {
    const TIconFileEntry entry = TIconFileEntry::Load(b, EntryAt(i, TIconFileEntry::kSize));
    TIconImage image = ImageOf(entry);
    // Widened to 64 bits so that the sum of two 32-bit fields from the file cannot wrap around and
    // pass the check below.
    const uint64_t size = entry.dwBytesInRes, offset = entry.dwImageOffset;
    const std::string which = "image " + std::to_string(i + 1) + " of the icon file";
    if (size == 0 || offset + size > b.size()) throw EPeFormatError(which + " lies beyond the end of the file");
    image.Data = b.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
    // A PNG has no bitmap header to ask, so fields left at zero get fixed values: one plane, 32
    // bits.
    if (image.IsPng()) {
      if (!image.Planes) image.Planes = 1;
      if (!image.BitCount) image.BitCount = 32;
    } else {
      // Starts zeroed: an image too short for these fields keeps a biSize of 0, which matches no
      // known header and is refused below.
      TBitmapHeaderStart header{};
      if (image.Data.size() >= TBitmapHeaderStart::kSize) header = TBitmapHeaderStart::Load(image.Data, 0);
      if (header.biSize != TBitmapHeaderStart::kInfoHeaderSize && header.biSize != TBitmapHeaderStart::kV4HeaderSize &&
          header.biSize != TBitmapHeaderStart::kV5HeaderSize)
        throw EPeFormatError(which + " is neither a bitmap nor a PNG image");
      // The system matches images by these fields: take them from the bitmap when the
      // directory leaves them out, as some editors do.
      if (!image.Planes) image.Planes = header.biPlanes;
      if (!image.BitCount) image.BitCount = header.biBitCount;
    }
    images.push_back(std::move(image));
  }
  return images;
}

const TResource* ProgramIconGroup(const std::vector<TResource>& resources) {
  // The first in the written tree: named groups in the order of their names, then numbered ones.
  const TResource* first = nullptr;
  // Groups of the same name in several languages compare as equal, and the one met first stays.
  // Among "#1", "MAINICON" and "APP" the answer is "APP", wherever they stand in the list.
  for (const TResource& r : resources) {
    if (!(r.Type == TResourceId::Number(kRtGroupIcon))) continue;
    if (!first || (r.Name.IsName() != first->Name.IsName() ? r.Name.IsName()
                   : r.Name.IsName()                       ? r.Name.Name < first->Name.Name
                                                           : r.Name.Id < first->Name.Id))
      first = &r;
  }
  return first;
}

std::vector<TIconImage> IconGroupImages(const std::vector<TResource>& resources, const std::string& group) {
  std::vector<TIconImage> images;
  const std::vector<uint16_t> ids = GroupIds(group);
  for (size_t i = 0; i < ids.size(); ++i) {
    const TIconGroupEntry entry = TIconGroupEntry::Load(group, EntryAt(i, TIconGroupEntry::kSize));
    TIconImage image = ImageOf(entry);
    // The search runs to the end, so of several RT_ICONs with this id the last one counts. An id
    // without a resource leaves an image with empty Data.
    for (const TResource& r : resources)
      if (IsRtIcon(r) && r.Name.Id == ids[i]) image.Data = r.Data;
    images.push_back(std::move(image));
  }
  return images;
}

void ReplaceProgramIcon(std::vector<TResource>& resources, const std::vector<TIconImage>& images) {
  // Name and language for a program that has no group yet; otherwise the old group's are taken
  // over, so that the new one stands in its place.
  TResourceId groupName = TResourceId::Named("MAINICON");
  uint16_t language = kLangNeutral;
  if (const TResource* old = ProgramIconGroup(resources)) {
    groupName = old->Name;
    language = old->Language;
    // Images that another group shares stay.
    std::set<uint16_t> dropped;
    for (uint16_t id : GroupIds(old->Data)) dropped.insert(id);
    // If the old group lists 1, 2 and 3 and another lists 3, then 1 and 2 go. A group of the same
    // name in another language counts as another group here.
    for (const TResource& r : resources)
      if (&r != old && r.Type == TResourceId::Number(kRtGroupIcon))
        for (uint16_t id : GroupIds(r.Data)) dropped.erase(id);
    // A copy, because erase_if moves elements about while the predicate still needs the old
    // group's identity.
    const TResource oldGroup = *old;
    std::erase_if(resources, [&](const TResource& r) {
      return (IsRtIcon(r) && dropped.count(r.Name.Id)) ||
             (r.Type == oldGroup.Type && r.Name == oldGroup.Name && r.Language == oldGroup.Language);
    });
  }
  // One above the highest id still in use, found after the removal so that freed ids at the top
  // can be used again: with 3 and 7 left, the new images start at 8.
  uint32_t nextId = 1;
  for (const TResource& r : resources)
    if (r.Type == TResourceId::Number(kRtIcon) && !r.Name.IsName()) nextId = std::max<uint32_t>(nextId, r.Name.Id + 1u);
  // This also keeps the number of images within the 16 bits of idCount.
  if (nextId + images.size() > 0xFFFF) throw EPeFormatError("no icon ids left in the program");

  std::string group;
  TIconDirectory directory{};
  directory.idType = TIconDirectory::kTypeIcon;
  directory.idCount = static_cast<uint16_t>(images.size());
  directory.Save(group, 0);
  for (const TIconImage& image : images) {
    const uint16_t id = static_cast<uint16_t>(nextId++);
    TIconGroupEntry entry{};
    entry.bWidth = StoredPixels(image.Width);
    entry.bHeight = StoredPixels(image.Height);
    entry.bColorCount = image.ColorCount;
    entry.wPlanes = image.Planes;
    entry.wBitCount = image.BitCount;
    entry.dwBytesInRes = static_cast<uint32_t>(image.Data.size());
    entry.nId = id;
    // Saved at the current end of the group, so the entries follow the directory in the order of
    // the images.
    entry.Save(group, group.size());
    resources.push_back({TResourceId::Number(kRtIcon), TResourceId::Number(id), language, 0, image.Data});
  }
  resources.push_back({TResourceId::Number(kRtGroupIcon), groupName, language, 0, std::move(group)});
}

}  // namespace sx::pe
