// Bad input through the same entry points the HTTP layer uses: every case gets a refusal or a
// clear message, the session goes on, and nothing half-written stays in the database or on
// disk.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "editor/CropUnit.h"
#include "editor/EditUnit.h"
#include "editor/NewStoryUnit.h"
#include "front/Main.h"
#include "tests/robust/RobustFixture.h"

namespace fs = std::filesystem;
using robust::filesEndingWith;
using robust::readFile;
using robust::writeFile;
using robust::writeImage;

namespace {

// Builds one form value entry as the event requests carry it: the control id and its value, of any
// JSON type.
web::Json value(const std::string& id, web::Json v) { return {{"id", id}, {"value", std::move(v)}}; }

// The story count as text, or "?" when the query gives no value; tests compare it before and after
// to show that nothing was written.
std::string storyCount(TestDatabase& db) { return db.scalar("select count(*) from story").value_or("?"); }

}  // namespace

// Drives the engine in-process, the way the HTTP layer calls it, with helpers to send bodies
// verbatim and to check that the session still works.
class BadInput : public SiteTest {
protected:
  // The session still runs events: the story column click shows the front column.
  void expectSessionGoesOn() {
    // Opening EditForm from the front column is used throughout as the proof that a session is
    // still alive.
    Json response = click("MainForm.panLeft");
    EXPECT_TRUE(opensForm(response, "EditForm")) << response.dump();
  }
  // Hands the body to the engine unchanged, bypassing the fixture's helpers, which only build
  // well-formed requests.
  std::string raw(const std::string& body) { return engine->event(body); }
};

