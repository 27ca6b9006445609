// Controls, their properties and what they record for the browser.

#include <filesystem>
#include <fstream>

#include "tests/web/TestClient.h"
#include "web/SharedLines.h"

namespace testsite {
namespace {

using web::Json;

TEST(ColorToCss, ConvertsBlueGreenRedValuesAndSystemColours) {
  struct Case {
    web::TColor color;
    const char* css;
  } cases[] = {{web::clNone, ""},         {web::clWindow, "#ffffff"}, {web::clWhite, "#ffffff"},
               {web::clBlack, "#000000"}, {0x804000, "#004080"},      {0x0000FF, "#ff0000"},
               {0x00FF00, "#00ff00"},     {0x123456, "#563412"}};
  for (const Case& c : cases) EXPECT_EQ(web::colorToCss(c.color), c.css) << std::hex << c.color;
}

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
  EXPECT_EQ(module.pageFromTemplate({"[###message###]|[###message###]|[###url###]"}, "a<b>&[###url###]", "/"),
            "a&lt;b&gt;&amp;[###url###]|a&lt;b&gt;&amp;[###url###]|/\r\n");
  EXPECT_EQ(module.StartPath.back(), '/');
}

TEST(SharedLines, OneListPerFileAndContents) {
  using Lines = std::vector<std::string>;
  web::SharedLines a = web::internLines("/shared/a", Lines{"x", "y"});
  EXPECT_EQ(web::internLines("/shared/a", Lines{"x", "y"}).get(), a.get());
  EXPECT_NE(web::internLines("/shared/b", Lines{"x", "y"}).get(), a.get());
  web::SharedLines changed = web::internLines("/shared/a", Lines{"x", "z"});
  EXPECT_NE(changed.get(), a.get());
  EXPECT_EQ(*a, (Lines{"x", "y"}));
  EXPECT_EQ(*changed, (Lines{"x", "z"}));
  EXPECT_EQ(web::internLines("/shared/a", Lines{"x", "z"}).get(), changed.get());
  // Back to the first text: the latest list is the one compared, so a fresh one is made.
  EXPECT_EQ(*web::internLines("/shared/a", Lines{"x", "y"}), (Lines{"x", "y"}));
  EXPECT_EQ(web::internLines("/shared/empty", Lines{})->size(), 0u);
}

class ControlTest : public EngineTest {
protected:
  void SetUp() override { start(); }
};

TEST_F(ControlTest, ASetterRecordsOnlyRealChangesOfShownForms) {
  web::SessionScope scope(session());
  TTestPage& p = page();
  p.lblStatus->setCaption("Shown 1");
  p.edName->setText("");
  EXPECT_EQ(session().takeChanges(), Json::array());

  TTestWindow window;  // never shown: nothing goes out
  window.lblWindow->setCaption("unseen");
  EXPECT_EQ(session().takeChanges(), Json::array());

  p.lblStatus->setCaption("one");
  p.lblStatus->setColor(0x0000FF);
  p.lblStatus->setCaption("two");
  p.edName->setText("typed");
  Json changes = session().takeChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], Json::parse(R"({"op":"set","id":"MainForm.lblStatus","props":{"caption":"two","color":"#ff0000"}})"));
  EXPECT_EQ(changes[1]["id"], "MainForm.edName");
}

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
  EXPECT_EQ(node(tree, "MainForm.cbColour")["props"]["itemIndex"], -1);
  EXPECT_EQ(node(tree, "MainForm.frmHtml")["props"]["clientEvents"].size(), 1u);
}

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
  EXPECT_EQ(plain["props"], Json::object());
  EXPECT_EQ(plain["children"].size(), 3u);
  EXPECT_EQ(plain["children"][0], Json::parse(R"({"id":"Plain.panClick","kind":"panel","props":{"onClick":true}})"));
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
  EXPECT_EQ(p.panLeft->Left() + p.panLeft->Top() + p.panLeft->Width() + p.panLeft->Height(), 10);
  p.panLeft->setColor(web::clWindow);
  EXPECT_EQ(p.panLeft->Color(), web::clWindow);
  p.panLeft->setAlign(web::TAlign::alRight);
  EXPECT_EQ(p.panLeft->Align(), web::TAlign::alRight);
  p.lblName->setCaptionHtml("a&nbsp;b");
  p.lblName->setCaption("plain");
  EXPECT_EQ(p.lblName->prop("captionHtml"), false);
  p.lblName->setFontHeight(20);
  EXPECT_EQ(p.lblName->prop("font")["size"], 20);
  p.cbColour->setItemIndex(5);
  EXPECT_EQ(p.cbColour->ItemIndex(), -1);
  p.cbColour->setItemIndex(1);
  p.cbColour->setItems({"only"});
  EXPECT_EQ(p.cbColour->ItemIndex(), -1);
  EXPECT_TRUE(p.sbMessage->interactive());
  EXPECT_FALSE(p.sbHidden->interactive());
  p.panTop->setEnabled(false);
  EXPECT_FALSE(p.sbMessage->interactive());
}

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
  auto folder = std::filesystem::temp_directory_path() / ("quorvel-picture-" + sessionId);
  std::filesystem::create_directories(folder);
  struct Case {
    const char* file;
    std::string bytes;
    const char* prefix;  // nullptr: refused
  } cases[] = {{"a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "jfif", "data:image/jpeg;base64,/9j/4"},
               {"b.png", testPicturePng(), "data:image/png;base64,iVBORw0KGgo"},
               {"c.png", "plain text", nullptr},
               {"d.jpg", "", nullptr}};
  auto* image = page().imgPicture;
  for (const Case& c : cases) {
    std::ofstream(folder / c.file, std::ios::binary) << c.bytes;
    std::string before = image->prop("src");
    if (c.prefix) {
      image->loadFromFile((folder / c.file).string());
      EXPECT_EQ(image->prop("src").get<std::string>().rfind(c.prefix, 0), 0u) << c.file;
    } else {
      EXPECT_THROW(image->loadFromFile((folder / c.file).string()), std::runtime_error) << c.file;
      EXPECT_EQ(image->prop("src"), before);
    }
  }
  try {
    image->loadFromFile(folder.string());
    ADD_FAILURE() << "a folder loaded as a picture";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos);
  }
  EXPECT_THROW(image->loadFromFile((folder / "missing.png").string()), std::runtime_error);
  image->clear();
  EXPECT_EQ(image->prop("src"), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace testsite
