/*
 * Checks the upload path of the imaging code: which name and byte pairs count as an acceptable
 * picture, and how storeUpload picks a free name in the images folder. That name must replace
 * neither an existing file nor the front image another upload would get. Concurrent stores of one
 * name must each land in their own file, and PendingFile may place its copy only where no file
 * exists. Real JPEG and PNG bytes come from libvips through the fixtures, and every test works in
 * temporary folders removed when they go out of scope.
 */
#include "ImageFixtures.h"

#include "imaging/AtomicFile.h"
#include "imaging/Upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using fixtures::Folder;
using fixtures::slurp;
using fixtures::writeBytes;
using imaging::Format;

// A small real picture of the format its name says, as bytes.
std::string pictureBytes(const std::string& name) {
  // The folder exists only for this call; the file is read into a string before the folder is
  // removed, so the caller keeps the bytes with no file behind them.
  Folder folder;
  fixtures::writeImage(folder / name, 16, 12, 3, [](int x, int y) {
    // On 16 by 12 pixels, x*15 reaches at most 225 and y*20 at most 220, so each band fits a byte
    // without wrapping.
    return fixtures::Pixel{static_cast<std::uint8_t>(x * 15), static_cast<std::uint8_t>(y * 20), 90, 255};
  });
  return slurp(folder / name);
}

// ---- what may be uploaded ---------------------------------------------------------------------

struct ContentCase {
  const char* name;
  std::string bytes;
  bool accepted;
};

// The crop window's test: a name of an allowed kind and bytes that really are that kind.
bool accepted(const std::string& name, const std::string& path) {
  // The && checks the name first, so content under a refused extension is never opened.
  const Format format = imaging::uploadFormat(name);
  return format != Format::Unknown && imaging::holdsPicture(path, format);
}

TEST(Upload, OnlyRealJpegAndPngPicturesOfTheirNamedKindAreAccepted) {
  const std::string jpeg = pictureBytes("real.jpg"), png = pictureBytes("real.png");
  const std::string script = "<script>alert(document.domain)</script>";
  // Refused rows include a real picture under the other format's extension, bytes that begin like
  // a header but go on as script text, a three-byte prefix, empty input, and extensions that only
  // contain or start with jpg.
  const ContentCase cases[] = {
      {"photo.jpg", jpeg, true},
      {"PHOTO.JPEG", jpeg, true},
      {"logo.Png", png, true},
      {"png-inside.jpg", png, false},
      {"jpeg-inside.png", jpeg, false},
      {"page.jpg", "<!doctype html><html><body>" + script + "</body></html>", false},
      {"headed.jpg", "\xFF\xD8\xFF\xE0" + script, false},
      {"headed.png", "\x89PNG\r\n\x1A\n" + script, false},
      {"cut-short.jpg", jpeg.substr(0, 3), false},
      {"empty.jpg", "", false},
      {"evil.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>", false},
      {"evil.html", jpeg, false},
      {"anim.gif", png, false},
      {"photo.jpg2", jpeg, false},
      {"photo.jpg.html", jpeg, false},
      {"photo", jpeg, false},
  };
  Folder folder;
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses one staging name, so the upload's own name reaches only the format check,
    // never the file system.
    const std::string path = folder / "upload.part";
    writeBytes(path, c.bytes);
    EXPECT_EQ(accepted(c.name, path), c.accepted);
  }
}

// ---- never over another file ------------------------------------------------------------------

struct StoreCase {
  std::vector<std::string> existing;
  const char* upload;
  const char* stored;
};

std::ostream& operator<<(std::ostream& out, const StoreCase& c) {
  out << c.upload << " beside";
  for (const std::string& name : c.existing) out << ' ' << name;
  return out;
}

class StoreUpload : public testing::TestWithParam<StoreCase> {};