TEST_F(BadInput, MalformedEventRequestsAreRefusedAndTheSessionGoesOn) {
  start();
  // The id is quoted here so it can be pasted in place of SID as a JSON string.
  const std::string sid = "\"" + sessionId + "\"";
  // Bodies that name the session and a fresh seq, but whose event or values are malformed:
  // each is answered as a request that changed nothing.
  std::vector<std::string> shapes = {
      R"({"session":SID,"seq":SEQ,"event":{"id":"MainForm.panLeft","name":7}})",
      R"({"session":SID,"seq":SEQ,"event":{"id":"MainForm.panLeft","name":null}})",
      R"({"session":SID,"seq":SEQ,"event":{"id":"MainForm.panLeft","name":["click"]}})",
      R"({"session":SID,"seq":SEQ,"event":{"id":{"a":1},"name":"click"}})",
      R"({"session":SID,"seq":SEQ,"event":{"id":42,"name":"click"}})",
      R"({"session":SID,"seq":SEQ,"event":{"id":"MainForm","name":"screenresize","params":"wide"}})",
      R"({"session":SID,"seq":SEQ,"event":{"id":"MainForm","name":"screenresize","params":{"width":"800","height":600}}})",
      R"({"session":SID,"seq":SEQ,"event":{"id":"MainForm","name":"screenresize","params":{"width":1e300,"height":-1e300}}})",
      R"({"session":SID,"seq":SEQ,"event":["MainForm.panLeft","click"]})",
      R"({"session":SID,"seq":SEQ,"event":"click"})",
      R"({"session":SID,"seq":SEQ,"values":{"id":"MainForm.Memo1","value":"x"}})",
      R"({"session":SID,"seq":SEQ,"values":[null,1,"x",[],{"id":5,"value":1},{"value":"no id"}]})",
  };
  long long n = 0;
  for (std::string body : shapes) {
    SCOPED_TRACE(body);
    body.replace(body.find("SID"), 3, sid);
    // Each body gets the next seq, so none is turned away as old, and the answer must echo that
    // same seq.
    body.replace(body.find("SEQ"), 3, std::to_string(++n));
    Json answer = Json::parse(raw(body), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << "not JSON";
    // The session and seq are valid, so the answer is no invalid-session page; the malformed parts
    // are simply ignored.
    EXPECT_FALSE(answer.contains("invalid")) << answer.dump();
    EXPECT_EQ(answer.value("seq", -1LL), n) << answer.dump();
    // No malformed event may open a form.
    for (const Json& change : answer["changes"]) EXPECT_NE(change.value("op", ""), "form") << answer.dump();
  }
  // Brings the fixture's counter up to the last seq used here, so that later clicks go on from it.
  seq = n;
  // A page size the browser cannot have leaves the page's own size as it was.
  inSession([] {
    // The screenresize with 1e300 and -1e300 was ignored, so the page width is still a plausible
    // positive number.
    EXPECT_GT(MainForm()->Width(), 0);
    EXPECT_LT(MainForm()->Width(), 1000000);
  });
  expectSessionGoesOn();
}

TEST_F(BadInput, BodiesThatAreNoEventRequestGetTheInvalidSessionPage) {
  start();
  // The explicit length keeps the NUL byte inside the session string. The list also covers wrong
  // types for session and seq, a byte order mark with invalid UTF-8, and 100,000 open brackets.
  const std::string bodies[] = {
      "", "null", "[]", "42", "\"text\"", "{", "{\"session\":", std::string("{\"session\":\"x\0y\"}", 18),
      "{\"seq\":1}", "{\"session\":\"" + sessionId + "\"}",
      "{\"session\":\"" + sessionId + "\",\"seq\":\"1\"}",
      "{\"session\":\"" + sessionId + "\",\"seq\":1.5}",
      "{\"session\":\"" + sessionId + "\",\"seq\":null}",
      "{\"session\":[\"" + sessionId + "\"],\"seq\":1}",
      "\xEF\xBB\xBF{\"session\":\"\xFF\xFE\",\"seq\":1}",
      std::string(100000, '['),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    Json answer = Json::parse(raw(body), nullptr, false);
    // Every body, however broken, still gets a JSON object back, and it carries "invalid".
    ASSERT_TRUE(answer.is_object());
    EXPECT_TRUE(answer.contains("invalid")) << answer.dump();
  }
  expectSessionGoesOn();
}

TEST_F(BadInput, UnknownEndedAndMalformedSessionIdsGetTheInvalidSessionPage) {
  start();
  std::string ended = sessionId;
  // The clock is moved an hour ahead, so the one session counts as idle and is ended; the count of
  // 1 confirms it.
  engine->now = [] { return web::Engine::Clock::now() + std::chrono::hours(1); };
  EXPECT_EQ(engine->endIdleSessions(engine->now()), 1u);
  // The real clock is restored before anything else runs.
  engine->now = [] { return web::Engine::Clock::now(); };

  fs::path temp = startFolder() / "temp" / "robust-upload.part";
  // The ids are an ended one, an all-zero one of full length, an empty one, a path, a very long
  // one, and the ended id one character short and one character long.
  for (const std::string& id : {ended, std::string(32, '0'), std::string(), std::string("../../etc"),
                                std::string(5000, 'a'), ended.substr(0, 31), ended + "0"}) {
    SCOPED_TRACE(id.substr(0, 40));
    Json request = {{"session", id}, {"seq", 1}, {"event", {{"id", "MainForm.panLeft"}, {"name", "click"}}}};
    EXPECT_TRUE(Json::parse(raw(request.dump())).contains("invalid"));
    // Written anew each time, because a refused upload must delete its temporary file, as the next
    // check confirms.
    writeFile(temp, "bytes");
    EXPECT_TRUE(Json::parse(engine->upload(id, 1, "CropForm.imgUpload", "a.jpg", temp.string()).body).contains("invalid"));
    EXPECT_FALSE(fs::exists(temp)) << "the upload's temporary file goes";
  }
  // The old session has ended, so a new one is started before the liveness check.
  start();
  expectSessionGoesOn();
}

TEST_F(BadInput, EventsOnControlsThatMayNotRaiseThemAreRefused) {
  start();
  // Taken before any event, so the end of the test can show that no story was saved.
  const std::string before = storyCount(db);
  struct Case {
    const char* id;
    const char* name;
  } onThePage[] = {
      {"MainForm.noSuchControl", "click"},
      {"MainForm.panStory", "click"},          // hidden while the front column shows
      {"EditForm.SpeedButton4", "click"},      // its window is not open
      {"MainForm.panLeft", "ajax"},            // no such event on a panel
      {"MainForm.Memo1", "click"},             // no click handler
      {"MainForm", "close"},                   // the page is no window
      {"MainForm.", "click"},
      {".panLeft", "click"},
      {"MainForm.MainForm", "click"},
  };
  for (const Case& c : onThePage) {
    SCOPED_TRACE(std::string(c.id) + " " + c.name);
    // Each event is answered, but with no changes at all.
    Json answer = event(c.id, c.name);
    EXPECT_TRUE(answer["changes"].empty()) << answer.dump();
  }

  // With the story list, the new story window and the crop window open, the controls below the
  // crop window are covered.
  ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
  ASSERT_TRUE(opensForm(click("NewStoryForm.SpeedButton3"), "CropForm"));
  Case covered[] = {
      {"MainForm.panLeft", "click"},           // under three windows
      {"EditForm.SpeedButton4", "click"},      // delete, under two
      {"NewStoryForm.sbGo", "click"},          // save, under the crop window
      {"EditForm", "close"},
      {"CropForm.btnCrop", "click"},           // disabled until an upload
      {"CropForm.imgUpload", "click"},         // never visible
  };
  for (const Case& c : covered) {
    SCOPED_TRACE(std::string(c.id) + " " + c.name);
    // Each covered event also carries a title and a text, which would be enough for a save if the
    // save button's click were taken.
    Json answer = event(c.id, c.name, Json::object(),
                        {value("NewStoryForm.edTitle", "sneaked"), value("NewStoryForm.meText", "in")});
    EXPECT_TRUE(answer["changes"].empty()) << answer.dump();
  }
  // An upload to a control that is no upload control, or to one under a window.
  fs::path temp = startFolder() / "temp" / "robust-refused.part";
  writeFile(temp, "bytes");
  // An upload to a button is refused with uploadError, its temporary file is deleted and no story
  // is added.
  Json refused = Json::parse(engine->upload(sessionId, ++seq, "CropForm.btnUpload", "a.jpg", temp.string()).body);
  EXPECT_TRUE(refused.contains("uploadError"));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(storyCount(db), before);
  // The crop window's own close button, on the window that is on top, still works.
  EXPECT_TRUE(closesForm(click("CropForm.btnClose"), "CropForm"));
}

TEST_F(BadInput, ValuesOfTheWrongTypeOrRangeAreLeftOut) {
  start();
  ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
  const std::string before = storyCount(db);
  // Each value has the wrong JSON type or a number outside its control's range. The DBGrid1 values
  // include one far beyond any row and -1.
  Json wrong = Json::array({
      value("NewStoryForm.edTitle", 12345),
      value("NewStoryForm.meText", Json{{"lines", Json::array({"a"})}}),
      value("NewStoryForm.edTags", nullptr),
      value("NewStoryForm.sbActive", "false"),
      value("NewStoryForm.sbActive", 0),
      value("NewStoryForm.cbIndex", 4294967297LL),      // 1 in the low 32 bits
      value("NewStoryForm.cbIndex", -4294967296LL),     // 0 in the low 32 bits
      value("NewStoryForm.cbIndex", 18446744073709551615ULL),
      value("NewStoryForm.cbIndex", 2.0),
      value("NewStoryForm.ComboBox1", "3"),
      value("EditForm.DBGrid1", Json{{"row", 1}}),
      value("EditForm.DBGrid1", 9223372036854775807LL),
      value("EditForm.DBGrid1", -1),
      value("EditForm.PageControl1", 4294967296LL),
  });
  // An activity event with no control id only carries values; the values themselves are the test.
  Json answer = event("", "activity", Json::object(), wrong);
  EXPECT_TRUE(answer["changes"].empty()) << answer.dump();
  // Every control still holds its initial value: the empty title and text, the active box checked,
  // index 0, no combo choice, the first page and the first row.
  inSession([] {
    TNewStoryForm* f = NewStoryForm();
    EXPECT_EQ(f->edTitle->Text(), "");
    EXPECT_EQ(f->meText->Text(), "");
    EXPECT_TRUE(f->sbActive->Checked());
    EXPECT_EQ(f->cbIndex->ItemIndex(), 0);
    EXPECT_EQ(f->ComboBox1->ItemIndex(), -1);
    EXPECT_EQ(EditForm()->PageControl1->ActivePageIndex(), 0);
    EXPECT_EQ(EditForm()->storyQuery.recNo(), 0u);
  });
  // Nothing to save yet: the editor says what is missing and writes nothing.
  EXPECT_EQ(messages(click("NewStoryForm.sbGo")), std::vector<std::string>{"Please fill in title."});
  EXPECT_EQ(storyCount(db), before);
  // A text longer than its control takes is kept to one character more (in characters, here
  // of two bytes each), enough for the editor to say it is too long; the rest is never kept.
  auto letters = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "\u00e9";
    return text;
  };
  event("", "activity", Json::object(),
        Json::array({value("NewStoryForm.edTitle", letters(5000)), value("NewStoryForm.meText", std::string(300000, 'x')),
                     value("MainForm.Memo1", std::string(900000, 'x'))}));
  inSession([&] {
    // 5000 letters sent, 141 kept: one character past the 140 the title takes, which is enough for
    // the editor to report it as too long. The text keeps 200,001 characters of the 300,000 sent,
    // and the memo keeps kLongestTypedText + 1.
    EXPECT_EQ(NewStoryForm()->edTitle->Text(), letters(141));
    EXPECT_EQ(NewStoryForm()->meText->Text().size(), 200001u);
    EXPECT_EQ(MainForm()->Memo1->Text().size(), web::kLongestTypedText + 1);
  });
  // Exactly 140 letters are kept whole.
  event("", "activity", Json::object(), Json::array({value("NewStoryForm.edTitle", letters(140))}));
  inSession([&] { EXPECT_EQ(NewStoryForm()->edTitle->Text(), letters(140)); });
  Json saved = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Typed"), value("NewStoryForm.meText", "Body")});
  EXPECT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
  // The stored index and active flag come from the controls the bad values left untouched.
  EXPECT_EQ(db.scalar("select concat(storyindex, '|', active) from story where title = 'Typed'"), "1|1");
}

