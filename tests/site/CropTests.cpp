// The crop window: upload into the image folder, the cut to a front image, and the
// hand-over to the story editor.

#include <fstream>
#include <regex>
#include <set>
#include <vips/vips8>

#include "editor/CropUnit.h"
#include "editor/NewStoryUnit.h"
#include "imaging/FrontImage.h"
#include "tests/site/SiteFixture.h"

namespace fs = std::filesystem;

namespace {

// Writes a picture of width by height with three bands, every sample 120, into the temporary
// folder and returns its path for upload(). write_to_file picks the format from the extension, so
// a ".png" name gives a PNG and a ".jpg" name a JPEG. imaging::initialise runs before the first
// vips call.
std::string makeImage(const std::string& name, int width, int height) {
  imaging::initialise();
  fs::path path = fs::temp_directory_path() / name;
  // Adding 120 to the black image does not keep 8-bit samples, so the cast on the next line brings
  // them back to unsigned char before writing.
  vips::VImage image = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 120;
  image.cast(VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
  return path.string();
}

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, because
// both iterators then start at the end.
std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reply to an upload whose name does not end in .jpg, .jpeg or .png, whatever the bytes are;
// two tests share it.
const std::string onlyPictures = "Only JPEG and PNG pictures can be uploaded (.jpg, .jpeg, .png).";

// Width and height of a stored picture as vips reads them; used to check the size of each cut.
std::pair<int, int> sizeOf(const fs::path& path) {
  vips::VImage image = vips::VImage::new_from_file(path.c_str());
  return {image.width(), image.height()};
}

}  // namespace

// Each test starts with the crop window open. It is reached through the main form, the story list,
// the story editor and its crop button. Each step is asserted, so a test never clicks into the
// wrong form.
class Crop : public SiteTest {
protected:
  void SetUp() override {
    start();
    ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
    ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
    Json shown = click("NewStoryForm.SpeedButton3");
    ASSERT_TRUE(opensForm(shown, "CropForm")) << shown.dump();
  }
  // Sends what the browser's crop tool reports: "key=value" strings in an ajax event of the frame,
  // with the event name cropData.
  Json cropData(std::vector<std::string> values) {
    return event("CropForm.cropFrame", "ajax", {{"event", "cropData"}, {"values", values}});
  }
  // The folder below the site's start folder where uploads and cuts are stored.
  fs::path images() { return startFolder() / "images"; }
  // Every entry of the images folder. A listing taken before and after a series of uploads shows
  // whether anything was written.
  std::set<fs::path> listing() { return {fs::directory_iterator(images()), fs::directory_iterator()}; }
};

TEST_F(Crop, ShowingStartsEmptyWithAcceptDisabled) {
  inSession([] {
    TCropForm* f = CropForm();
    EXPECT_EQ(f->Width(), 1216);
    EXPECT_EQ(f->Height(), 479);
    EXPECT_FALSE(f->btnCrop->Enabled());
    EXPECT_EQ(f->DestName, "");
    EXPECT_EQ(f->FormCaption(), "Crop and save image");
  });
  // Accept cannot be pressed before an upload: the click is refused.
  EXPECT_TRUE(scripts(click("CropForm.btnCrop")).empty());
}

// The browser may send the client's full Windows path as the name. Only its last part, "Harbour
// View.jpg", is kept, both on disk and in the message.
TEST_F(Crop, UploadAcceptAndSaveGiveTheStoryItsFrontImage) {
  std::string source = makeImage("quorvel-harbour.jpg", 1600, 1200);
  Json uploaded = upload("CropForm.imgUpload", "C:\\Users\\ed\\Harbour View.jpg", source);
  ASSERT_TRUE(errors(uploaded).empty()) << uploaded.dump();
  EXPECT_TRUE(fs::exists(images() / "Harbour View.jpg"));
  // The message names the file and nothing of the server's folders.
  EXPECT_EQ(messages(uploaded), std::vector<std::string>{"File Harbour View.jpg uploaded."});
  // The tool is offered the largest 16:9 region of the 1600 x 1200 picture, then shown it.
  std::vector<std::string> shown = scripts(uploaded);
  ASSERT_EQ(shown.size(), 2u);
  std::smatch suggested;
  // The widest 16:9 region of a 1600-wide picture is 1600 x 900 (1600 * 9 / 16). Its top is
  // captured and must be at most 300 (1200 - 900), so the region stays inside the picture.
  ASSERT_TRUE(std::regex_match(shown[0], suggested, std::regex(R"(cropSuggest\(0, (\d+), 1600, 900\);)"))) << shown[0];
  EXPECT_LE(std::stoi(suggested[1]), 300);
  // The space in the stored name is percent-encoded in the URL shown to the browser.
  EXPECT_EQ(shown[1], "imgOriginal.src = \"/images/Harbour%20View.jpg\";");
  inSession([] {
    EXPECT_TRUE(CropForm()->btnCrop->Enabled());
    EXPECT_EQ(CropForm()->lblFIlename->Caption(), "File Name: Harbour View.jpg");
  });

  // Accept only asks the browser for the crop values. The cut happens when cropData arrives.
  EXPECT_EQ(scripts(click("CropForm.btnCrop")), std::vector<std::string>{"getCropData()"});
  // The front image comes out 480 x 270 from this 480 x 270 selection. The PNG test gets the same
  // size from a 300-wide selection.
  Json cut = cropData({"x=16.666666666666664", "y=65", "w=480", "h=270", "a=3"});
  ASSERT_TRUE(errors(cut).empty()) << cut.dump();
  EXPECT_TRUE(closesForm(cut, "CropForm"));
  // A cut is named after the upload: its stem, "_480x270", then the upload's own extension.
  fs::path front = images() / "Harbour View_480x270.jpg";
  ASSERT_TRUE(fs::exists(front));
  EXPECT_EQ(sizeOf(front), std::make_pair(480, 270));
  // Its companion for sharper screens, named after it.
  EXPECT_EQ(sizeOf(images() / "Harbour View_960x540.jpg"), std::make_pair(960, 540));
  inSession([] {
    EXPECT_EQ(NewStoryForm()->frontURL, "Harbour View_480x270.jpg");
    EXPECT_EQ(NewStoryForm()->origURL, "Harbour View.jpg");
    EXPECT_EQ(NewStoryForm()->lblFront->Caption(), "Front image: /images/Harbour View_480x270.jpg");
  });

  // Saving stores both URLs with the "/images/" prefix, while the form itself holds only the file
  // names.
  Json saved = click("NewStoryForm.sbGo", {{{"id", "NewStoryForm.edTitle"}, {"value", "Harbour"}},
                                           {{"id", "NewStoryForm.meText"}, {"value", "Text"}}});
  EXPECT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
  // Both columns are joined with '|' so one query checks them together.
  EXPECT_EQ(db.scalar("select concat(frontimg_url, '|', origimg_url) from story order by story_id desc limit 1"),
            "/images/Harbour View_480x270.jpg|/images/Harbour View.jpg");
}

// With nothing uploaded, or with values that are missing or cannot be used, the reply is one
// message. It holds the five values joined by '-', and a missing one leaves an empty part: no h
// gives "16.67-65-480--3". The window stays open.
TEST_F(Crop, IncompleteValuesOrNoUploadShowTheValues) {
  Json nothingUploaded = cropData({"x=1", "y=2", "w=3", "h=4", "a=5"});
  EXPECT_EQ(messages(nothingUploaded), std::vector<std::string>{"1-2-3-4-5"});

  upload("CropForm.imgUpload", "beach.png", makeImage("quorvel-beach.png", 600, 800));
  struct Case {
    std::vector<std::string> values;
    const char* message;
  } cases[] = {
      {{"x=16.67", "y=65", "w=480", "a=3"}, "16.67-65-480--3"},
      {{"x=-1", "y=65", "w=480", "h=270", "a=3"}, "-1-65-480-270-3"},
      {{"x=abc", "y=65", "w=480", "h=270", "a=3"}, "abc-65-480-270-3"},
      {{"x=5000", "y=5000", "w=10", "h=10", "a=3"}, "5000-5000-10-10-3"},
  };
  // The cases cover a missing key, a negative value, a value that is not a number, and a region
  // far outside the 600 x 800 picture. None of them closes the window.
  for (const Case& c : cases) {
    Json response = cropData(c.values);
    EXPECT_EQ(messages(response), std::vector<std::string>{c.message});
    EXPECT_FALSE(closesForm(response, "CropForm"));
  }
  // No case produced a cut or its double-size companion.
  EXPECT_FALSE(fs::exists(images() / "beach_480x270.png"));
  EXPECT_FALSE(fs::exists(images() / "beach_960x540.png"));
  // Other events of the frame are ignored.
  EXPECT_TRUE(event("CropForm.cropFrame", "ajax", {{"event", "somethingElse"}, {"values", Json::array()}})["changes"].empty());
}

// The name decides first. "anim.gif" is refused although its bytes are a PNG, and nothing is
// stored under that name.
TEST_F(Crop, PngCutStaysPngAndUnknownFormatsAreRefused) {
  Json refused = upload("CropForm.imgUpload", "anim.gif", makeImage("quorvel-anim.png", 600, 800));
  EXPECT_EQ(messages(refused), std::vector<std::string>{onlyPictures});
  EXPECT_FALSE(fs::exists(images() / "anim.gif"));

  upload("CropForm.imgUpload", "logo.png", makeImage("quorvel-logo.png", 600, 800));
  // A PNG upload is cut to a PNG. A 300 x 168.8 selection still gives a 480 x 270 front image.
  Json cut = cropData({"x=0", "y=65", "w=300", "h=168.82386043894204", "a=2"});
  ASSERT_TRUE(errors(cut).empty()) << cut.dump();
  EXPECT_EQ(sizeOf(images() / "logo_480x270.png"), std::make_pair(480, 270));
}

// Clear resets the tool with an empty cropSuggest and the placeholder picture, and disables
// Accept. DestName still names the uploaded file, and that file stays on disk.
TEST_F(Crop, ClearShowsThePlaceholderAndDisablesAccept) {
  upload("CropForm.imgUpload", "clear-me.jpg", makeImage("quorvel-clear.jpg", 800, 600));
  Json cleared = click("CropForm.btnReset");
  EXPECT_EQ(scripts(cleared), (std::vector<std::string>{"cropSuggest();", "imgOriginal.src = \"/images/upload.png\";"}));
  inSession([&] {
    EXPECT_FALSE(CropForm()->btnCrop->Enabled());
    EXPECT_EQ(CropForm()->DestName, (images() / "clear-me.jpg").string());
  });
  EXPECT_TRUE(fs::exists(images() / "clear-me.jpg"));
}

// Names made only of dots, the empty name and a name holding a control character are refused with
// one message and no script. A relative path is accepted, but its folders are dropped.
TEST_F(Crop, BadUploadsAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {{"..", true}, {".", true}, {"", true}, {"a\x01.jpg", true}, {"../../escape.jpg", false}};
  std::string source = makeImage("quorvel-bad.jpg", 800, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json response = upload("CropForm.imgUpload", c.name, source);
    EXPECT_EQ(messages(response).size(), 1u) << response.dump();
    if (c.refused) {
      EXPECT_TRUE(scripts(response).empty());
    }
  }
  // The path's folders were not followed, so no file appears above the images folder.
  EXPECT_FALSE(fs::exists(startFolder() / "escape.jpg"));
  EXPECT_TRUE(fs::exists(images() / "escape.jpg")) << "a path is reduced to its last name";

  // A file that is no picture: a clear message, the window stays, nothing stored.
  fs::path notAnImage = fs::temp_directory_path() / "quorvel-not-an-image.jpg";
  // A text file given a .jpg name passes the name check but fails the content check.
  std::ofstream(notAnImage) << "this is not a JPEG";
  Json refused = upload("CropForm.imgUpload", "broken.jpg", notAnImage.string());
  EXPECT_EQ(messages(refused), std::vector<std::string>{"“broken.jpg” is not a JPEG picture."});
  EXPECT_FALSE(fs::exists(images() / "broken.jpg"));
  EXPECT_FALSE(fs::exists(images() / "broken_480x270.jpg"));
}

// A file is stored only when both its extension and its content agree on JPEG or PNG. HTML and SVG
// names are refused by extension. "evil.jpg" begins with the four given bytes followed by a script
// and fails the JPEG check. A real JPEG named ".png" fails the PNG check.
TEST_F(Crop, OnlyJpegAndPngPicturesAreStored) {
  const std::string script = "<script>alert(document.cookie)</script>";
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"evil.html", "<!doctype html>" + script, onlyPictures},
      {"evil.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>", onlyPictures},
      {"evil.jpg", "\xFF\xD8\xFF\xE0" + script, "“evil.jpg” is not a JPEG picture."},
      {"evil.png", readBytes(makeImage("quorvel-evil.jpg", 64, 48)), "“evil.png” is not a PNG picture."},
  };
  // Snapshot of the folder, compared after all four uploads to show that none of them added or
  // left a file.
  const std::set<fs::path> before = listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = fs::temp_directory_path() / ("quorvel-upload-" + std::string(c.name));
    std::ofstream(file, std::ios::binary) << c.bytes;
    Json response = upload("CropForm.imgUpload", c.name, file.string());
    EXPECT_EQ(messages(response), std::vector<std::string>{c.message});
    EXPECT_TRUE(scripts(response).empty()) << response.dump();
  }
  EXPECT_EQ(listing(), before);
  // Refused uploads leave the window as it opened: Accept disabled and no destination.
  inSession([] {
    EXPECT_FALSE(CropForm()->btnCrop->Enabled());
    EXPECT_EQ(CropForm()->DestName, "");
  });
}

