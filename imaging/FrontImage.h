#pragma once
// Cutting a region of an uploaded JPEG or PNG to a fixed-size front image.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// The region lies wholly outside the image.
class EmptyRegion : public Error {
public:
  using Error::Error;
};

enum class Format { Unknown, Jpeg, Png };

// From the extension (after the last "."), upper-cased: containing "JPG" or "JPEG" is JPEG,
// else containing "PNG" is PNG (so "photo.jpg2" is JPEG).
Format formatFromExtension(std::string_view path);

// The path with its extension (from the last ".") replaced by "_480x270.jpg" or
// "_480x270.png"; without a "." the suffix is appended.
std::string frontImagePath(std::string_view path, Format format, int width = 480, int height = 270);

// Every front image has a companion of twice its size for screens with two device pixels
// to the page pixel, cut from the same region: "<name>_480x270.<ext>" beside
// "<name>_960x540.<ext>". Readers' pages find it by that name alone.
inline constexpr int kSharpWidth = 960;
inline constexpr int kSharpHeight = 540;
std::string sharpImagePath(std::string_view path, Format format);

// A crop value sent by the browser: a decimal number with "." as decimal point, whatever the
// process's locale. Anything else (empty, garbage, NaN, infinite) gives -1.
float parseCropValue(std::string_view text);

struct Rect {
  long long left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

// Left = x·a, Top = y·a, Right = Left + w·a, Bottom = Top + h·a; each product formed in
// double precision from the single-precision values and rounded half to even.
Rect sourceRect(float x, float y, float w, float h, float a);

// Cuts `region` (in the pixels of the image as turned by its EXIF orientation, clipped to
// the image) out of `source`, scales it to width × height with a proper filter and saves it
// in `format` at `dest`, written whole or not at all. Decodes only what it needs (JPEG
// shrink-on-load). Throws EmptyRegion when nothing of the region lies in the image, Error
// for an image that cannot be read, is larger than the pixel limit, or cannot be written.
void cutFrontImage(const std::string& source, Format format, Rect region, const std::string& dest,
                   int width = 480, int height = 270);

// One picture cut from a region: where it goes and its size.
struct Cut {
  std::string dest;
  int width = 0, height = 0;
};
// The same region cut to each size of `cuts`, decoded once (at the shrink the largest size
// allows) and written in the order given, each whole or not at all; a failure leaves the
// ones before it written and none after. Throws as cutFrontImage does.
void cutFrontImages(const std::string& source, Format format, Rect region, const std::vector<Cut>& cuts);

// The front image of `frontImage`'s name and its 2x companion, the companion first, so
// that a front image on disk always has its companion beside it.
void cutFrontImageAndCompanion(const std::string& source, Format format, Rect region, const std::string& frontImage);

// The region of the picture at `source` (in pixels of the picture turned upright) that
// libvips' attention-based smart crop finds most likely to hold the subject: the largest
// region of 16:9 the picture holds, placed about where the eye goes (edges, skin tones,
// strong colour). Looks at a reduced copy, so it is quick for any size. Throws Error as
// cutFrontImage does for a picture it cannot read or that is over the pixel limit.
Rect suggestedRegion(const std::string& source, Format format);

// Upper bound on source pixels (QUORVEL_MAX_IMAGE_PIXELS, default 250 million); a setting
// that is no whole number from 1 up raises settings::Invalid.
std::uint64_t maxImagePixels();

// The name part of a file name the browser sent: its last component under both "/" and "\".
// Throws Error for an empty, "." or ".." name or one with control characters.
std::string uploadFileName(std::string_view clientName);

// The format an upload's name allows: JPEG for ".jpg" and ".jpeg", PNG for ".png", in any
// case; Unknown for every other name. Stricter than formatFromExtension: the image folder is
// served from the site's own address, so nothing may land there that a browser could take
// for a page or a script.
Format uploadFormat(std::string_view name);

// `name` with "-<number>" before its extension ("logo80.png", 1 -> "logo80-1.png"); `name`
// itself for 0.
std::string numberedName(std::string_view name, int number);

// Copies `source` to `dest` through a temporary file in dest's folder and a rename, so no
// reader ever sees half a file. Throws Error with the system's reason on failure.
void copyFileAtomically(const std::string& source, const std::string& dest);

// Starts libvips once per process (safe to call repeatedly).
void initialise();

}  // namespace imaging