// ---- stories with awkward texts ---------------------------------------------------------------

namespace {

// The featured data function of the front page's frame, run by node: the titles it gives.
std::vector<std::string> titlesFromFrameScript(const std::string& html) {
  // The last script element of the frame's HTML is taken. Its end tag must be the final 9
  // characters, the length of "</script>", so a title containing that tag cannot close the script
  // early.
  std::size_t open = html.rfind("<script");
  std::size_t start = html.find('>', open) + 1;
  std::size_t end = html.find("</script>", start);
  EXPECT_EQ(end, html.size() - 9) << "the script ends only at its own end tag";
  // The process id in the name keeps test runs at the same time from sharing a file.
  fs::path script = fs::temp_directory_path() / ("quorvel-frame-" + std::to_string(::getpid()) + ".js");
  // Stub window and document objects let the script run under node outside a browser. After
  // getFTData runs, the titles in fText are printed as JSON.
  writeFile(script, "var window = globalThis; var document = { getElementById: function () { return null; } };\n" +
                        html.substr(start, end - start) +
                        "\ngetFTData(); process.stdout.write(JSON.stringify(fText.map(f => f.title)));\n");
  fs::path out = script.string() + ".out";
  // The shell merges stderr into the output file, so a node error appears in the failure message.
  int status = std::system(("node '" + script.string() + "' > '" + out.string() + "' 2>&1").c_str());
  std::string printed = readFile(out);
  fs::remove(script);
  fs::remove(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  web::Json titles = web::Json::parse(printed, nullptr, false);
  // Output that is not a JSON array gives an empty list, which then fails the comparison in the
  // caller.
  if (!titles.is_array()) return {};
  return titles.get<std::vector<std::string>>();
}

}  // namespace

TEST_F(BadInput, StoryTextsAreStoredAndShownVerbatim) {
  const std::string texts[] = {
      "Say \"cheese\" and 'bye'",
      "back\\slash\\\\ and \\u0041 and \\x3C",
      "</script><script>alert(1)</script><!--",
      std::string("nul\0inside", 10),
      "four bytes \xF0\x9F\x93\xB0\xF0\x9F\x98\x80 and \xE2\x80\xA8 separators",
      "line one\r\nline two\ttab",
  };
  // Earlier stories are made inactive, so the frame later shows only the titles saved here.
  db.exec("update story set active = 0");
  start();
  ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
  int index = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(web::Json(text).dump());
    ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
    Json saved = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", text), value("NewStoryForm.meText", text),
                                              value("NewStoryForm.meShort", text), value("NewStoryForm.edTags", text),
                                              value("NewStoryForm.cbIndex", index++ % 5)});
    ASSERT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
    // The database's hex of each column is compared with the text's bytes in hex, so any change to
    // any byte shows, including the NUL.
    std::string stored = db.scalar("select concat(hex(title), '|', hex(text), '|', hex(shorttext), '|', hex(tags)) "
                                   "from story order by story_id desc limit 1")
                             .value_or("");
    std::string hex;
    for (unsigned char c : text) {
      char digits[3];
      // Three chars hold two hex digits and the terminator.
      std::snprintf(digits, sizeof digits, "%02X", c);
      hex += digits;
    }
    EXPECT_EQ(stored, hex + "|" + hex + "|" + hex + "|" + hex);

    // Read back into the editor as typed.
    int row = -1;
    // The row is found by title in the editor's story query, because the new story's place in that
    // list is not fixed.
    inSession([&] {
      data::Query& list = EditForm()->storyQuery;
      for (list.first(); !list.eof(); list.next())
        if (list.fieldByName("title").asString() == text) row = static_cast<int>(list.recNo());
    });
    ASSERT_GE(row, 0);
    // The edit button opens the row chosen through the grid's value, and both fields must read
    // back exactly as typed.
    Json edited = click("EditForm.SpeedButton3", {value("EditForm.DBGrid1", row)});
    ASSERT_TRUE(opensForm(edited, "NewStoryForm")) << edited.dump();
    inSession([&] {
      EXPECT_EQ(NewStoryForm()->edTitle->Text(), text);
      EXPECT_EQ(NewStoryForm()->meText->Text(), text);
    });
    ASSERT_TRUE(closesForm(click("NewStoryForm.SpeedButton2"), "NewStoryForm"));
  }
  // Closing the story list leaves MainForm's frame, whose HTML is read next.
  Json closed = click("EditForm.SpeedButton2");
  ASSERT_TRUE(closesForm(closed, "EditForm"));
  std::string html;
  inSession([&] { html = MainForm()->ftFrame->HTML(); });
  std::vector<std::string> shown = titlesFromFrameScript(html);
  std::vector<std::string> expected(std::begin(texts), std::end(texts));
  // Both lists are sorted, so the frame's order does not matter, only that every title appears
  // exactly once as typed.
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
}

