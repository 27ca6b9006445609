/*
 * Tests cutFrontImage, which cuts a region from a picture as it shows upright after its EXIF
 * orientation, resamples it to 480 x 270 or a given size, and writes it in the source's format.
 * storedPoint and writeTurned build test pictures stored turned or mirrored from an upright
 * painter, so each orientation tag can be checked. Further tests cover clipping, empty regions,
 * replacement of an earlier file, the pixel limit read from a PNG header alone, and failures that
 * must leave the earlier front image and no partial file.
 */
#include "ImageFixtures.h"

#include "imaging/FrontImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>

namespace {

using fixtures::Folder;
using fixtures::Pixel;
using imaging::Format;
using imaging::Rect;

using fixtures::blue;
using fixtures::expectColour;
using fixtures::green;
using fixtures::quadrant;
using fixtures::red;
using fixtures::white;

// Every front image must be of the given size and tagged orientation 1.
void expectFrontImage(const vips::VImage& image, int width = 480, int height = 270) {
  EXPECT_EQ(image.width(), width);
  EXPECT_EQ(image.height(), height);
  EXPECT_EQ(vips_image_get_orientation(image.get_image()), 1) << "the front image is upright and says so";
}

using fixtures::slurp;
using fixtures::writeBytes;

// ---- EXIF orientation -------------------------------------------------------------------

// The stored pixel that the upright picture shows at ux, uy, for an upright picture of
// uprightW x uprightH; the stored picture is uprightH x uprightW for the quarter turns (5 to 8).
std::pair<int, int> storedPoint(int orientation, int ux, int uy, int uprightW, int uprightH) {
  // For orientation 6 and an upright 2400 x 1600 picture, the stored picture is 1600 x 2400, and
  // upright (0, 0) lands at stored (0, 2399): the upright top left sits at the stored bottom left.
  const bool quarter = orientation >= 5;
  const int sw = quarter ? uprightH : uprightW, sh = quarter ? uprightW : uprightH;
  switch (orientation) {
    case 2: return {sw - 1 - ux, uy};
    case 3: return {sw - 1 - ux, sh - 1 - uy};
    case 4: return {ux, sh - 1 - uy};
    case 5: return {uy, ux};
    case 6: return {uy, sh - 1 - ux};
    case 7: return {sw - 1 - uy, sh - 1 - ux};
    case 8: return {sw - 1 - uy, ux};
    default: return {ux, uy};
  }
}

// Each orientation maps upright pixels one to one onto stored pixels, so filling the buffer from
// every upright pixel writes each stored pixel exactly once.
void writeTurned(const std::string& path, int orientation, int uprightW, int uprightH,
                 const fixtures::Painter& upright) {
  const bool quarter = orientation >= 5;
  const int sw = quarter ? uprightH : uprightW, sh = quarter ? uprightW : uprightH;
  std::vector<Pixel> stored(static_cast<std::size_t>(sw) * sh);
  for (int uy = 0; uy < uprightH; ++uy)
    for (int ux = 0; ux < uprightW; ++ux) {
      const auto [sx, sy] = storedPoint(orientation, ux, uy, uprightW, uprightH);
      stored[static_cast<std::size_t>(sy) * sw + sx] = upright(ux, uy);
    }
  fixtures::writeImage(path, sw, sh, 3, [&](int x, int y) { return stored[static_cast<std::size_t>(y) * sw + x]; },
                       orientation);
}

class Orientation : public testing::TestWithParam<int> {
protected:
  static constexpr int W = 2400, H = 1600;
  // Three quadrants are checked here, which is enough to catch any turn or mirror.
  void SetUp() override {
    source = folder / "turned.jpg";
    writeTurned(source, GetParam(), W, H, [](int x, int y) { return quadrant(x, y, W, H); });
    // The fixture itself: libvips, turning by the tag, must see the upright picture.
    const vips::VImage seen = fixtures::read(source).autorot();
    ASSERT_EQ(seen.width(), W);
    expectColour(fixtures::at(seen, W / 4, H / 4), red, "fixture top left");
    expectColour(fixtures::at(seen, 3 * W / 4, H / 4), green, "fixture top right");
    expectColour(fixtures::at(seen, W / 4, 3 * H / 4), blue, "fixture bottom left");
  }
  Folder folder;
  std::string source;
};

TEST_P(Orientation, RegionIsTakenFromThePictureAsTheBrowserShowedIt) {
  const std::string dest = folder / "front.jpg";
  // Centred on the meeting point of the quadrants, and large enough for shrink-on-load.
  imaging::cutFrontImage(source, Format::Jpeg, {W / 2 - 600, H / 2 - 400, W / 2 + 600, H / 2 + 400}, dest);
  const vips::VImage front = fixtures::read(dest);
  expectFrontImage(front);
  expectColour(fixtures::at(front, 120, 67), red, "top left");
  expectColour(fixtures::at(front, 360, 67), green, "top right");
  expectColour(fixtures::at(front, 120, 202), blue, "bottom left");
  expectColour(fixtures::at(front, 360, 202), white, "bottom right");
}

TEST_P(Orientation, OneQuadrantGivesOneColour) {
  const std::string dest = folder / "front.jpg";
  // The region lies wholly inside the top right quadrant with a 10 pixel margin, so even the
  // output's corners must be green, with nothing bled in from a neighbour.
  imaging::cutFrontImage(source, Format::Jpeg, {W / 2 + 10, 10, W - 10, H / 2 - 10}, dest);
  const vips::VImage front = fixtures::read(dest);
  expectFrontImage(front);
  for (auto [x, y] : {std::pair{2, 2}, {477, 2}, {2, 267}, {477, 267}, {240, 135}})
    expectColour(fixtures::at(front, x, y), green, "at " + std::to_string(x) + "," + std::to_string(y));
}

// Range(1, 9) runs tags 1 to 8; 1 falls to storedPoint's default case.
INSTANTIATE_TEST_SUITE_P(ExifTags, Orientation, testing::Range(1, 9));

// Shrink-on-load and cutting before turning must land on the same pixels as the slow road:
// decode everything, turn, cut, resize.
class SameAsFullDecode : public testing::TestWithParam<std::tuple<int, Rect>> {};

TEST_P(SameAsFullDecode, WithinJpegNoise) {
  const auto [orientation, region] = GetParam();
  constexpr int W = 2400, H = 1600;
  Folder folder;
  const std::string source = folder / "texture.jpg", dest = folder / "front.jpg";
  writeTurned(source, orientation, W, H, [](int x, int y) {
    // Gradients in red and green and a sinusoid in blue make a shift of a few pixels show up as a
    // difference.
    const double t = 127 + 120 * std::sin(x / 37.0) * std::cos(y / 23.0);
    return Pixel{static_cast<std::uint8_t>(x * 255 / W), static_cast<std::uint8_t>(y * 255 / H),
                 static_cast<std::uint8_t>(t), 255};
  });
  imaging::cutFrontImage(source, Format::Jpeg, region, dest);

  const int cw = static_cast<int>(region.right - region.left), ch = static_cast<int>(region.bottom - region.top);
  // The reference resizes with separate horizontal and vertical scales to reach exactly 480 x 270.
  const vips::VImage reference =
      fixtures::read(source)
          .autorot()
          .extract_area(static_cast<int>(region.left), static_cast<int>(region.top), cw, ch)
          .resize(480.0 / cw, vips::VImage::option()->set("vscale", 270.0 / ch));
  const vips::VImage front = fixtures::read(dest);
  expectFrontImage(front);
  // The mean absolute difference over every band value must stay below 6.
  EXPECT_LT((front.cast(VIPS_FORMAT_FLOAT) - reference.cast(VIPS_FORMAT_FLOAT)).abs().avg(), 6.0);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, SameAsFullDecode,
    testing::Combine(testing::Values(1, 3, 6, 7),
                     testing::Values(Rect{101, 57, 2301, 1300},    // shrink 4
                                     Rect{333, 217, 1864, 1078},   // shrink 2
                                     Rect{1500, 900, 1911, 1111},  // no shrink, upscaled
                                     Rect{7, 5, 13, 1590})));      // a thin sliver

// ---- resampling --------------------------------------------------------------------------

// A one-pixel checkerboard is mid-grey when properly reduced; picking single pixels would
// leave black, white or the pattern itself.
class Resampling : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(Resampling, AveragesFineDetail) {
  const auto [extension, factor] = GetParam();
  Folder folder;
  const std::string source = folder / (std::string("board.") + extension);
  const std::string dest = folder / (std::string("front.") + extension);
  // The board is 2 to 5 times the output size. A reduction that picks single pixels would give 0
  // or 255, with a deviation near 127, while averaging gives about 127.5 with little spread.
  const int w = 480 * factor, h = 270 * factor;
  fixtures::writeImage(source, w, h, 3, [](int x, int y) {
    const std::uint8_t v = (x + y) % 2 ? 255 : 0;
    return Pixel{v, v, v, 255};
  });
  imaging::cutFrontImage(source, imaging::formatFromExtension(source), {0, 0, w, h}, dest);
  const vips::VImage front = fixtures::read(dest);
  expectFrontImage(front);
  EXPECT_NEAR(front.avg(), 127.5, 20);
  EXPECT_LT(front.deviate(), 25);
}

INSTANTIATE_TEST_SUITE_P(Formats, Resampling,
                         testing::Values(std::tuple{"png", 2}, std::tuple{"png", 3}, std::tuple{"jpg", 2},
                                         std::tuple{"jpg", 5}));

// ---- formats -----------------------------------------------------------------------------

TEST(CutFrontImage, PngKeepsItsAlphaWithoutDarkFringes) {
  Folder folder;
  const std::string source = folder / "logo.png", dest = folder / "logo_480x270.png";
  // Opaque red on the left, fully transparent black on the right.
  fixtures::writeImage(source, 320, 180, 4, [](int x, int) {
    // Scaled by 1.5, the edge at x 160 lands near output x 240.
    return x < 160 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 0};
  });
  imaging::cutFrontImage(source, Format::Png, {0, 0, 320, 180}, dest);
  const vips::VImage front = fixtures::read(dest);
  expectFrontImage(front);
  ASSERT_EQ(front.bands(), 4);
  // x 100 falls well inside the red half and x 380 inside the transparent half.
  EXPECT_EQ(fixtures::at(front, 100, 135)[3], 255);
  EXPECT_EQ(fixtures::at(front, 380, 135)[3], 0);
  // Any visible pixel near the edge must stay red, so transparent black must not darken it.
  for (int x = 230; x < 250; ++x) {
    const auto p = fixtures::at(front, x, 135);
    if (p[3] > 16) {
      EXPECT_GT(p[0], 200) << "x " << x << " alpha " << p[3];
    }
  }
}

