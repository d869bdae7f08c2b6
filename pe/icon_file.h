// Icon files (.ico) and the resources that carry an icon in a program: one RT_ICON per image
// and an RT_GROUP_ICON that lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.h"

namespace sx::pe {

struct TIconImage {
  uint32_t Width = 0;  // pixels; 256 is stored as 0 in the directories
  uint32_t Height = 0;
  uint8_t ColorCount = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  std::string Data;  // a BITMAPINFOHEADER bitmap with its mask, or a PNG file
  bool IsPng() const;
};

// The images of an .ico file. A cursor, a truncated file or an image that is neither a bitmap
// nor a PNG raises EPeFormatError saying which.
std::vector<TIconImage> ReadIconFile(const std::string& bytes);

// The images that the group GroupData lists, looked up among Resources.
std::vector<TIconImage> IconGroupImages(const std::vector<TResource>& resources, const std::string& groupData);

// Makes Images the program's icon: the first icon group (the one the shell shows) gets them,
// and the images only it listed leave. Without a group one named MAINICON is added.
void ReplaceProgramIcon(std::vector<TResource>& resources, const std::vector<TIconImage>& images);

// The first icon group of Resources, or nullptr.
const TResource* ProgramIconGroup(const std::vector<TResource>& resources);

}  // namespace sx::pe