// ---- crop values and uploads ------------------------------------------------------------------

class BadCrop : public SiteTest {
protected:
  // Every crop test starts in the crop window, reached through the same three clicks as an editor
  // would make.
  void SetUp() override {
    start();
    ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm"));
    ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
    ASSERT_TRUE(opensForm(click("NewStoryForm.SpeedButton3"), "CropForm"));
  }
  Json cropData(std::vector<std::string> values) {
    // Crop data arrives as a list of "name=value" strings inside an ajax event on the crop frame.
    return event("CropForm.cropFrame", "ajax", {{"event", "cropData"}, {"values", values}});
  }
  fs::path images() { return startFolder() / "images"; }
  std::string source(const std::string& name, int width, int height) {
    // The process id and name keep source pictures from different runs and cases apart.
    fs::path path = fs::temp_directory_path() / ("quorvel-robust-" + std::to_string(::getpid()) + "-" + name);
    writeImage(path, width, height);
    return path.string();
  }
};

TEST_F(BadCrop, HugeNegativeMissingOrNonNumericCropValuesCutNothing) {
  // An 800 x 600 picture is uploaded first, so only the crop values can make each case fail.
  ASSERT_TRUE(errors(upload("CropForm.imgUpload", "values.jpg", source("values.jpg", 800, 600))).empty());
  const std::vector<std::vector<std::string>> cases = {
      {"x=1e30", "y=0", "w=100", "h=56", "a=1"},
      {"x=1e39", "y=0", "w=100", "h=56", "a=1"},
      {"x=-1e30", "y=-1e30", "w=100", "h=56", "a=1"},
      {"x=-500", "y=-500", "w=100", "h=56", "a=1"},
      {"x=nan", "y=0", "w=100", "h=56", "a=1"},
      {"x=NaN", "y=0", "w=100", "h=56", "a=1"},
      {"x=inf", "y=0", "w=100", "h=56", "a=1"},
      {"x=-Infinity", "y=0", "w=100", "h=56", "a=1"},
      {"x=0", "y=0", "w=100", "h=56"},
      {"x=0", "y=0", "w=100", "h=56", "a="},
      {"x=0", "y=0", "w=100", "h=56", "a=0"},
      {"x=0", "y=0", "w=-100", "h=-56", "a=1"},
      {"x=0", "y=0", "w=100", "h=56", "a=-2"},
      {"x=1,5", "y=0", "w=100", "h=56", "a=1"},
      {"x=0x10", "y=0", "w=100", "h=56", "a=1"},
      {"x= 1", "y=0", "w=100", "h=56", "a=1"},
      {"x=0", "x=0", "x=0", "x=0", "x=0"},
      {},
  };
  for (const auto& values : cases) {
    SCOPED_TRACE(Json(values).dump());
    Json answer = cropData(values);
    EXPECT_FALSE(closesForm(answer, "CropForm")) << answer.dump();
    // Every bad set gets exactly one message or one error, never a crop or a closed window.
    EXPECT_EQ(messages(answer).size() + errors(answer).size(), 1u) << answer.dump();
    // A successful cut would write values_480x270.jpg, named from the upload's stem and the cut
    // size.
    EXPECT_FALSE(fs::exists(images() / "values_480x270.jpg"));
  }
  // No failed cut leaves a .part file behind in the images folder.
  EXPECT_TRUE(filesEndingWith(images(), ".part").empty());
  // Values sent as numbers rather than "name=value" texts are no crop data either.
  Json numbers = event("CropForm.cropFrame", "ajax", {{"event", "cropData"}, {"values", {1, 2, 3, 4, 5}}});
  EXPECT_FALSE(closesForm(numbers, "CropForm"));
  // The window still cuts good values; a region far larger than the picture is the whole of it.
  Json good = cropData({"x=0", "y=0", "w=3.4e38", "h=3.4e38", "a=3.4e38"});
  EXPECT_TRUE(closesForm(good, "CropForm")) << good.dump();
  EXPECT_TRUE(fs::exists(images() / "values_480x270.jpg"));
}