TEST_P(StoreUpload, TakesTheFirstNameNeitherItNorItsFrontImageWouldReplace) {
  const StoreCase& c = GetParam();
  Folder folder;
  writeBytes(folder / "upload.part", "the new upload");
  Folder images;
  for (const std::string& name : c.existing) writeBytes(images / name, "kept: " + name);

  // The folder is passed as a prefix ending in a separator, and the call returns the bare stored
  // name, which the checks below join back onto the folder.
  EXPECT_EQ(imaging::storeUpload(folder / "upload.part", images.path().string() + "/", c.upload), c.stored);

  for (const std::string& name : c.existing) EXPECT_EQ(slurp(images / name), "kept: " + name);
  EXPECT_EQ(slurp(images / c.stored), "the new upload");
  std::vector<std::string> expected = c.existing;
  expected.push_back(c.stored);
  std::sort(expected.begin(), expected.end());
  // Comparing the full sorted listing also proves nothing extra, such as a staging copy, was left
  // in the images folder.
  EXPECT_EQ(images.names(), expected) << "no temporary file stays";
}

// Taken names gain -N before the extension, using the first free N. A candidate also counts as
// taken when an existing file is its front image (_480x270) or that image's 960x540 companion, or
// when another upload would give the same front image. So x.png beside x-2_480x270.png becomes
// x-3.png. Different formats give different front images, so a.png stays free beside a.jpg.
INSTANTIATE_TEST_SUITE_P(
    Names, StoreUpload,
    testing::Values(StoreCase{{}, "new.jpg", "new.jpg"},
                    StoreCase{{"logo80.png"}, "logo80.png", "logo80-1.png"},
                    StoreCase{{"x.png", "x-1.png", "x-2_480x270.png"}, "x.png", "x-3.png"},
                    StoreCase{{"holiday.2024.Jpg"}, "holiday.2024.Jpg", "holiday.2024-1.Jpg"},
                    // A front image whose upload is gone still keeps its name from a new cut.
                    StoreCase{{"demo1_480x270.jpg"}, "demo1.jpg", "demo1-1.jpg"},
                    // An upload not yet cut: another name with the same front image waits its turn.
                    StoreCase{{"a.jpg"}, "a.JPEG", "a-1.JPEG"},
                    StoreCase{{"a.jpg"}, "a_480x270.jpg", "a_480x270-1.jpg"},
                    // The 2x companion of a front image keeps its name as the front image does.
                    StoreCase{{"b_960x540.jpg"}, "b.jpg", "b-1.jpg"},
                    StoreCase{{"c.png"}, "c_960x540.png", "c_960x540-1.png"},
                    StoreCase{{"a.jpg"}, "a.png", "a.png"}));

TEST(StoreUpload, SessionsStoringOneNameAtOnceEachKeepTheirOwnFile) {
  Folder sources, images;
  // Eight threads store the same name at once. Reading each stored name back shows no file
  // replaced another, and the count shows none was lost.
  constexpr int sessions = 8;
  for (int i = 0; i < sessions; ++i) writeBytes(sources / std::to_string(i), "upload " + std::to_string(i));
  std::vector<std::string> stored(sessions);
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i)
    threads.emplace_back([&, i] {
      stored[i] = imaging::storeUpload(sources / std::to_string(i), images.path().string() + "/", "same.jpg");
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < sessions; ++i) EXPECT_EQ(slurp(images / stored[i]), "upload " + std::to_string(i));
  EXPECT_EQ(images.names().size(), static_cast<std::size_t>(sessions));
}

TEST(PendingFile, IsPlacedOnlyWhereNoFileIs) {
  Folder folder;
  writeBytes(folder / "source", "mine");
  writeBytes(folder / "taken.jpg", "theirs");
  {
    imaging::PendingFile copy(folder / "source", folder / "taken.jpg");
    // A target that already exists is refused and left untouched; a free target receives the
    // source's bytes, and the source itself stays.
    EXPECT_FALSE(copy.placeAs(folder / "taken.jpg"));
    EXPECT_TRUE(copy.placeAs(folder / "free.jpg"));
  }
  EXPECT_EQ(slurp(folder / "taken.jpg"), "theirs");
  EXPECT_EQ(slurp(folder / "free.jpg"), "mine");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"free.jpg", "source", "taken.jpg"}));
  // Never placed: the temporary file goes with it.
  { imaging::PendingFile unused(folder / "source", folder / "unused.jpg"); }
  // The listing still holds only free.jpg, source and taken.jpg, so the PendingFile that was never
  // placed created no unused.jpg.
  EXPECT_EQ(folder.names().size(), 3u);
}

}  // namespace
