// A suggested region to cut: libvips' attention smart crop on a small copy of the picture.
#include "imaging/FrontImage.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>

namespace imaging {
namespace {

using vips::VError;
using vips::VImage;

// Wide enough to find the subject, small enough that any upload is looked at in a moment.
constexpr int kLookWidth = 512;

std::string firstLine(std::string text) {
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  return text;
}

}  // namespace

Rect suggestedRegion(const std::string& source, Format format) {
  if (format == Format::Unknown) throw Error("Uknown file extension");
  initialise();
  try {
    // Only the decoder of the upload's own format reads its header, as for the cut.
    auto* options = VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
    const VImage stored = format == Format::Jpeg ? VImage::jpegload(source.c_str(), options)
                                                 : VImage::pngload(source.c_str(), options);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(stored.width()) * static_cast<std::uint64_t>(stored.height());
    if (pixels > maxImagePixels()) throw Error("Image \"" + source + "\" is more than the pixel limit");
    const bool quarterTurn = vips_image_get_orientation_swap(stored.get_image());
    const double fullW = quarterTurn ? stored.height() : stored.width();
    const double fullH = quarterTurn ? stored.width() : stored.height();
    // The largest 16:9 region the picture holds, in its own pixels.
    const double regionW = std::min(fullW, fullH * 16.0 / 9.0);
    const double regionH = regionW * 9.0 / 16.0;

    // A small upright copy, decoded with the JPEG decoder's own shrink where it can.
    const VImage small = VImage::thumbnail(source.c_str(), kLookWidth,
                                           VImage::option()->set("height", VIPS_MAX_COORD)->set("size", VIPS_SIZE_DOWN));
    const double shrink = fullW / small.width();
    const int lookW = std::clamp(static_cast<int>(std::floor(regionW / shrink)), 1, small.width());
    const int lookH = std::clamp(static_cast<int>(std::floor(regionH / shrink)), 1, small.height());
    int attentionX = 0, attentionY = 0;
    small.smartcrop(lookW, lookH,
                    VImage::option()
                        ->set("interesting", VIPS_INTERESTING_ATTENTION)
                        ->set("attention_x", &attentionX)
                        ->set("attention_y", &attentionY));
    // The crop is centred on the attention point and held inside the picture, as libvips
    // places its own; here in the picture's full pixels.
    const double centreX = (attentionX + 0.5) * (fullW / small.width());
    const double centreY = (attentionY + 0.5) * (fullH / small.height());
    const double left = std::clamp(centreX - regionW / 2, 0.0, fullW - regionW);
    const double top = std::clamp(centreY - regionH / 2, 0.0, fullH - regionH);
    Rect region;
    region.left = std::llround(left);
    region.top = std::llround(top);
    region.right = std::min<long long>(std::llround(left + regionW), static_cast<long long>(fullW));
    region.bottom = std::min<long long>(std::llround(top + regionH), static_cast<long long>(fullH));
    return region;
  } catch (const VError& e) {
    throw Error("Cannot read image \"" + source + "\": " + firstLine(e.what()));
  }
}

}  // namespace imaging
