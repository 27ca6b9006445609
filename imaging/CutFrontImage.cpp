// The cut itself: decode only what the region needs, turn it upright, scale, save.
#include "imaging/AtomicFile.h"
#include "imaging/FrontImage.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace imaging {
namespace {

using vips::VError;
using vips::VImage;

// A region in pixels of the stored (not yet turned) image, with fractional edges.
struct Box {
  double left, top, right, bottom;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

std::string firstLine(std::string text) {
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  return text;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

VImage load(const std::string& source, Format format, int shrink) {
  // Only the JPEG and PNG decoders ever see an upload; a file whose contents do not match its
  // extension is refused by the decoder rather than handed to some other one.
  auto* options = VImage::option()
                      ->set("access", VIPS_ACCESS_SEQUENTIAL)
                      ->set("fail_on", VIPS_FAIL_ON_ERROR);
  if (format == Format::Jpeg) {
    if (shrink > 1) options->set("shrink", shrink);
    return VImage::jpegload(source.c_str(), options);
  }
  return VImage::pngload(source.c_str(), options);
}

// Where a region of the upright picture lies in the stored pixels, for each EXIF orientation.
Box storedBox(const Rect& upright, int orientation, double storedW, double storedH) {
  const double l = static_cast<double>(upright.left), t = static_cast<double>(upright.top);
  const double r = static_cast<double>(upright.right), b = static_cast<double>(upright.bottom);
  const double w = storedW, h = storedH;
  switch (orientation) {
    case 2: return {w - r, t, w - l, b};          // mirrored left to right
    case 3: return {w - r, h - b, w - l, h - t};  // turned half round
    case 4: return {l, h - b, r, h - t};          // mirrored top to bottom
    case 5: return {t, l, b, r};                  // mirrored along the main diagonal
    case 6: return {t, h - r, b, h - l};          // stored a quarter turn anticlockwise
    case 7: return {w - b, h - r, w - t, h - l};  // mirrored along the other diagonal
    case 8: return {w - b, l, w - t, r};          // stored a quarter turn clockwise
    default: return {l, t, r, b};
  }
}

Rect clipped(Rect region, long long width, long long height) {
  region.left = std::max(region.left, 0LL);
  region.top = std::max(region.top, 0LL);
  region.right = std::min(region.right, width);
  region.bottom = std::min(region.bottom, height);
  if (region.right <= region.left || region.bottom <= region.top)
    throw EmptyRegion("The chosen region lies outside the image");
  return region;
}

// The largest JPEG decoder shrink that still leaves at least the target's pixels in the region,
// so the final resize only ever reduces (or is exact) with its own, better filter.
int jpegShrink(const Box& box, double targetW, double targetH) {
  for (int shrink : {8, 4, 2})
    if (box.width() / shrink >= targetW && box.height() / shrink >= targetH) return shrink;
  return 1;
}

VImage scaled(const VImage& image, double hscale, double vscale) {
  auto* options = VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3);
  if (!image.has_alpha()) return image.resize(hscale, options);
  // Filtering straight alpha bleeds the colour of invisible pixels into the visible edge.
  const VipsBandFormat format = image.format();
  return image.premultiply().resize(hscale, options).unpremultiply().cast(format);
}

VImage exactly(const VImage& image, int width, int height) {
  if (image.width() == width && image.height() == height) return image;
  return image.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
}

}  // namespace

void initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("quorvel")) throw Error("Cannot start libvips: " + firstLine(vips_error_buffer()));
    // Each picture is read a few times in one go and then not again: cached decodes would
    // only hold memory, and would show the earlier picture of a file replaced under its name.
    vips_cache_set_max(0);
    vips_block_untrusted_set(TRUE);
  });
}

void cutFrontImage(const std::string& source, Format format, Rect region, const std::string& dest,
                   int width, int height) {
  cutFrontImages(source, format, region, {{dest, width, height}});
}