TEST(CutFrontImage, JpegGivesJpegAndPngGivesPng) {
  Folder folder;
  const auto paint = [](int x, int y) { return quadrant(x, y, 100, 60); };
  fixtures::writeImage(folder / "a.jpg", 100, 60, 3, paint);
  fixtures::writeImage(folder / "b.png", 100, 60, 3, paint);
  imaging::cutFrontImage(folder / "a.jpg", Format::Jpeg, {0, 0, 100, 60}, folder / "a_480x270.jpg");
  imaging::cutFrontImage(folder / "b.png", Format::Png, {0, 0, 100, 60}, folder / "b_480x270.png");
  // Each output must begin with the leading bytes its own format's files start with.
  EXPECT_EQ(slurp(folder / "a_480x270.jpg").substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(slurp(folder / "b_480x270.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(CutFrontImage, TakesAnyOutputSize) {
  Folder folder;
  fixtures::writeImage(folder / "a.png", 100, 60, 3, [](int x, int y) { return quadrant(x, y, 100, 60); });
  // 101 x 37 has an aspect ratio unlike the source's, and the output must still be exactly that
  // size.
  imaging::cutFrontImage(folder / "a.png", Format::Png, {0, 0, 100, 60}, folder / "small.png", 101, 37);
  expectFrontImage(fixtures::read(folder / "small.png"), 101, 37);
}

// ---- regions -----------------------------------------------------------------------------

TEST(CutFrontImage, RegionIsClippedToTheImage) {
  Folder folder;
  const std::string source = folder / "halves.png", dest = folder / "front.png";
  fixtures::writeImage(source, 400, 200, 3, [](int x, int) { return x < 200 ? red : blue; });
  // Reaches beyond the right, top and bottom edges; what is left is the blue half.
  imaging::cutFrontImage(source, Format::Png, {200, -100, 900, 450}, dest);
  const vips::VImage front = fixtures::read(dest);
  expectFrontImage(front);
  for (auto [x, y] : {std::pair{0, 0}, {479, 0}, {0, 269}, {479, 269}})
    expectColour(fixtures::at(front, x, y), blue, "corner " + std::to_string(x) + "," + std::to_string(y));
}

class NothingLeft : public testing::TestWithParam<Rect> {};

TEST_P(NothingLeft, IsAnEmptyRegionAndWritesNothing) {
  Folder folder;
  const std::string source = folder / "a.png";
  fixtures::writeImage(source, 400, 200, 3, [](int x, int y) { return quadrant(x, y, 400, 200); });
  EXPECT_THROW(imaging::cutFrontImage(source, Format::Png, GetParam(), folder / "front.png"), imaging::EmptyRegion);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"a.png"});
}

// Each rectangle is empty once clipped to 400 x 200: beyond the right edge, left of it, below,
// above, zero width, zero height, and right before left.
INSTANTIATE_TEST_SUITE_P(Regions, NothingLeft,
                         testing::Values(Rect{400, 0, 600, 100}, Rect{-300, 0, 0, 100}, Rect{0, 200, 100, 300},
                                         Rect{0, -50, 100, 0}, Rect{10, 10, 10, 100}, Rect{10, 10, 100, 10},
                                         Rect{100, 100, 50, 150}));

// ---- refusals ----------------------------------------------------------------------------

TEST(CutFrontImage, ReplacesAnEarlierFrontImage) {
  Folder folder;
  const std::string source = folder / "halves.png", dest = folder / "halves_480x270.png";
  fixtures::writeImage(source, 400, 200, 3, [](int x, int) { return x < 200 ? red : blue; });
  writeBytes(dest, "an older front image");
  imaging::cutFrontImage(source, Format::Png, {0, 0, 200, 200}, dest);
  expectColour(fixtures::at(fixtures::read(dest), 240, 135), red, "first cut");
  imaging::cutFrontImage(source, Format::Png, {200, 0, 400, 200}, dest);
  expectColour(fixtures::at(fixtures::read(dest), 240, 135), blue, "second cut");
  // Two cuts to the same name leave just the source and one front image, with no temporary beside
  // them.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"halves.png", "halves_480x270.png"}));
}

// A chunk is the data length in big-endian order, then the type, the data, and the CRC over type
// and data.
std::string pngChunk(const std::string& type, const std::string& data) {
  // CRC-32 as PNG defines it, over the type and the data.
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : type + data) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for set bits, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  const auto bigEndian = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc);
}

