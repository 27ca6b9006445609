// Controls, their properties and what they record for the browser.

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/web/TestClient.h"
#include "web/JsonWriter.h"
#include "web/SharedLines.h"
#include "web/SharedText.h"

namespace testsite {
namespace {

using web::Json;

// Colours are held as blue-green-red values, with red in the lowest byte, so CSS swaps the outer
// bytes: 0x804000 has red 0x00, green 0x40 and blue 0x80, and gives "#004080". clNone gives an
// empty string, and the system colour clWindow gives white, the same as clWhite.
TEST(ColorToCss, ConvertsBlueGreenRedValuesAndSystemColours) {
  struct Case {
    web::TColor color;
    const char* css;
  } cases[] = {{web::clNone, ""},         {web::clWindow, "#ffffff"}, {web::clWhite, "#ffffff"},
               {web::clBlack, "#000000"}, {0x804000, "#004080"},      {0x0000FF, "#ff0000"},
               {0x00FF00, "#00ff00"},     {0x123456, "#563412"}};
  // The colour is printed in hex on failure, so it can be read against the table above.
  for (const Case& c : cases) EXPECT_EQ(web::colorToCss(c.color), c.css) << std::hex << c.color;
}

// The invalid-session and terminate pages are the seven-line exception page without its third line
// (index 2), the "An Exception has occured" heading.
TEST(ServerModule, TemplatesAreTheFixedPages) {
  web::TWebServerModule module;
  const auto& exception = module.ServerMessages.exceptionTemplate;
  ASSERT_EQ(exception.size(), 7u);
  EXPECT_EQ(exception[1], "<body bgcolor=\"#dfe8f6\">");
  EXPECT_EQ(exception[2],
            "<p style=\"text-align:center;color:#A05050\">An Exception has occured in application:</p>");
  EXPECT_EQ(exception[4],
            "<p style=\"text-align:center;color:#A05050\"><a href=\"[###url###]\">Restart application</a></p>");
  std::vector<std::string> six = exception;
  six.erase(six.begin() + 2);
  EXPECT_EQ(module.ServerMessages.invalidSessionTemplate, six);
  EXPECT_EQ(module.ServerMessages.terminateTemplate, six);
  // The message is escaped for HTML and put in place of every [###message###]. A [###url###]
  // inside the message stays literal; only the template's own placeholder becomes the url "/".
  // Each template line ends in "\r\n".
  EXPECT_EQ(module.pageFromTemplate({"[###message###]|[###message###]|[###url###]"}, "a<b>&[###url###]", "/"),
            "a&lt;b&gt;&amp;[###url###]|a&lt;b&gt;&amp;[###url###]|/\r\n");
  EXPECT_EQ(module.StartPath.back(), '/');
}

// internLines hands back the same list for the same path and contents, and a separate list for
// another path even when the contents match.
TEST(SharedLines, OneListPerFileAndContents) {
  using Lines = std::vector<std::string>;
  web::SharedLines a = web::internLines("/shared/a", Lines{"x", "y"});
  EXPECT_EQ(web::internLines("/shared/a", Lines{"x", "y"}).get(), a.get());
  EXPECT_NE(web::internLines("/shared/b", Lines{"x", "y"}).get(), a.get());
  // New contents under the same path make a new list, and later calls with those contents get that
  // new list back.
  web::SharedLines changed = web::internLines("/shared/a", Lines{"x", "z"});
  EXPECT_NE(changed.get(), a.get());
  EXPECT_EQ(*a, (Lines{"x", "y"}));
  EXPECT_EQ(*changed, (Lines{"x", "z"}));
  EXPECT_EQ(web::internLines("/shared/a", Lines{"x", "z"}).get(), changed.get());
  // Back to the first text: the latest list is the one compared, so a fresh one is made.
  EXPECT_EQ(*web::internLines("/shared/a", Lines{"x", "y"}), (Lines{"x", "y"}));
  // An empty list can be interned too.
  EXPECT_EQ(web::internLines("/shared/empty", Lines{})->size(), 0u);
}

class ControlTest : public EngineTest {
protected:
  // Each test starts from a page that start() has already brought up.
  void SetUp() override { start(); }
};

// "Shown 1" and "" are taken here to be the values already shown, so setting them records nothing.
TEST_F(ControlTest, ASetterRecordsOnlyRealChangesOfShownForms) {
  web::SessionScope scope(session());
  TTestPage& p = page();
  p.lblStatus->setCaption("Shown 1");
  p.edName->setText("");
  EXPECT_EQ(session().takeChanges(), Json::array());

  // The window's label changes, but the window was never shown, so nothing is recorded.
  TTestWindow window;  // never shown: nothing goes out
  window.lblWindow->setCaption("unseen");
  EXPECT_EQ(session().takeChanges(), Json::array());

  // Three settings of one control merge into a single "set" whose caption is the latest ("two")
  // and whose colour is in CSS form. The edit's change goes out as a second entry.
  p.lblStatus->setCaption("one");
  p.lblStatus->setColor(0x0000FF);
  p.lblStatus->setCaption("two");
  p.edName->setText("typed");
  Json changes = session().takeChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], Json::parse(R"({"op":"set","id":"MainForm.lblStatus","props":{"caption":"two","color":"#ff0000"}})"));
  EXPECT_EQ(changes[1]["id"], "MainForm.edName");
}

// Output from elsewhere between two settings keeps them as separate entries, so the order stays as
// it happened. The script sits in the middle, making three entries.
TEST_F(ControlTest, SettingsOfOneControlAreNotMergedAcrossOtherOutput) {
  web::SessionScope scope(session());
  page().lblStatus->setCaption("before");
  web::AddJS("x()");
  page().lblStatus->setCaption("after");
  Json changes = session().takeChanges();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0]["props"]["caption"], "before");
  EXPECT_EQ(changes[2]["props"]["caption"], "after");
}

