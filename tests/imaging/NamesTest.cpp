/*
 * Checks how an upload's name maps to a picture format, to the name of its front image, and to the
 * single file name kept from whatever path a client sends. Each table row is one parameterised
 * run. The format read from the extension decides whether the row expects a front image name or an
 * imaging::Error.
 */
#include "imaging/FrontImage.h"

#include <gtest/gtest.h>

namespace {

using imaging::Format;

struct NameCase {
  const char* upload;
  Format format;
  // Only rows of a known format compare this text; Format::Unknown rows expect a throw instead.
  const char* frontImage;  // empty when there is none
};

class FrontImageName : public testing::TestWithParam<NameCase> {};

TEST_P(FrontImageName, FollowsTheExtension) {
  const NameCase& c = GetParam();
  EXPECT_EQ(imaging::formatFromExtension(c.upload), c.format);
  if (c.format == Format::Unknown) {
    EXPECT_THROW(imaging::frontImagePath(c.upload, c.format), imaging::Error);
  } else {
    EXPECT_EQ(imaging::frontImagePath(c.upload, c.format), c.frontImage);
  }
}

// The rows expect the front image to keep the upload's directory and stem, add _480x270, and take
// the format's own lowercase extension, so .JPEG and .Jpg both give .jpg. A dot inside a directory
// name, as in "/srv/v1.jpg/README", or a trailing dot gives Unknown.
INSTANTIATE_TEST_SUITE_P(
    Uploads, FrontImageName,
    testing::Values(NameCase{"/srv/images/Beach.JPEG", Format::Jpeg, "/srv/images/Beach_480x270.jpg"},
                    NameCase{"logo.png", Format::Png, "logo_480x270.png"},
                    NameCase{"photo.jpg2", Format::Jpeg, "photo_480x270.jpg"},
                    NameCase{"photo.jpeg", Format::Jpeg, "photo_480x270.jpg"},
                    NameCase{"holiday.2024.Jpg", Format::Jpeg, "holiday.2024_480x270.jpg"},
                    NameCase{"diagram.xpng", Format::Png, "diagram_480x270.png"},
                    NameCase{"anim.gif", Format::Unknown, ""},
                    NameCase{"README", Format::Unknown, ""},
                    NameCase{"/srv/v1.jpg/README", Format::Unknown, ""},
                    NameCase{"trailing.", Format::Unknown, ""}));

// Width and height given here replace the 480x270 default in the suffix.
TEST(FrontImageName, TakesTheSizeAsGiven) {
  EXPECT_EQ(imaging::frontImagePath("a/b.png", Format::Png, 100, 50), "a/b_100x50.png");
}

// The dot in "v1.2" belongs to a directory, so the whole last component is treated as the stem.
TEST(FrontImageName, WithoutExtensionTheSuffixIsAppended) {
  EXPECT_EQ(imaging::frontImagePath("/srv/v1.2/photo", Format::Jpeg), "/srv/v1.2/photo_480x270.jpg");
}

struct UploadCase {
  const char* sent;
  const char* kept;  // nullptr when refused
};

class UploadName : public testing::TestWithParam<UploadCase> {};

// A null kept value marks a row that must throw imaging::Error.
TEST_P(UploadName, KeepsOnlyTheLastComponent) {
  const UploadCase& c = GetParam();
  if (c.kept) {
    EXPECT_EQ(imaging::uploadFileName(c.sent), c.kept);
  } else {
    EXPECT_THROW(imaging::uploadFileName(c.sent), imaging::Error);
  }
}

// Both slash kinds separate components, so Windows, mixed and climbing paths lose every folder.
// Names that are empty, "." or "..", or that end in a separator or hold a control byte (newline,
// tab, 0x7f) are refused. A leading ".." inside a name and bytes outside ASCII are kept.
INSTANTIATE_TEST_SUITE_P(
    Names, UploadName,
    testing::Values(UploadCase{"Beach.JPEG", "Beach.JPEG"},
                    UploadCase{"../../etc/passwd", "passwd"},
                    UploadCase{"C:\\Users\\ed\\Pictures\\sun set.png", "sun set.png"},
                    UploadCase{"mixed/path\\to/file.jpg", "file.jpg"},
                    UploadCase{"..\\..\\boot.ini", "boot.ini"},
                    UploadCase{"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
                    UploadCase{"..foo.jpg", "..foo.jpg"},
                    UploadCase{"", nullptr},
                    UploadCase{".", nullptr},
                    UploadCase{"..", nullptr},
                    UploadCase{"photos/..", nullptr},
                    UploadCase{"photos\\", nullptr},
                    UploadCase{"photos/", nullptr},
                    UploadCase{"bad\nname.jpg", nullptr},
                    UploadCase{"tab\tname.png", nullptr},
                    UploadCase{"del\x7f.png", nullptr}));

// The string_view carries its length of 7, so the NUL byte reaches the function instead of ending
// a C string after "a".
TEST(UploadName, RefusesANulInsideTheName) {
  EXPECT_THROW(imaging::uploadFileName(std::string_view("a\0b.jpg", 7)), imaging::Error);
}

}  // namespace