TEST_F(BadCrop, UploadNamesWithPathsOrControlCharactersOrNothing) {
  std::string picture = source("names.jpg", 320, 200);
  struct Case {
    std::string name;
    const char* stored;  // the file the upload becomes, or nullptr when refused
  } cases[] = {
      {"", nullptr},
      {"/", nullptr},
      {"C:\\", nullptr},
      {"photos/..", nullptr},
      {"tab\there.jpg", nullptr},
      {std::string("nul\0.jpg", 8), nullptr},
      {"del\x7f.jpg", nullptr},
      {"new\nline.jpg", nullptr},
      {"../../../../escape-robust.jpg", "escape-robust.jpg"},
      {"..\\..\\windows-robust.jpg", "windows-robust.jpg"},
      {"/etc/passwd-robust.jpg", "passwd-robust.jpg"},
      {"caf\xC3\xA9 \xF0\x9F\x93\xB0.jpg", "caf\xC3\xA9 \xF0\x9F\x93\xB0.jpg"},
  };
  // Refused names, marked nullptr, are the empty name, roots, a parent step and control
  // characters. Names with paths keep only their last part.
  for (const Case& c : cases) {
    SCOPED_TRACE(Json(c.name).dump());
    Json answer = upload("CropForm.imgUpload", c.name, picture);
    // Each upload gets exactly one message and no error, whether it was refused or stored.
    EXPECT_EQ(messages(answer).size(), 1u) << answer.dump();
    EXPECT_TRUE(errors(answer).empty()) << answer.dump();
    if (c.stored) {
      EXPECT_TRUE(fs::is_regular_file(images() / c.stored));
      // The crop window's destination is the stored file in the images folder and nowhere else.
      inSession([&] { EXPECT_EQ(CropForm()->DestName, (images() / c.stored).string()); });
    } else {
      // A refused name runs no script in the browser.
      EXPECT_TRUE(scripts(answer).empty()) << answer.dump();
    }
  }
  // Nothing was written outside the images folder, and temp holds no leftover files.
  EXPECT_FALSE(fs::exists(startFolder() / "escape-robust.jpg"));
  EXPECT_FALSE(fs::exists("/escape-robust.jpg"));
  EXPECT_TRUE(fs::is_empty(startFolder() / "temp"));
}

