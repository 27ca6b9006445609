// The picture library: each picture kept once, the texts that go with it, the story picture
// on the story page; and the cleanup of pictures nothing uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <vips/vips8>

#include "data/Connection.h"
#include "editor/CropUnit.h"
#include "editor/LibraryUnit.h"
#include "editor/NewStoryUnit.h"
#include "editor/PictureLibrary.h"
#include "editor/UnusedPictures.h"
#include "imaging/FrontImage.h"
#include "imaging/PictureFacts.h"
#include "reader/Pages.h"
#include "reader/Stories.h"
#include "session/MainModule.h"
#include "tests/site/SiteFixture.h"

namespace fs = std::filesystem;

namespace {

// A picture of `width` × `height` in one grey level: different levels give different bytes.
void writePicture(const fs::path& path, int width, int height, int level) {
  imaging::initialise();
  vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + level;
  image.cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

// A folder of its own under the system's temp folder, removed with the object.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& name) : path(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string slash() const { return path.string() + "/"; }
};

void makeOld(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

std::vector<std::string> names(const std::vector<UnusedPicture>& pictures) {
  std::vector<std::string> result;
  for (const UnusedPicture& p : pictures) result.push_back(p.name);
  return result;
}

}  // namespace

TEST(PictureLibrary, TheSameBytesAreKeptOnce) {
  TestDatabase db;
  data::Connection conn(db.settings());
  Folder images("quorvel-library-once");
  writePicture(images.path / "harbour.jpg", 320, 200, 90);
  fs::copy_file(images.path / "harbour.jpg", images.path / "harbour-1.jpg");
  writePicture(images.path / "other.png", 200, 320, 30);

  const LibraryPicture first = keepInLibrary(conn, images.slash(), "harbour.jpg", 1);
  EXPECT_EQ(first.file, "harbour.jpg");
  EXPECT_EQ(std::make_tuple(first.width, first.height), std::make_tuple(320, 200));
  EXPECT_EQ(first.bytes, static_cast<std::int64_t>(fs::file_size(images.path / "harbour.jpg")));
  EXPECT_TRUE(fs::exists(images.path / kThumbnailFolder / "harbour.jpg.jpg"));

  // A second upload of the same bytes finds the entry, and its copy goes.
  const LibraryPicture again = keepInLibrary(conn, images.slash(), "harbour-1.jpg", 1);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.file, "harbour.jpg");
  EXPECT_FALSE(fs::exists(images.path / "harbour-1.jpg"));
  // Keeping the entry's own file again changes nothing.
  EXPECT_EQ(keepInLibrary(conn, images.slash(), "harbour.jpg", 1).id, first.id);

  const LibraryPicture other = keepInLibrary(conn, images.slash(), "other.png", 0);
  EXPECT_NE(other.id, first.id);
  EXPECT_EQ(db.scalar("select count(*) from picture"), "2");

  // An entry whose file is gone takes the next copy of its bytes.
  fs::rename(images.path / "harbour.jpg", images.path / "moved.jpg");
  const LibraryPicture moved = keepInLibrary(conn, images.slash(), "moved.jpg", 1);
  EXPECT_EQ(moved.id, first.id);
  EXPECT_EQ(moved.file, "moved.jpg");
}