void cutFrontImageAndCompanion(const std::string& source, Format format, Rect region, const std::string& frontImage) {
  if (format == Format::Unknown) throw Error("Uknown file extension");
  // The companion's name follows from the front image's, whatever the upload was called.
  const std::size_t suffix = frontImage.rfind("_480x270.");
  if (suffix == std::string::npos) throw Error("A front image is named <name>_480x270.<ext>");
  const std::string companion = frontImage.substr(0, suffix) + "_960x540" + frontImage.substr(suffix + 8);
  cutFrontImages(source, format, region, {{companion, kSharpWidth, kSharpHeight}, {frontImage, 480, 270}});
}

void cutFrontImages(const std::string& source, Format format, Rect region, const std::vector<Cut>& cuts) {
  if (format == Format::Unknown) throw Error("Uknown file extension");
  if (cuts.empty()) return;
  int largestW = 0, largestH = 0;
  for (const Cut& c : cuts) {
    if (c.width <= 0 || c.height <= 0) throw Error("A front image needs a positive size");
    largestW = std::max(largestW, c.width);
    largestH = std::max(largestH, c.height);
  }
  initialise();

  VImage stored;
  try {
    stored = load(source, format, 1);
  } catch (const VError& e) {
    throw Error("Cannot read image " + quoted(source) + ": " + firstLine(e.what()));
  }
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(stored.width()) * static_cast<std::uint64_t>(stored.height());
  if (pixels > maxImagePixels())
    throw Error("Image " + quoted(source) + " is " + std::to_string(stored.width()) + " x " +
                std::to_string(stored.height()) + " pixels, more than the limit of " +
                std::to_string(maxImagePixels()));

  const int orientation = vips_image_get_orientation(stored.get_image());
  const bool quarterTurn = vips_image_get_orientation_swap(stored.get_image());
  const long long uprightW = quarterTurn ? stored.height() : stored.width();
  const long long uprightH = quarterTurn ? stored.width() : stored.height();
  const Box box = storedBox(clipped(region, uprightW, uprightH), orientation, stored.width(), stored.height());

  try {
    // The decoder shrinks only as far as the largest picture allows; each is scaled from there.
    const double largestStoredW = quarterTurn ? largestH : largestW;
    const double largestStoredH = quarterTurn ? largestW : largestH;
    const int shrink = format == Format::Jpeg ? jpegShrink(box, largestStoredW, largestStoredH) : 1;
    const VImage decoded = shrink == 1 ? stored : load(source, format, shrink);
    const double fx = static_cast<double>(decoded.width()) / stored.width();
    const double fy = static_cast<double>(decoded.height()) / stored.height();
    const int left = std::clamp(static_cast<int>(std::floor(box.left * fx)), 0, decoded.width() - 1);
    const int top = std::clamp(static_cast<int>(std::floor(box.top * fy)), 0, decoded.height() - 1);
    const int cutW = std::clamp(static_cast<int>(std::lround(box.width() * fx)), 1, decoded.width() - left);
    const int cutH = std::clamp(static_cast<int>(std::lround(box.height() * fy)), 1, decoded.height() - top);
    // Decoded once into memory when more than one picture is made from it.
    VImage cut = decoded.extract_area(left, top, cutW, cutH);
    if (cuts.size() > 1) cut = cut.copy_memory();

    for (const Cut& c : cuts) {
      // Each picture is built in the stored orientation and turned upright at the end, when it
      // is small: turning first would need the whole decoded picture in memory.
      const int outW = quarterTurn ? c.height : c.width;
      const int outH = quarterTurn ? c.width : c.height;
      const VImage small = exactly(scaled(cut, static_cast<double>(outW) / cutW, static_cast<double>(outH) / cutH), outW, outH);
      const VImage upright = small.copy_memory().autorot();

      void* bytes = nullptr;
      std::size_t size = 0;
      upright.write_to_buffer(format == Format::Jpeg ? ".jpg" : ".png", &bytes, &size);
      try {
        writeFileAtomically(c.dest, bytes, size);
      } catch (...) {
        g_free(bytes);
        throw;
      }
      g_free(bytes);
    }
  } catch (const VError& e) {
    throw Error("Cannot cut image " + quoted(source) + ": " + firstLine(e.what()));
  }
}

}  // namespace imaging