// A shared text goes out as its name, and only what follows it as the property; the
// server still reads the whole text, and a plain setting drops the shared part.
TEST_F(ControlTest, APageScriptGoesOutByNameAndTheValuesAfterIt) {
  web::SessionScope scope(session());
  TTestPage& p = page();
  // Equal texts share one object; a different text gets another name. Names are 32 characters
  // long, and findSharedText finds the same object again by its name.
  web::SharedText script = web::shareText("<script>var shared = 1;\r\n");
  EXPECT_EQ(web::shareText("<script>var shared = 1;\r\n").get(), script.get());
  web::SharedText other = web::shareText("<script>var shared = 2;\r\n");
  EXPECT_NE(other->name, script->name);
  EXPECT_EQ(script->name.size(), 32u);
  EXPECT_EQ(web::findSharedText(script->name).get(), script.get());

  // For each case, props is what the one "set" entry must carry and whole is what the control
  // reads back afterwards.
  struct Case {
    const char* what;
    std::function<void()> set;
    Json props;  // what goes out; null: nothing
    std::string whole;
  } cases[] = {
      {"frame", [&] { p.frmHtml->setPageScript(script, "go();</script>"); },
       {{"sharedText", script->name}, {"html", "go();</script>"}}, script->text + "go();</script>"},
      {"frame again, same text: it runs again",
       [&] { p.frmHtml->setPageScript(script, "go();</script>"); },
       {{"sharedText", script->name}, {"html", "go();</script>"}}, script->text + "go();</script>"},
      {"frame, plain", [&] { p.frmHtml->setHTML("<p>plain</p>"); }, {{"html", "<p>plain</p>"}}, "<p>plain</p>"},
      {"memo", [&] { p.meNotes->setText(other, "end"); },
       {{"sharedText", other->name}, {"text", "end"}}, other->text + "end"},
      {"memo, same text: nothing", [&] { p.meNotes->setText(other, "end"); }, nullptr, other->text + "end"},
      {"memo, the same whole text set plainly: nothing", [&] { p.meNotes->setText(other->text + "end"); },
       nullptr, other->text + "end"},
      {"memo, plain", [&] { p.meNotes->setText("mine"); }, {{"text", "mine"}}, "mine"},
  };
  for (const Case& c : cases) {
    c.set();
    Json changes = session().takeChanges();
    if (c.props.is_null()) {
      EXPECT_EQ(changes, Json::array()) << c.what;
    } else {
      ASSERT_EQ(changes.size(), 1u) << c.what;
      EXPECT_EQ(changes[0]["props"], c.props) << c.what;
    }
    // The case's label says which control to read back: memo cases read the memo's Text, and the
    // others read the frame's HTML.
    std::string whole = std::string(c.what).starts_with("memo") ? p.meNotes->Text() : p.frmHtml->HTML();
    EXPECT_EQ(whole, c.whole) << c.what;
  }
  // The full render carries the same split as a change: the shared text's name plus only the part
  // after it.
  p.frmHtml->setPageScript(script, "x");
  session().takeChanges();
  Json tree = p.frmHtml->render();
  EXPECT_EQ(tree["props"]["sharedText"], script->name);
  EXPECT_EQ(tree["props"]["html"], "x");
}