TEST(PictureLibrary, SearchTextsPagesAndForgetting) {
  TestDatabase db;
  data::Connection conn(db.settings());
  Folder images("quorvel-library-search");
  for (int i = 0; i < 5; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    writePicture(images.path / name, 64, 48, 20 + 30 * i);
    keepInLibrary(conn, images.slash(), name, 0);
  }
  const long long third = libraryPictureByFile(conn, "p2.jpg")->id;
  // Texts are cut to their columns; a % in the search is a percent sign, not a wildcard.
  ASSERT_TRUE(describePicture(conn, third, "Ferry at 100% speed", std::string(200, 'c'), "A white ferry"));
  EXPECT_EQ(libraryPicture(conn, third)->credit.size(), kCreditLength);
  EXPECT_FALSE(describePicture(conn, 999999, "x", "y", "z"));

  struct Case {
    std::string search;
    std::vector<std::string> files;
  } cases[] = {{"100%", {"p2.jpg"}}, {"white ferry", {"p2.jpg"}}, {"p4", {"p4.jpg"}}, {"50%", {}}, {"_", {}}};
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const LibraryPicture& p : findPictures(conn, c.search, 0, 10).pictures) found.push_back(p.file);
    EXPECT_EQ(found, c.files) << c.search;
  }
  // Newest first, in pages (entries of one second by their order of arrival).
  LibraryPage page = findPictures(conn, "", 0, 2);
  ASSERT_EQ(page.pictures.size(), 2u);
  EXPECT_EQ(page.pictures[0].file, "p4.jpg");
  EXPECT_TRUE(page.more);
  page = findPictures(conn, "", 4, 2);
  EXPECT_EQ(page.pictures.size(), 1u);
  EXPECT_FALSE(page.more);

  // An entry a story uses stays; an unused one goes (its file stays for the cleanup).
  db.exec("update story set storyimg_url = '/images/p2.jpg' where story_id = 1");
  EXPECT_FALSE(forgetPicture(conn, third));
  db.exec("update story set storyimg_url = '/images/' where story_id = 1");
  db.exec("update story set text = concat(text, '\\n\\n![a](/images/p2.jpg \"c\")') where story_id = 2");
  EXPECT_FALSE(forgetPicture(conn, third));
  db.exec("update story set text = 'no pictures' where story_id = 2");
  EXPECT_TRUE(forgetPicture(conn, third));
  EXPECT_FALSE(libraryPicture(conn, third));
  EXPECT_TRUE(fs::exists(images.path / "p2.jpg"));
}

TEST(PictureLibrary, StoriesBeforeTheLibraryBringTheirPicturesOnce) {
  TestDatabase db;
  data::Connection conn(db.settings());
  Folder images("quorvel-library-originals");
  writePicture(images.path / "demo1.jpg", 300, 200, 40);
  writePicture(images.path / "demo2.jpg", 300, 200, 80);
  fs::copy_file(images.path / "demo2.jpg", images.path / "demo3.jpg");  // the same bytes as demo2
  // demo4.jpg and demo5.jpg are not there; a story's text file is no picture.
  std::ofstream(images.path / "notes.txt") << "text";
  db.exec("update story set origimg_url = '/images/notes.txt' where story_id = 5");
  EXPECT_EQ(takeStoryPicturesIntoLibrary(conn, images.slash()), 2u);
  EXPECT_EQ(db.scalar("select group_concat(file order by file) from picture"), "demo1.jpg,demo2.jpg");
  // As of the story that showed it.
  EXPECT_EQ(db.scalar("select date_format(uploaded, '%Y-%m-%d') from picture where file = 'demo1.jpg'"),
            db.scalar("select date_format(created, '%Y-%m-%d') from story where story_id = 1"));
  EXPECT_EQ(takeStoryPicturesIntoLibrary(conn, images.slash()), 0u);
}

