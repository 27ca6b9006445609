// The 2x companion cut beside each front image, and the region libvips' attention smart crop
// suggests for a picture.
#include "ImageFixtures.h"

#include "imaging/FrontImage.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// ---- the companion ------------------------------------------------------------------------

struct CompanionCase {
  const char* source;
  Format format;
  int orientation;  // EXIF tag of the stored JPEG (0: none)
  const char* front;
  const char* companion;
};

class Companion : public testing::TestWithParam<CompanionCase> {};

// The same region at twice the size: every quadrant where the front image has it, and both
// pictures upright, also from a picture stored a quarter turn round.
TEST_P(Companion, IsTheSameRegionAtTwiceTheSize) {
  const CompanionCase& c = GetParam();
  Folder folder;
  constexpr int W = 2400, H = 1600;
  const std::string source = folder / c.source;
  const bool quarter = c.orientation >= 5;
  // Stored turned by the tag's quarter turn (6: the upright picture turned anticlockwise).
  fixtures::writeImage(
      source, quarter ? H : W, quarter ? W : H, 3,
      [&](int x, int y) { return quarter ? quadrant(W - 1 - y, x, W, H) : quadrant(x, y, W, H); }, c.orientation);
  imaging::cutFrontImageAndCompanion(source, c.format, {W / 2 - 800, H / 2 - 450, W / 2 + 800, H / 2 + 450},
                                     folder / c.front);

  const vips::VImage front = fixtures::read(folder / c.front), sharp = fixtures::read(folder / c.companion);
  ASSERT_EQ(front.width(), 480);
  ASSERT_EQ(front.height(), 270);
  ASSERT_EQ(sharp.width(), 960);
  ASSERT_EQ(sharp.height(), 540);
  EXPECT_EQ(vips_image_get_orientation(sharp.get_image()), 1);
  const std::pair<int, int> points[] = {{120, 67}, {360, 67}, {120, 202}, {360, 202}};
  const Pixel colours[] = {red, green, blue, white};
  for (int i = 0; i < 4; ++i) {
    const auto [x, y] = points[i];
    expectColour(fixtures::at(front, x, y), colours[i], "front image");
    expectColour(fixtures::at(sharp, 2 * x, 2 * y), colours[i], "companion");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Companion,
    testing::Values(CompanionCase{"harbour.jpg", Format::Jpeg, 0, "harbour_480x270.jpg", "harbour_960x540.jpg"},
                    CompanionCase{"turned.JPEG", Format::Jpeg, 6, "turned_480x270.jpg", "turned_960x540.jpg"},
                    CompanionCase{"logo.png", Format::Png, 0, "logo_480x270.png", "logo_960x540.png"}));

TEST(Companion, NameFollowsTheFrontImageNotTheUpload) {
  EXPECT_EQ(imaging::sharpImagePath("/srv/images/Beach.JPEG", Format::Jpeg), "/srv/images/Beach_960x540.jpg");
  EXPECT_EQ(imaging::sharpImagePath("holiday.2024.Jpg", Format::Jpeg), "holiday.2024_960x540.jpg");
  Folder folder;
  const std::string source = folder / "a.png";
  fixtures::writeImage(source, 320, 180, 3, [](int, int) { return red; });
  // A front image not named <name>_480x270.<ext> has no companion name: nothing is written.
  EXPECT_THROW(imaging::cutFrontImageAndCompanion(source, Format::Png, {0, 0, 320, 180}, folder / "front.png"),
               imaging::Error);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"a.png"});
}

// A front image on disk always has its companion: when the companion cannot be written, the
// front image is not written either.
TEST(Companion, IsWrittenBeforeTheFrontImage) {
  Folder folder;
  const std::string source = folder / "a.png";
  fixtures::writeImage(source, 320, 180, 3, [](int, int) { return red; });
  std::filesystem::create_directory(folder / "a_960x540.png");  // in the companion's way
  EXPECT_THROW(imaging::cutFrontImageAndCompanion(source, Format::Png, {0, 0, 320, 180}, folder / "a_480x270.png"),
               imaging::Error);
  EXPECT_FALSE(std::filesystem::exists(folder / "a_480x270.png"));
}

// ---- the suggested region -------------------------------------------------------------------

// A flat grey picture with one small, strongly coloured, striped subject: where the eye goes.
fixtures::Painter subjectAt(int cx, int cy) {
  return [cx, cy](int x, int y) {
    const int dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy > 50 * 50) return Pixel{128, 128, 128, 255};
    return (x / 6) % 2 ? Pixel{240, 150, 110, 255} : Pixel{200, 40, 20, 255};
  };
}

struct SubjectCase {
  const char* what;
  int width, height;  // of the upright picture
  int subjectX, subjectY;
  int orientation;  // EXIF tag of the stored JPEG (0: none)
  Rect expected;
};

class Suggestion : public testing::TestWithParam<SubjectCase> {};

// The largest 16:9 region, moved as far towards the subject as the picture allows; in the
// pixels of the upright picture, which is what the browser shows and the cut takes.
TEST_P(Suggestion, HoldsTheOffCentreSubject) {
  const SubjectCase& c = GetParam();
  Folder folder;
  const std::string source = folder / "subject.jpg";
  const bool quarter = c.orientation >= 5;
  const fixtures::Painter upright = subjectAt(c.subjectX, c.subjectY);
  // Orientation 6 stores the upright picture turned a quarter anticlockwise.
  fixtures::writeImage(
      source, quarter ? c.height : c.width, quarter ? c.width : c.height, 3,
      [&](int x, int y) { return quarter ? upright(c.width - 1 - y, x) : upright(x, y); }, c.orientation);
  EXPECT_EQ(imaging::suggestedRegion(source, Format::Jpeg), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Suggestion,
    testing::Values(SubjectCase{"wide, subject right", 1600, 600, 1450, 300, 0, {533, 0, 1600, 600}},
                    SubjectCase{"wide, subject left", 1600, 600, 120, 300, 0, {0, 0, 1067, 600}},
                    SubjectCase{"tall, subject low", 600, 1600, 300, 1450, 0, {0, 1263, 600, 1600}},
                    SubjectCase{"stored turned, subject right", 1600, 600, 1450, 300, 6, {533, 0, 1600, 600}}));

TEST(Suggestion, APictureThatCannotBeReadIsAnError) {
  Folder folder;
  fixtures::writeBytes(folder / "broken.jpg", "\xff\xd8\xff not a picture after all");
  EXPECT_THROW(imaging::suggestedRegion(folder / "broken.jpg", Format::Jpeg), imaging::Error);
}

}  // namespace