// An upload whose name is already taken in the images folder gets "-1" before its extension
// instead of overwriting. The site's own files are read first and compared byte for byte at the
// end.
TEST_F(Crop, AnUploadNeverReplacesAPictureOrFrontImageOfTheSite) {
  const fs::path kept[] = {images() / "logo80.png", images() / "demo1.jpg", images() / "demo1_480x270.jpg"};
  std::vector<std::string> keptBytes;
  for (const fs::path& file : kept) keptBytes.push_back(readBytes(file));

  Json logo = upload("CropForm.imgUpload", "logo80.png", makeImage("quorvel-logo80.png", 80, 80));
  // "logo80.png" exists, so the upload is stored and reported as "logo80-1.png".
  EXPECT_EQ(messages(logo), std::vector<std::string>{"File logo80-1.png uploaded."});
  ASSERT_EQ(scripts(logo).size(), 2u);
  EXPECT_EQ(scripts(logo)[1], "imgOriginal.src = \"/images/logo80-1.png\";");
  EXPECT_EQ(sizeOf(images() / "logo80-1.png"), std::make_pair(80, 80));

  upload("CropForm.imgUpload", "demo1.jpg", makeImage("quorvel-demo1.jpg", 960, 540));
  inSession([&] {
    EXPECT_EQ(CropForm()->lblFIlename->Caption(), "File Name: demo1-1.jpg");
    EXPECT_EQ(CropForm()->DestName, (images() / "demo1-1.jpg").string());
  });
  // The cut follows the renamed upload, so it is written as demo1-1_480x270.jpg and the site's
  // demo1_480x270.jpg is left alone.
  Json cut = cropData({"x=0", "y=0", "w=480", "h=270", "a=2"});
  ASSERT_TRUE(closesForm(cut, "CropForm")) << cut.dump();
  EXPECT_EQ(sizeOf(images() / "demo1-1_480x270.jpg"), std::make_pair(480, 270));
  inSession([] { EXPECT_EQ(NewStoryForm()->frontURL, "demo1-1_480x270.jpg"); });

  // Cancelled after uploading: the site's pictures are as they were, and the upload is gone.
  ASSERT_TRUE(opensForm(click("NewStoryForm.SpeedButton3"), "CropForm"));
  Json cancelled = upload("CropForm.imgUpload", "logo80.png", makeImage("quorvel-logo80.png", 80, 80));
  EXPECT_EQ(messages(cancelled), std::vector<std::string>{"File logo80-1.png uploaded."});
  // Closing the window without a cut removes the upload, as the check after the loop shows.
  EXPECT_TRUE(closesForm(click("CropForm.btnClose"), "CropForm"));
  for (std::size_t i = 0; i < std::size(kept); ++i) EXPECT_EQ(readBytes(kept[i]), keptBytes[i]) << kept[i];
  EXPECT_FALSE(fs::exists(images() / "logo80-1.png"));
}

// Closing the crop window right away leaves the story without a front image.
TEST_F(Crop, CancelClosesWithoutTouchingTheStory) {
  Json response = click("CropForm.btnClose");
  EXPECT_TRUE(closesForm(response, "CropForm"));
  inSession([] { EXPECT_EQ(NewStoryForm()->frontURL, ""); });
}