TEST(PictureLibrary, PictureInTextIsCommonMarkWithTheCharactersThatEndAPartEscaped) {
  struct Case {
    LibraryPicture picture;
    std::string text;
  } cases[] = {
      {{.file = "harbour.jpg", .caption = "The harbour", .alt = "Boats"}, R"(![Boats](/images/harbour.jpg "The harbour"))"},
      {{.file = "a b(1).png"}, "![](/images/a%20b%281%29.png)"},
      {{.file = "x.jpg", .caption = "Say \"hi\" \\ now\nplease", .alt = "[a] \\ b"},
       R"(![\[a\] \\ b](/images/x.jpg "Say \"hi\" \\ now please"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(pictureMarkdown(c.picture, "/images/"), c.text) << c.picture.file;
}

// Each file of the image folder and whether the cleanup removes it.
TEST(UnusedPictures, OnlyOldFilesNothingUsesAreRemoved) {
  TestDatabase db;
  data::Connection conn(db.settings());
  Folder images("quorvel-unused");
  Folder outside("quorvel-unused-outside");
  const auto old = std::chrono::hours(24 * 30);

  db.exec("update story set frontimg_url = '/images/front_480x270.jpg', origimg_url = '/images/orig.jpg' where story_id = 1");
  db.exec("update story set storyimg_url = '/images/own.png', text = 'See ![x](/images/in%20text.jpg \"c\") and "
          "<a href=\"/images/linked.jpg?size=2\">this</a>.' where story_id = 2");
  db.exec("insert into story_revision (story_id, version, replaced, origimg_url, text) values "
          "(1, 1, now(), '/images/revision.jpg', 'Before: ![](/images/revision-text.png)')");
  db.exec("update theme set imgLogo80url = '/images/site-logo.png'");
  db.exec("insert into picture (file, sha256, uploaded) values ('library.jpg', repeat('a', 64), now())");

  struct Case {
    std::string name;
    bool removed;
    bool young = false;
  } cases[] = {
      {"front_480x270.jpg", false},   // a story's front image
      {"front_960x540.jpg", false},   // ... and its companion
      {"orig.jpg", false},            // the picture it was cut from
      {"own.png", false},             // a story picture
      {"in text.jpg", false},         // named in a story's text
      {"linked.jpg", false},          // linked from a story's text
      {"revision.jpg", false},        // an earlier version's picture
      {"revision-text.png", false},   // named in an earlier version's text
      {"site-logo.png", false},       // the site's logo
      {"library.jpg", false},         // a library entry
      {"library_480x270.jpg", false}, // a cut made from it
      {"thumbs/library.jpg.jpg", false},
      {"demo7.jpg", false},           // ships with the program
      {".upload-tmp", false},         // hidden: another's temporary file
      {"young.jpg", false, true},     // too young: an upload in progress
      {"unused.jpg", true},
      {"unused_480x270.jpg", true},
      {"deleted-story.png", true},
      {"thumbs/gone.jpg.jpg", true},
  };
  fs::create_directories(images.path / kThumbnailFolder);
  fs::create_directories(images.path / "sub");
  for (const Case& c : cases) {
    std::ofstream(images.path / c.name) << "picture";
    if (!c.young) makeOld(images.path / c.name, old);
  }
  // A link out of the folder and a folder below it are never followed.
  std::ofstream(outside.path / "elsewhere.jpg") << "not ours";
  makeOld(outside.path / "elsewhere.jpg", old);
  fs::create_symlink(outside.path / "elsewhere.jpg", images.path / "link.jpg");
  fs::create_symlink(outside.path, images.path / "linked-folder");
  std::ofstream(images.path / "sub" / "old.jpg") << "picture";
  makeOld(images.path / "sub" / "old.jpg", old);

  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.removed) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  const std::set<std::string> keep = {"demo7.jpg"};
  EXPECT_EQ(names(findUnusedPictures(conn, images.slash(), "/images/", keep, std::chrono::hours(24 * 7))), expected);
  // The dry run removed nothing.
  for (const Case& c : cases) EXPECT_TRUE(fs::exists(images.path / c.name)) << c.name;

  EXPECT_EQ(names(removeUnusedPictures(conn, images.slash(), "/images/", keep, std::chrono::hours(24 * 7))), expected);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(images.path / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(images.path / "link.jpg"));
  EXPECT_TRUE(fs::exists(outside.path / "elsewhere.jpg"));
  EXPECT_TRUE(fs::exists(images.path / "sub" / "old.jpg"));

  // No age at all would take files in the middle of their use: nothing is removed.
  EXPECT_TRUE(findUnusedPictures(conn, images.slash(), "/images/", keep, std::chrono::seconds(0)).empty());
}

class Library : public SiteTest {
protected:
  void SetUp() override {
    start();
    ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
    ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
  }
  fs::path images() { return startFolder() / "images"; }
};

TEST_F(Library, ACancelledCropLeavesNothingButKeepsWhatTheLibraryHas) {
  Folder work("quorvel-library-crop");
  writePicture(work.path / "first.jpg", 640, 360, 101);
  writePicture(work.path / "second.jpg", 640, 360, 102);
  ASSERT_TRUE(opensForm(click("NewStoryForm.SpeedButton3"), "CropForm"));
  upload("CropForm.imgUpload", "cancelled-one.jpg", (work.path / "first.jpg").string());
  upload("CropForm.imgUpload", "cancelled-two.jpg", (work.path / "second.jpg").string());
  ASSERT_TRUE(fs::exists(images() / "cancelled-one.jpg"));
  ASSERT_TRUE(fs::exists(images() / "cancelled-two.jpg"));
  EXPECT_TRUE(closesForm(click("CropForm.btnClose"), "CropForm"));
  EXPECT_FALSE(fs::exists(images() / "cancelled-one.jpg"));
  EXPECT_FALSE(fs::exists(images() / "cancelled-two.jpg"));
  EXPECT_EQ(db.scalar("select count(*) from picture"), "0");

  // Accepted: the picture joins the library and the other upload of the showing goes.
  ASSERT_TRUE(opensForm(click("NewStoryForm.SpeedButton3"), "CropForm"));
  upload("CropForm.imgUpload", "tried.jpg", (work.path / "second.jpg").string());
  upload("CropForm.imgUpload", "accepted.jpg", (work.path / "first.jpg").string());
  Json cut = event("CropForm.cropFrame", "ajax", {{"event", "cropData"}, {"values", {"x=0", "y=0", "w=320", "h=180", "a=2"}}});
  ASSERT_TRUE(closesForm(cut, "CropForm")) << cut.dump();
  EXPECT_FALSE(fs::exists(images() / "tried.jpg"));
  EXPECT_TRUE(fs::exists(images() / "accepted_480x270.jpg"));
  EXPECT_EQ(db.scalar("select file from picture"), "accepted.jpg");

  // The same bytes again are the library's picture, kept when the crop is cancelled.
  ASSERT_TRUE(opensForm(click("NewStoryForm.SpeedButton3"), "CropForm"));
  Json again = upload("CropForm.imgUpload", "again.jpg", (work.path / "first.jpg").string());
  EXPECT_EQ(messages(again), std::vector<std::string>{"The library has this picture already, as accepted.jpg."});
  EXPECT_FALSE(fs::exists(images() / "again.jpg"));
  EXPECT_TRUE(closesForm(click("CropForm.btnClose"), "CropForm"));
  EXPECT_TRUE(fs::exists(images() / "accepted.jpg"));
  fs::remove(images() / "accepted.jpg");
  fs::remove(images() / "accepted_480x270.jpg");
  fs::remove(images() / "accepted_960x540.jpg");
}

TEST_F(Library, AChosenPictureIsTheStorysPictureWithItsCaptionAndCreditOnItsPage) {
  writePicture(images() / "library-tower.jpg", 800, 600, 150);
  long long id = 0;
  inSession([&] {
    id = keepInLibrary(MainModule().sqldb, images().string() + "/", "library-tower.jpg", 0).id;
    describePicture(MainModule().sqldb, id, "The old tower at dusk", "Photo: Ana <Reyes>", "A stone tower");
  });
  Json opened = click("NewStoryForm.SpeedButton5");
  ASSERT_TRUE(opensForm(opened, "LibraryForm")) << opened.dump();
  event("LibraryForm.thumbsFrame", "ajax", {{"event", "pick"}, {"values", {"id=" + std::to_string(id)}}});
  inSession([] { EXPECT_TRUE(LibraryForm()->btnStory->Enabled()); });
  EXPECT_TRUE(closesForm(click("LibraryForm.btnStory"), "LibraryForm"));
  inSession([] { EXPECT_EQ(NewStoryForm()->lblStoryPicture->Caption(), "Story picture: /images/library-tower.jpg"); });
  Json saved = click("NewStoryForm.sbGo", {{{"id", "NewStoryForm.edTitle"}, {"value", "Tower"}},
                                           {{"id", "NewStoryForm.meText"}, {"value", "Text"}}});
  ASSERT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
  EXPECT_EQ(db.scalar("select concat(storyimg_url, '|', picture_id) from story where title = 'Tower'"),
            "/images/library-tower.jpg|" + std::to_string(id));

  data::Connection conn(db.settings());
  const long long story = std::stoll(*db.scalar("select story_id from story where title = 'Tower'"));
  std::optional<reader::Story> loaded = reader::loadStory(conn, story);
  ASSERT_TRUE(loaded);
  const std::string html = reader::articleHtml(*loaded);
  EXPECT_NE(html.find("<figure class=\"reader-figure\"><img src=\"/images/library-tower.jpg\" alt=\"A stone tower\""),
            std::string::npos) << html;
  EXPECT_NE(html.find(" width=\"800\" height=\"600\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<figcaption>The old tower at dusk <span class=\"reader-credit\">Photo: Ana &lt;Reyes&gt;</span>"
                      "</figcaption></figure>"),
            std::string::npos) << html;

  // Opened again, the story keeps its picture when saved.
  inSession([&] { NewStoryForm()->EditStory(static_cast<int>(story)); });
  click("NewStoryForm.sbGo");
  EXPECT_EQ(db.scalar("select concat(storyimg_url, '|', picture_id) from story where title = 'Tower'"),
            "/images/library-tower.jpg|" + std::to_string(id));
}
