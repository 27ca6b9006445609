// What the picture library reads of a picture: the digest of its bytes, its size as shown, and
// its small copy.

#include "imaging/PictureFacts.h"

#include "tests/imaging/ImageFixtures.h"

using fixtures::Folder;

// Each case overwrites the same file, so each digest covers only that case's bytes. A file that
// does not exist must throw rather than produce any digest.
TEST(PictureFacts, DigestIsTheSha256OfTheBytes) {
  Folder folder;
  struct Case {
    std::string bytes, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read.
      {std::string(200000, 'a'), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
  };
  for (const Case& c : cases) {
    fixtures::writeBytes(folder / "file", c.bytes);
    EXPECT_EQ(imaging::fileDigest(folder / "file"), c.digest) << c.bytes.size();
  }
  EXPECT_THROW(imaging::fileDigest(folder / "missing"), imaging::Error);
}

// The expected thumbnails fit a 240 by 160 box. 1200x600 scales by 1/5 to 240x120, while the
// turned picture, shown as 600x1200, scales by 2/15 to 80x160.
TEST(PictureFacts, SizeIsAsShownAndTheSmallCopyFitsItsBox) {
  Folder folder;
  const auto grey = [](int, int) { return fixtures::Pixel{120, 120, 120, 255}; };
  struct Case {
    std::string name;
    int width, height, orientation, shownWidth, shownHeight, thumbWidth, thumbHeight;
  } cases[] = {
      {"wide.jpg", 1200, 600, 0, 1200, 600, 240, 120},
      {"turned.jpg", 1200, 600, 6, 600, 1200, 80, 160},  // stored a quarter turn round
      {"small.png", 100, 50, 0, 100, 50, 100, 50},       // never enlarged
  };
  for (const Case& c : cases) {
    // Orientation 6 stores the pixels unturned with an EXIF tag, so the shown size must be the
    // stored one swapped.
    fixtures::writeImage(folder / c.name, c.width, c.height, 3, grey, c.orientation);
    const imaging::Format format = imaging::uploadFormat(c.name);
    const imaging::PictureSize size = imaging::pictureSize(folder / c.name, format);
    EXPECT_EQ(std::make_pair(size.width, size.height), std::make_pair(c.shownWidth, c.shownHeight)) << c.name;
    // The size record's byte count is the file's length on disk, not anything derived from the
    // decoded pixels.
    EXPECT_EQ(size.bytes, std::filesystem::file_size(folder / c.name)) << c.name;
    imaging::writeThumbnail(folder / c.name, format, folder / imaging::thumbnailName(c.name));
    // The thumbnail is read back under the upload name plus ".jpg", so thumbnailName is expected
    // to append that extension.
    const vips::VImage thumb = fixtures::read(folder / (c.name + ".jpg"));
    EXPECT_EQ(std::make_pair(thumb.width(), thumb.height()), std::make_pair(c.thumbWidth, c.thumbHeight)) << c.name;
  }
  // Text bytes under a PNG name must make both calls fail, and the failed thumbnail must leave no
  // output file behind.
  fixtures::writeBytes(folder / "fake.png", "not a picture");
  EXPECT_THROW(imaging::pictureSize(folder / "fake.png", imaging::Format::Png), imaging::Error);
  EXPECT_THROW(imaging::writeThumbnail(folder / "fake.png", imaging::Format::Png, folder / "fake.png.jpg"), imaging::Error);
  EXPECT_FALSE(std::filesystem::exists(folder / "fake.png.jpg"));
}