TEST_F(BadCrop, PicturesThatAreNotWhatTheyClaimGiveAClearError) {
  fs::path folder = fs::temp_directory_path();
  // A real 1200 x 900 JPEG, whose bytes are cut short for some of the cases.
  std::string jpeg = readFile(source("whole.jpg", 1200, 900));
  // A PNG whose header claims 50000 x 50000 pixels, with a correct header checksum.
  std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xc3\x50\0\0\xc3\x50\x08\x02\0\0\0", 29);
  // The chunk's CRC covers its type and data: 17 bytes starting at offset 12, after the 8-byte
  // signature and the 4-byte length.
  std::string crcInput = huge.substr(12, 17);
  // A bitwise CRC-32 with the reflected polynomial PNG uses, which starts from all ones and is
  // inverted at the end.
  unsigned long crc = 0xffffffffUL;
  for (unsigned char c : crcInput) {
    crc ^= c;
    // (0 - (crc & 1)) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // xored in only on a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320UL & (0 - (crc & 1)));
  }
  crc ^= 0xffffffffUL;
  // The CRC is appended most significant byte first, as PNG stores it.
  for (int shift : {24, 16, 8, 0}) huge += static_cast<char>((crc >> shift) & 0xff);
  // An empty end chunk completes a file whose header is valid but which holds no pixel data.
  huge += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);

  // What the upload already sees (no picture of the named kind) is refused there; what only
  // decoding finds (missing rows, too many pixels) is an error at the cut.
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // the upload's message, or nullptr when the cut fails instead
  } cases[] = {
      {"text.jpg", "this is no picture at all", "“text.jpg” is not a JPEG picture."},
      {"empty.jpg", "", "“empty.jpg” is not a JPEG picture."},
      {"truncated.jpg", jpeg.substr(0, jpeg.size() / 3), nullptr},
      {"header-only.jpg", jpeg.substr(0, 200), "“header-only.jpg” is not a JPEG picture."},
      {"png-named.jpg", readFile(source("real.png", 300, 200)), "“png-named.jpg” is not a JPEG picture."},
      {"huge.png", huge, nullptr},
      {"jpeg-named.png", jpeg, "“jpeg-named.png” is not a PNG picture."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is written under its own name, so the name's extension decides the kind of picture
    // the upload expects.
    fs::path file = folder / ("quorvel-robust-" + std::to_string(::getpid()) + "-" + c.name);
    writeFile(file, c.bytes);
    Json uploaded = upload("CropForm.imgUpload", c.name, file.string());
    // No case is a server error at upload time; either a message refuses it or it is accepted as
    // it stands.
    ASSERT_TRUE(errors(uploaded).empty()) << uploaded.dump();
    if (c.refusal) {
      EXPECT_EQ(messages(uploaded), std::vector<std::string>{c.refusal});
      EXPECT_FALSE(fs::exists(images() / c.name));
    } else {
      // The whole width of the picture, so the cut needs rows past where a truncated file ends.
      Json cut = cropData({"x=0", "y=0", "w=1200", "h=675", "a=1"});
      EXPECT_EQ(errors(cut).size(), 1u) << cut.dump();
      EXPECT_FALSE(closesForm(cut, "CropForm"));
    }
    // Neither a JPEG nor a PNG cut of any case may appear.
    std::string stem = fs::path(c.name).stem().string();
    EXPECT_FALSE(fs::exists(images() / (stem + "_480x270.jpg")));
    EXPECT_FALSE(fs::exists(images() / (stem + "_480x270.png")));
  }
  EXPECT_TRUE(filesEndingWith(images(), ".part").empty());
  // No case left a front picture on the new story.
  inSession([] { EXPECT_EQ(NewStoryForm()->frontURL, ""); });
  EXPECT_TRUE(closesForm(click("CropForm.btnClose"), "CropForm"));
}
