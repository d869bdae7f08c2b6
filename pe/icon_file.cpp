#include "pe/icon_file.h"

#include <algorithm>
#include <set>

namespace sx::pe {

namespace {

constexpr size_t kDirHeader = 6, kFileEntry = 16, kGroupEntry = 14;

uint32_t Le(const std::string& b, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

void PutLe(std::string& b, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) b += static_cast<char>(v >> (8 * i));
}

bool IsRtIcon(const TResource& r) { return r.Type == TResourceId::Number(kRtIcon) && !r.Name.IsName(); }

// The icon ids that a group lists; a group too short for its count lists what it holds.
std::vector<uint16_t> GroupIds(const std::string& group) {
  std::vector<uint16_t> ids;
  if (group.size() < kDirHeader) return ids;
  const size_t count = Le(group, 4, 2);
  for (size_t i = 0; i < count && kDirHeader + (i + 1) * kGroupEntry <= group.size(); ++i)
    ids.push_back(static_cast<uint16_t>(Le(group, kDirHeader + i * kGroupEntry + 12, 2)));
  return ids;
}

}  // namespace

bool TIconImage::IsPng() const { return Data.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0; }

std::vector<TIconImage> ReadIconFile(const std::string& b) {
  if (b.size() < kDirHeader || Le(b, 0, 2) != 0) throw EPeFormatError("not an icon file (no icon directory)");
  if (Le(b, 2, 2) == 2) throw EPeFormatError("a cursor file, not an icon file");
  if (Le(b, 2, 2) != 1) throw EPeFormatError("not an icon file (no icon directory)");
  const size_t count = Le(b, 4, 2);
  if (count == 0) throw EPeFormatError("an icon file without images");
  if (kDirHeader + count * kFileEntry > b.size()) throw EPeFormatError("the icon file ends inside its directory");
  std::vector<TIconImage> images;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kDirHeader + i * kFileEntry;
    TIconImage image;
    image.Width = Le(b, at, 1) ? Le(b, at, 1) : 256;
    image.Height = Le(b, at + 1, 1) ? Le(b, at + 1, 1) : 256;
    image.ColorCount = static_cast<uint8_t>(Le(b, at + 2, 1));
    image.Planes = static_cast<uint16_t>(Le(b, at + 4, 2));
    image.BitCount = static_cast<uint16_t>(Le(b, at + 6, 2));
    const uint64_t size = Le(b, at + 8, 4), offset = Le(b, at + 12, 4);
    const std::string which = "image " + std::to_string(i + 1) + " of the icon file";
    if (size == 0 || offset + size > b.size()) throw EPeFormatError(which + " lies beyond the end of the file");
    image.Data = b.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
    if (image.IsPng()) {
      if (!image.Planes) image.Planes = 1;
      if (!image.BitCount) image.BitCount = 32;
    } else {
      const uint32_t header = image.Data.size() >= 16 ? Le(image.Data, 0, 4) : 0;
      if (header != 40 && header != 108 && header != 124) throw EPeFormatError(which + " is neither a bitmap nor a PNG image");
      // The system matches images by these fields: take them from the bitmap when the
      // directory leaves them out, as some editors do.
      if (!image.Planes) image.Planes = static_cast<uint16_t>(Le(image.Data, 12, 2));
      if (!image.BitCount) image.BitCount = static_cast<uint16_t>(Le(image.Data, 14, 2));
    }
    images.push_back(std::move(image));
  }
  return images;
}

const TResource* ProgramIconGroup(const std::vector<TResource>& resources) {
  // The first in the written tree: named groups in the order of their names, then numbered ones.
  const TResource* first = nullptr;
  for (const TResource& r : resources) {
    if (!(r.Type == TResourceId::Number(kRtGroupIcon))) continue;
    if (!first || (r.Name.IsName() != first->Name.IsName() ? r.Name.IsName()
                   : r.Name.IsName()                      ? r.Name.Name < first->Name.Name
                                                          : r.Name.Id < first->Name.Id))
      first = &r;
  }
  return first;
}

std::vector<TIconImage> IconGroupImages(const std::vector<TResource>& resources, const std::string& group) {
  std::vector<TIconImage> images;
  const std::vector<uint16_t> ids = GroupIds(group);
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t at = kDirHeader + i * kGroupEntry;
    TIconImage image;
    image.Width = Le(group, at, 1) ? Le(group, at, 1) : 256;
    image.Height = Le(group, at + 1, 1) ? Le(group, at + 1, 1) : 256;
    image.ColorCount = static_cast<uint8_t>(Le(group, at + 2, 1));
    image.Planes = static_cast<uint16_t>(Le(group, at + 4, 2));
    image.BitCount = static_cast<uint16_t>(Le(group, at + 6, 2));
    for (const TResource& r : resources)
      if (IsRtIcon(r) && r.Name.Id == ids[i]) image.Data = r.Data;
    images.push_back(std::move(image));
  }
  return images;
}

void ReplaceProgramIcon(std::vector<TResource>& resources, const std::vector<TIconImage>& images) {
  TResourceId groupName = TResourceId::Named("MAINICON");
  uint16_t language = kLangNeutral;
  if (const TResource* old = ProgramIconGroup(resources)) {
    groupName = old->Name;
    language = old->Language;
    // Images that another group shares stay.
    std::set<uint16_t> dropped;
    for (uint16_t id : GroupIds(old->Data)) dropped.insert(id);
    for (const TResource& r : resources)
      if (&r != old && r.Type == TResourceId::Number(kRtGroupIcon))
        for (uint16_t id : GroupIds(r.Data)) dropped.erase(id);
    const TResource oldGroup = *old;
    std::erase_if(resources, [&](const TResource& r) {
      return (IsRtIcon(r) && dropped.count(r.Name.Id)) ||
             (r.Type == oldGroup.Type && r.Name == oldGroup.Name && r.Language == oldGroup.Language);
    });
  }
  uint32_t nextId = 1;
  for (const TResource& r : resources)
    if (r.Type == TResourceId::Number(kRtIcon) && !r.Name.IsName()) nextId = std::max<uint32_t>(nextId, r.Name.Id + 1u);
  if (nextId + images.size() > 0xFFFF) throw EPeFormatError("no icon ids left in the program");

  std::string group;
  PutLe(group, 0, 2);
  PutLe(group, 1, 2);
  PutLe(group, static_cast<uint32_t>(images.size()), 2);
  for (const TIconImage& image : images) {
    const uint16_t id = static_cast<uint16_t>(nextId++);
    PutLe(group, image.Width >= 256 ? 0 : image.Width, 1);
    PutLe(group, image.Height >= 256 ? 0 : image.Height, 1);
    PutLe(group, image.ColorCount, 1);
    PutLe(group, 0, 1);
    PutLe(group, image.Planes, 2);
    PutLe(group, image.BitCount, 2);
    PutLe(group, static_cast<uint32_t>(image.Data.size()), 4);
    PutLe(group, id, 2);
    resources.push_back({TResourceId::Number(kRtIcon), TResourceId::Number(id), language, 0, image.Data});
  }
  resources.push_back({TResourceId::Number(kRtGroupIcon), groupName, language, 0, std::move(group)});
}

}  // namespace sx::pe