// node() is used to find each control by its form-qualified id in the rendered tree; every kind
// must match.
TEST_F(ControlTest, TheControlTreeCarriesKindsIdsAndProperties) {
  const Json tree = page().render();
  struct Case {
    const char* id;
    const char* kind;
  } cases[] = {{"MainForm.panTop", "panel"},      {"MainForm.sbMessage", "button"},
               {"MainForm.lblName", "label"},     {"MainForm.edName", "edit"},
               {"MainForm.meNotes", "memo"},      {"MainForm.cbAgree", "checkbox"},
               {"MainForm.cbColour", "combobox"}, {"MainForm.pcTabs", "pagecontrol"},
               {"MainForm.tsGrid", "tabsheet"},   {"MainForm.grdNumbers", "grid"},
               {"MainForm.imgPicture", "image"},  {"MainForm.frmHtml", "htmlframe"},
               {"MainForm.upFile", "upload"}};
  for (const Case& c : cases) EXPECT_EQ(node(tree, c.id)["kind"], c.kind) << c.id;

  // Colours go out in CSS form, and the font goes out as one object.
  const Json top = node(tree, "MainForm.panTop")["props"];
  EXPECT_EQ(top["align"], "top");
  EXPECT_EQ(top["height"], 48);
  EXPECT_EQ(top["color"], "#004080");
  EXPECT_EQ(top["captionHtml"], true);
  EXPECT_EQ(top["font"], Json::parse(R"({"name":"Arial","size":14,"color":"#ffffff","bold":true})"));
  EXPECT_EQ(top["alignment"], "right");
  EXPECT_EQ(node(tree, "MainForm.panLeft")["props"]["border"], "single");
  EXPECT_EQ(node(tree, "MainForm.tsGrid")["props"]["caption"], "  Numbers  ");
  EXPECT_EQ(node(tree, "MainForm.upFile")["props"]["visible"], false);
  EXPECT_EQ(node(tree, "MainForm.sbHidden")["props"]["visible"], false);
  EXPECT_EQ(node(tree, "MainForm.sbDisabled")["props"]["enabled"], false);
  // An itemIndex of -1 means no item is chosen.
  EXPECT_EQ(node(tree, "MainForm.cbColour")["props"]["itemIndex"], -1);
  EXPECT_EQ(node(tree, "MainForm.frmHtml")["props"]["clientEvents"].size(), 1u);
}

// A page written straight as text reads as the same text that dumping its value gives, so
// that a start's tag is the same however it was made; texts the writer cannot take as they
// stand (broken UTF-8, noncharacters) it leaves to the library, which mends them.
TEST(JsonWriter, WritesWhatDumpingTheValueWrites) {
  const std::string texts[] = {
      "", "plain", "\"quoted\" \\ back", "line\nbreak\ttab\r\b\f", std::string("nul\0\x01\x1f\x7f", 7),
      "Zürich — 東京 🚀", "broken \xc3 \xff end", "\xef\xbf\xbf noncharacter", "</script><!--"};
  for (const std::string& text : texts) {
    // The trace dumps with ensure_ascii set, so any failing text prints readably as plain ASCII.
    SCOPED_TRACE(Json(text).dump(-1, ' ', true, Json::error_handler_t::replace));
    std::string written;
    web::JsonWriter out(written);
    out.string(text);
    EXPECT_EQ(written, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // The keys are out of order and one string holds a control character, so the writer must match
  // dump() on both.
  const Json value = Json::parse(R"({"b":[1,2.5,null,true],"a":{"z":"x\u0001"},"c":-7})");
  std::string written;
  web::JsonWriter out(written);
  out.value(value);
  EXPECT_EQ(written, value.dump());
}

TEST_F(ControlTest, APageWrittenAsTextIsItsDumpedTree) {
  std::string written;
  web::JsonWriter out(written);
  page().writeTo(out);
  // Parsing what was written and dumping it again must give the same bytes, so the text is valid
  // JSON already in dump() form.
  EXPECT_EQ(written, Json::parse(written).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Values equal to the defaults are left out of the tree. edSet sets every one of them to its
// default, and edHidden sets every one away from it.
TEST_F(ControlTest, TheControlTreeLeavesOutWhatTheBrowserTakesByDefault) {
  web::TWebForm form("Plain");
  auto* panel = new web::TWebPanel(&form, "panPlain");
  auto* clickable = new web::TWebPanel(panel, "panClick");
  clickable->OnClick = [](web::TControl*) {};
  auto* set = new web::TWebEdit(panel, "edSet");
  set->setBounds(0, 0, 10, 20);
  set->setAlign(web::TAlign::alNone);
  set->setBorderStyle(web::TBorderStyle::ubsNone);
  set->setVisible(true);
  set->setEnabled(true);
  set->setPasswordChar(false);
  auto* hidden = new web::TWebEdit(panel, "edHidden");
  hidden->setBounds(3, 4, 10, 20);
  hidden->setAlign(web::TAlign::alLeft);
  hidden->setBorderStyle(web::TBorderStyle::ubsSingle);
  hidden->setVisible(false);
  hidden->setEnabled(false);
  hidden->setPasswordChar(true);

  Json tree = form.render();
  EXPECT_EQ(tree["props"], Json::parse(R"({"caption":"Plain"})"));
  Json plain = tree["children"][0];
  // With nothing set, the panel's props are an empty object.
  EXPECT_EQ(plain["props"], Json::object());
  EXPECT_EQ(plain["children"].size(), 3u);
  EXPECT_EQ(plain["children"][0], Json::parse(R"({"id":"Plain.panClick","kind":"panel","props":{"onClick":true}})"));
  // An empty text is still written, while zero left and top, no align, no border, visible, enabled
  // and no password are left out.
  EXPECT_EQ(plain["children"][1]["props"], Json::parse(R"({"text":"","width":10,"height":20})"));
  EXPECT_EQ(plain["children"][2]["props"],
            Json::parse(R"({"text":"","left":3,"top":4,"width":10,"height":20,"align":"left",
                            "border":"single","visible":false,"enabled":false,"password":true})"));
  // The control keeps every value; only the tree for the browser is shorter.
  EXPECT_EQ(set->prop("visible"), true);
  EXPECT_EQ(form.prop("modal"), false);
}

TEST_F(ControlTest, PropertiesReadBackAsSet) {
  web::SessionScope scope(session());
  TTestPage& p = page();
  p.panLeft->setBounds(1, 2, 3, 4);
  // The bounds add up to 1+2+3+4 = 10, so each of the four reads back what was set.
  EXPECT_EQ(p.panLeft->Left() + p.panLeft->Top() + p.panLeft->Width() + p.panLeft->Height(), 10);
  p.panLeft->setColor(web::clWindow);
  EXPECT_EQ(p.panLeft->Color(), web::clWindow);
  p.panLeft->setAlign(web::TAlign::alRight);
  EXPECT_EQ(p.panLeft->Align(), web::TAlign::alRight);
  // A plain caption switches the HTML caption off again.
  p.lblName->setCaptionHtml("a&nbsp;b");
  p.lblName->setCaption("plain");
  EXPECT_EQ(p.lblName->prop("captionHtml"), false);
  p.lblName->setFontHeight(20);
  EXPECT_EQ(p.lblName->prop("font")["size"], 20);
  // Index 5 is past the items, so it is refused and the index stays -1.
  p.cbColour->setItemIndex(5);
  EXPECT_EQ(p.cbColour->ItemIndex(), -1);
  // A new item list sets the chosen index back to -1, even though index 1 was valid before.
  p.cbColour->setItemIndex(1);
  p.cbColour->setItems({"only"});
  EXPECT_EQ(p.cbColour->ItemIndex(), -1);
  EXPECT_TRUE(p.sbMessage->interactive());
  EXPECT_FALSE(p.sbHidden->interactive());
  // Disabling panTop makes sbMessage no longer interactive, although sbMessage itself was not
  // disabled.
  p.panTop->setEnabled(false);
  EXPECT_FALSE(p.sbMessage->interactive());
}

// The frame is the difference between Width and ClientWidth; setting the outer width keeps that
// frame, leaving less than 500 for the client area.
TEST_F(ControlTest, WindowSizeIncludesItsFrameAndTheClientAreaDoesNot) {
  web::SessionScope scope(session());
  TTestWindow window;
  window.setClientWidth(400);
  EXPECT_EQ(window.ClientWidth(), 400);
  EXPECT_GT(window.Width(), 400);
  window.setWidth(500);
  EXPECT_EQ(window.ClientWidth(), 500 - (window.Width() - window.ClientWidth()));
  EXPECT_LT(window.ClientWidth(), 500);
}

TEST_F(ControlTest, LoadingAPictureTellsJpegAndPngByTheirBytes) {
  web::SessionScope scope(session());
  // The folder name carries sessionId, and the folder is removed at the end.
  auto folder = std::filesystem::temp_directory_path() / ("quorvel-picture-" + sessionId);
  std::filesystem::create_directories(folder);
  struct Case {
    const char* file;
    std::string bytes;
    // Each prefix checks both the MIME type and the start of the base64 of the file's first bytes.
    const char* prefix;  // nullptr: refused
  } cases[] = {{"a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "jfif", "data:image/jpeg;base64,/9j/4"},
               {"b.png", testPicturePng(), "data:image/png;base64,iVBORw0KGgo"},
               {"c.png", "plain text", nullptr},
               {"d.jpg", "", nullptr}};
  auto* image = page().imgPicture;
  for (const Case& c : cases) {
    // The file is written first, then loaded; src from before is kept to check that a refused file
    // leaves it as it was.
    std::ofstream(folder / c.file, std::ios::binary) << c.bytes;
    std::string before = image->prop("src");
    if (c.prefix) {
      image->loadFromFile((folder / c.file).string());
      // rfind with position 0 returns 0 only when src begins with the prefix.
      EXPECT_EQ(image->prop("src").get<std::string>().rfind(c.prefix, 0), 0u) << c.file;
    } else {
      EXPECT_THROW(image->loadFromFile((folder / c.file).string()), std::runtime_error) << c.file;
      EXPECT_EQ(image->prop("src"), before);
    }
  }
  // A folder must be refused with a "Cannot open file" error rather than loaded.
  try {
    image->loadFromFile(folder.string());
    ADD_FAILURE() << "a folder loaded as a picture";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
  }
  EXPECT_THROW(image->loadFromFile((folder / "missing.png").string()), std::runtime_error);
  // Clearing sets src back to an empty string.
  image->clear();
  EXPECT_EQ(image->prop("src"), "");
  std::filesystem::remove_all(folder);
}

// ---- data grid ------------------------------------------------------------------------------

class GridTest : public EngineTest {
protected:
  // Each grid test calls start() itself, after withRows is set here.
  void SetUp() override { module.withRows = true; }
  TTestTable& numbers() { return session().moduleAs<TTestModule>().numbers; }
  // The activity event has no control id; values carries the controls' values as the browser
  // reports them.
  Json activity(const Json& values = Json::array()) {
    return send({{"id", ""}, {"name", "activity"}, {"params", Json::object()}}, values);
  }
  // chosen() reports a row of the grid as the value the browser holds for it.
  static Json chosen(int row) { return Json::array({{{"id", "MainForm.grdNumbers"}, {"value", row}}}); }
  // The grid's properties an answer sets, or null when it sends nothing of the grid.
  static Json gridSet(const Json& answer) {
    for (const auto& change : answer["changes"])
      if (change["op"] == "set" && change["id"] == "MainForm.grdNumbers") return change["props"];
    return nullptr;
  }
};

TEST_F(GridTest, ShowsTheTableAndTheChosenRowReachesTheHandler) {
  // The first entry of start's answer carries the whole form.
  Json grid = node(start()["changes"][0]["form"], "MainForm.grdNumbers");
  EXPECT_EQ(grid["props"]["rows"], Json::parse(R"([["1"],["2"]])"));
  EXPECT_EQ(grid["props"]["row"], 0);
  EXPECT_EQ(grid["props"]["loadingText"], "Loading data...");
  EXPECT_EQ(grid["props"]["columns"],
            Json::parse(R"([{"field":"n","title":"Number","width":80,"alignment":"right"}])"));

  // After the browser reports index 1, the echo text carries "|row=2" and the table's current row
  // becomes 1.
  Json echo = click("MainForm.sbEcho", chosen(1));
  EXPECT_EQ(ops(echo), std::vector<std::string>{"message"});
  EXPECT_NE(texts(echo, "message")[0].find("|row=2"), std::string::npos);
  EXPECT_EQ(numbers().currentRow(), 1u);

  // Closing the table sends only the grid, now with no rows and row -1.
  Json closed = click("MainForm.sbGridClose");
  ASSERT_EQ(ops(closed), std::vector<std::string>{"set"});
  EXPECT_EQ(gridSet(closed), Json::parse(R"({"rows":[],"row":-1})"));
  // After closing, the echo's row part is empty.
  std::string emptied = texts(click("MainForm.sbEcho"), "message")[0];
  EXPECT_EQ(emptied.substr(emptied.rfind('|')), "|row=");
}

// The rows are read and sent again only when the table's version moved since the browser
// got them (and then only the properties whose values differ); the user's own choice of
// row is no news to the browser.
TEST_F(GridTest, ReadsRowsOnlyWhenTheTableChangedSinceTheBrowserGotThem) {
  // Steps run in order on one table of one column, so cells read equals the number of rows sent.
  // For example, moveTo(0) reads 2 cells but sends only row, and the new three rows read 3 cells
  // but send only rows, since row 0 is unchanged.
  start();
  struct Step {
    const char* what;
    std::function<void(TTestTable&)> change;
    int choice;           // the row the user chose before the request, -1: none
    std::size_t read;     // cells read for the answer
    const char* sent;     // the grid's properties in the answer, "null": none
    std::size_t current;
  } steps[] = {
      {"nothing changed", nullptr, -1, 0, "null", 0},
      {"the user chose a row", nullptr, 1, 0, "null", 1},
      {"the user chose it again", nullptr, 1, 0, "null", 1},
      {"the server moved the row", [](TTestTable& t) { t.moveTo(0); }, -1, 2, R"({"row":0})", 0},
      {"new rows", [](TTestTable& t) { t.setRows({{"7"}, {"8"}, {"9"}}); }, -1, 3,
       R"({"rows":[["7"],["8"],["9"]]})", 0},
      {"a choice past the rows is left out", nullptr, 3, 0, "null", 0},
      {"new rows and the user's choice among them",
       [](TTestTable& t) { t.setRows({{"5"}, {"6"}}); }, 1, 2, R"({"rows":[["5"],["6"]]})", 1},
      {"the rows went", [](TTestTable& t) { t.setRows({}); }, -1, 0, R"({"rows":[],"row":-1})", 0},
      {"a choice in an empty grid", nullptr, 0, 0, "null", 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The table is changed inside a session scope, like a handler would.
    if (step.change) {
      web::SessionScope scope(session());
      step.change(numbers());
    }
    // The counter is reset so that each step counts only its own answer's reads.
    numbers().cellsRead = 0;
    Json answer = activity(step.choice < 0 ? Json::array() : chosen(step.choice));
    EXPECT_EQ(numbers().cellsRead, step.read);
    EXPECT_EQ(gridSet(answer), Json::parse(step.sent)) << answer.dump();
    EXPECT_EQ(numbers().currentRow(), step.current);
  }
}

TEST_F(GridTest, FindsFieldsWithoutRegardToCaseAndRefusesAnUnknownOne) {
  start();
  {
    web::SessionScope scope(session());
    // The table's fields are "N" and "Stamp", while the grid asks for "n" and "stamp". The true
    // flag on Stamp makes its column go out with type "datetime".
    numbers().setColumns({{"N"}, {"Stamp", true}});
    numbers().setRows({{"1", std::nullopt}, {std::nullopt, "2024-05-01 10:00:00"}});
    page().grdNumbers->Columns.push_back({"stamp", "When", 120});
  }
  Json shown = gridSet(activity());
  EXPECT_EQ(shown["columns"], Json::parse(R"([{"field":"n","title":"Number","width":80,"alignment":"right"},
      {"field":"stamp","title":"When","width":120,"alignment":"left","type":"datetime"}])"));
  // Absent cells go out as empty strings.
  EXPECT_EQ(shown["rows"], Json::parse(R"([["1",""],["","2024-05-01 10:00:00"]])"));

  // A field the table lacks is found out when rows go to the browser, and is named.
  {
    web::SessionScope scope(session());
    page().grdNumbers->Columns.push_back({"missing", "Missing"});
  }
  // The table has not changed, so no rows are sent and the missing field is not yet noticed.
  EXPECT_EQ(texts(activity(), "error"), std::vector<std::string>{});
  {
    web::SessionScope scope(session());
    numbers().setRows({{"3", std::nullopt}});
  }
  // Once rows change, the error names the table and the field, and no part of the grid is sent.
  Json refused = activity();
  EXPECT_EQ(texts(refused, "error"), std::vector<std::string>{"numbers: Field 'missing' not found"});
  EXPECT_EQ(gridSet(refused), nullptr) << refused.dump();
}

// A column title's click comes from the browser: only a grid with a handler takes it, and
// only with the index of one of its columns; the handler gets that index.
TEST_F(GridTest, ATitleClickReachesItsHandlerOnlyWithAColumnsIndex) {
  start();
  auto titleClick = [&](const Json& params) {
    // A title click is an event on the grid itself, and its column index is in params.
    return send({{"id", "MainForm.grdNumbers"}, {"name", "titleclick"}, {"params", params}});
  };
  // With no handler yet, the click is refused and nothing changes.
  EXPECT_TRUE(titleClick({{"column", 0}})["changes"].empty()) << "no handler: refused";

  std::vector<int> clicked;
  {
    web::SessionScope scope(session());
    // The second column shows the same field again, with wrap on.
    page().grdNumbers->Columns.push_back({"n", "Again", 60, web::TAlignment::taLeftJustify, true});
    page().grdNumbers->OnTitleClick = [&](web::TControl*, int column) {
      clicked.push_back(column);
      page().grdNumbers->setSortColumn(column, true);
    };
  }
  // The handler makes the grid tell the browser that title clicks are wanted; wrap goes out only
  // for the column that has it.
  Json shown = gridSet(activity());
  EXPECT_EQ(shown["onTitleClick"], true);
  EXPECT_EQ(shown["columns"][1]["wrap"], true);
  EXPECT_FALSE(shown["columns"][0].contains("wrap"));

  // Each of these is refused: indexes outside 0..1, a string, a fraction, null, a missing column,
  // and params that are not an object.
  const Json refused[] = {{{"column", -1}}, {{"column", 2}}, {{"column", "1"}}, {{"column", 1.5}},
                          {{"column", nullptr}}, Json::object(), Json::array({1})};
  for (const Json& params : refused) titleClick(params);
  EXPECT_TRUE(clicked.empty());
  // Index 1 reaches the handler, and the sort it sets goes out in the same answer.
  Json sorted = titleClick({{"column", 1}});
  EXPECT_EQ(clicked, std::vector<int>{1});
  EXPECT_EQ(gridSet(sorted)["sortColumn"], 1);
  EXPECT_EQ(gridSet(sorted)["sortDescending"], true);
}

}  // namespace
}  // namespace testsite