// The header claims width x height, while the pixel data is far too small for that size.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  const auto bigEndian = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  // A few bytes of deflate stream: never enough for the claimed size.
  const std::string pixels("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", pixels) +
         pngChunk("IEND", "");
}

// On Linux ru_maxrss is the peak resident size in kilobytes; it only grows, so a difference shows
// any new peak.
long peakKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 50000 x 50000 is 2.5e9 pixels, ten times the 250,000,000 default. EmptyRegion is caught first so
// that a refusal for an empty region fails the test instead of passing as an Error.
TEST(CutFrontImage, RefusesAHugeImageFromItsHeaderAlone) {
  Folder folder;
  const std::string source = folder / "huge.png";
  writeBytes(source, pngClaiming(50000, 50000));
  const long before = peakKilobytes();
  try {
    imaging::cutFrontImage(source, Format::Png, {0, 0, 1000, 1000}, folder / "front.png");
    FAIL() << "a 50000 x 50000 image was cut";
  } catch (const imaging::EmptyRegion&) {
    FAIL() << "refused for the wrong reason";
  } catch (const imaging::Error& e) {
    EXPECT_NE(std::string(e.what()).find("50000 x 50000"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
  }
  EXPECT_LT(peakKilobytes() - before, 100 * 1024) << "the pixels must not have been allocated";
  EXPECT_EQ(folder.names(), std::vector<std::string>{"huge.png"});
}

TEST(CutFrontImage, PixelLimitFollowsTheSetting) {
  Folder folder;
  const std::string source = folder / "a.png";
  fixtures::writeImage(source, 100, 60, 3, [](int x, int y) { return quadrant(x, y, 100, 60); });
  ::setenv("QUORVEL_MAX_IMAGE_PIXELS", "5999", 1);
  EXPECT_THROW(imaging::cutFrontImage(source, Format::Png, {0, 0, 100, 60}, folder / "front.png"), imaging::Error);
  ::setenv("QUORVEL_MAX_IMAGE_PIXELS", "6000", 1);
  EXPECT_NO_THROW(imaging::cutFrontImage(source, Format::Png, {0, 0, 100, 60}, folder / "front.png"));
  ::unsetenv("QUORVEL_MAX_IMAGE_PIXELS");
}

enum class Damage { Garbage, Truncated, PngNamedJpeg, Missing };

class Unreadable : public testing::TestWithParam<Damage> {};

// Whatever is wrong with the upload, the cut fails with an error and the front image that was
// there before stays as it was.
TEST_P(Unreadable, FailsAndLeavesTheEarlierFrontImage) {
  Folder folder;
  const std::string source = folder / "photo.jpg", dest = folder / "photo_480x270.jpg";
  switch (GetParam()) {
    case Damage::Garbage:
      writeBytes(source, std::string(5000, '\x5a'));
      break;
    // The braces scope whole, because a case label may not jump past an initialised variable.
    case Damage::Truncated: {
      fixtures::writeImage(source, 1200, 800, 3, [](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x * 7 ^ y * 13), static_cast<std::uint8_t>(x * y), 90, 255};
      });
      const std::string whole = slurp(source);
      writeBytes(source, whole.substr(0, whole.size() / 2));
      break;
    }
    // PNG content stored under a .jpg name and cut as Format::Jpeg.
    case Damage::PngNamedJpeg:
      fixtures::writeImage(folder / "real.png", 100, 60, 3, [](int x, int y) { return quadrant(x, y, 100, 60); });
      std::filesystem::rename(folder / "real.png", source);
      break;
    case Damage::Missing:
      break;
  }
  // Written after the damaged source is in place, so every case starts with an earlier front
  // image.
  writeBytes(dest, "earlier");
  EXPECT_THROW(imaging::cutFrontImage(source, Format::Jpeg, {0, 0, 600, 400}, dest), imaging::Error);
  EXPECT_EQ(slurp(dest), "earlier");
  // No file whose name contains ".part" may be left behind.
  for (const std::string& name : folder.names()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Uploads, Unreadable,
                         testing::Values(Damage::Garbage, Damage::Truncated, Damage::PngNamedJpeg, Damage::Missing));

TEST(CutFrontImage, UnwritableDestinationLeavesNoPartialFile) {
  Folder folder;
  const std::string source = folder / "a.png";
  fixtures::writeImage(source, 100, 60, 3, [](int x, int y) { return quadrant(x, y, 100, 60); });
  // A folder in the way of the destination name: the rename must fail, whoever runs the test.
  std::filesystem::create_directory(folder / "a_480x270.png");
  // The directory must stay in place and empty, and the missing folder must fail the same way.
  EXPECT_THROW(imaging::cutFrontImage(source, Format::Png, {0, 0, 100, 60}, folder / "a_480x270.png"),
               imaging::Error);
  EXPECT_THROW(imaging::cutFrontImage(source, Format::Png, {0, 0, 100, 60}, folder / "no-such-folder/a.png"),
               imaging::Error);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"a.png", "a_480x270.png"}));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "a_480x270.png"));
}

TEST(CutFrontImage, RefusesAnUnknownFormat) {
  Folder folder;
  // The source does not exist either, so this shows only that an Error is thrown.
  EXPECT_THROW(imaging::cutFrontImage(folder / "anim.gif", Format::Unknown, {0, 0, 10, 10}, folder / "x"),
               imaging::Error);
}

}  // namespace
