#pragma once
// What the picture library keeps about a stored picture: the digest of its bytes (the same
// picture uploaded twice is kept once), its size, and a small copy for the library's list.

#include <cstdint>
#include <string>

#include "imaging/FrontImage.h"

namespace imaging {

// The SHA-256 of the file's bytes as 64 lower-case hex digits. Throws Error naming the file
// and the system's reason when it cannot be read.
std::string fileDigest(const std::string& path);

struct PictureSize {
  int width = 0, height = 0;
  std::uint64_t bytes = 0;
};
// The picture's size as shown (after its EXIF orientation) and its file's length; reads only
// the header. Throws Error for a file that is no readable picture of `format`.
PictureSize pictureSize(const std::string& path, Format format);

// The library's small copy of a picture: at most kThumbWidth × kThumbHeight, upright, as a
// JPEG, written whole or not at all at `dest`. Throws Error as cutFrontImage does.
inline constexpr int kThumbWidth = 240;
inline constexpr int kThumbHeight = 160;
void writeThumbnail(const std::string& source, Format format, const std::string& dest);

// The name of the small copy of the picture `fileName` in the thumbnails folder
// ("a.png" -> "a.png.jpg").
std::string thumbnailName(const std::string& fileName);

}  // namespace imaging
