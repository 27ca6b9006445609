// The front page: colours, sizing to the browser's width, and the texts written into its
// four frames.

#include <set>

#include "editor/NewStoryUnit.h"
#include "front/Main.h"
#include "session/MainModule.h"
#include "tests/site/SiteFixture.h"

using web::TColor;

// The expected values put the first pair of hex digits in the lowest byte, so "#FF8000" gives
// 0x000080FF. Digits after the sixth are ignored, as "#FF800080" shows. A text that starts with
// '#' but has bad or missing digits gives the fallback passed as the second argument (0xFFFFFF
// here). A text without '#' gives web::clNone whatever the fallback is. "#000000" checks that
// black is not mistaken for a failure.
TEST(HtmlToColor, ConvertsHtmlColourTexts) {
  struct Case {
    const char* text;
    TColor expected;
  } cases[] = {
      {"#FF8000", 0x000080FF}, {"#ff8000", 0x000080FF}, {"#FF800080", 0x000080FF},
      {"#9B0505", 0x0005059B}, {"#abc", 0x00000CAB},    {"#", 0xFFFFFF},
      {"#12345G", 0xFFFFFF},   {"white", web::clNone},  {"clWhite", web::clNone},
      {"", web::clNone},       {"rgb(1,2,3)", web::clNone}, {"#000000", 0x000000},
  };
  // Streaming c.text names the failing row, because the loop runs all rows under one test.
  for (const Case& c : cases) EXPECT_EQ(HtmlToColor(c.text, 0xFFFFFF), c.expected) << c.text;
}

// Each helper reads MainForm() inside inSession, the same way the test bodies below touch the
// form, and copies the values out before returning.
class FrontPage : public SiteTest {
protected:
  // A snapshot of the front page's layout: control widths, the box's left edge, the header's
  // height and three visibilities.
  struct Sizes {
    int front, left, right, ftFrame, boxWidth, boxLeft, header;
    bool boxVisible, topVisible, menuVisible;
  };
  // s{} zero-fills every field before inSession fills it.
  Sizes sizes() {
    Sizes s{};
    inSession([&] {
      TMainForm* f = MainForm();
      // The brace list fills Sizes in declaration order. Reordering either one silently swaps
      // values between same-typed fields instead of failing to compile.
      s = {f->panFront->Width(), f->panLeft->Width(), f->panRight->Width(), f->ftFrame->Width(),
           f->panFrontTop->Width(), f->panFrontTop->Left(), f->panHeader->Height(),
           f->panFrontTop->Visible(), f->panTop->Visible(), f->menuFrame->Visible()};
    });
    return s;
  }
  // Takes a pointer to a TMainForm member, so one helper serves every frame the tests read
  // (header, menu, ticker, ftFrame, ftLinks, readsFrame). The member is applied to MainForm()
  // inside the session.
  std::string frameHtml(web::TWebHTMLFrame* TMainForm::*frame) {
    std::string html;
    inSession([&] { html = (MainForm()->*frame)->HTML(); });
    return html;
  }
  // Checks that the frame's HTML begins with the module's script text and returns what follows.
  // The expected literals below therefore hold only what the form appends. If html is shorter than
  // the prefix, the final substr throws std::out_of_range.
  std::string afterScript(const std::string& html, const TStringList& script) {
    std::string prefix = textOf(script);
    EXPECT_EQ(html.substr(0, prefix.size()), prefix);
    return html.substr(prefix.size());
  }
};

TEST_F(FrontPage, SizesFollowTheBrowserWidth) {
  struct Case {
    int width, front, side, ftFrame, boxWidth, boxLeft, header;
    bool full;
  } cases[] = {
      {1443, 1240, 102, 930, 274, 965, 80, true},
      {1323, 1240, 42, 930, 274, 965, 80, true},
      {1281, 1240, 20, 930, 274, 965, 80, true},
      {1280, 1240, 20, 932, 288, 952, 80, true},
      {1000, 960, 20, 722, 218, 742, 80, true},
      {865, 825, 20, 620, 185, 640, 80, true},
      {864, 824, 20, 824, 184, 640, 50, false},
  };
  // One session is started and each row then resizes it through a screenresize event, so the rows
  // test relayout in place rather than a first show. The height stays at 900 throughout.
  start(1443);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    event("MainForm", "screenresize", {{"width", c.width}, {"height", 900}});
    Sizes s = sizes();
    // The rows cap the front column at 1240 above a width of 1280 and make it width − 40 at or
    // below it: 1000 gives 960, and 864 gives 824.
    EXPECT_EQ(s.front, c.front);
    // The left and right panels are checked against one shared side value. Widths from 1281 down
    // keep it at 20.
    EXPECT_EQ(s.left, c.side);
    EXPECT_EQ(s.right, c.side);
    // The 1281/1280 pair has the same front width (1240) but a different inner split: ftFrame 930
    // vs 932, box 274 vs 288. That pair pins where the split changes.
    EXPECT_EQ(s.ftFrame, c.ftFrame);
    EXPECT_EQ(s.boxLeft, c.boxLeft);
    EXPECT_EQ(s.boxWidth, c.boxWidth);  // computed also while the box is hidden
    EXPECT_EQ(s.header, c.header);
    // From 865 down to 864 the box, top panel and menu all hide together. At that width the header
    // drops from 80 to 50 and ftFrame takes the whole front width (824).
    EXPECT_EQ(s.boxVisible, c.full);
    EXPECT_EQ(s.topVisible, c.full);
    EXPECT_EQ(s.menuVisible, c.full);
  }
}

TEST_F(FrontPage, FirstShowUsesTheBrowserWidthAndThemeColours) {
  // 722 is the ftFrame width of the 1000-wide resize row above, so a first show lays out the same
  // way as a later resize.
  Json response = start(1000);
  // A failed start shows up as an "exception" key or as entries in errors(). The dump explains
  // either failure.
  ASSERT_FALSE(response.contains("exception")) << response.dump();
  EXPECT_TRUE(errors(response).empty()) << response.dump();
  Sizes s = sizes();
  EXPECT_EQ(s.ftFrame, 722);
  inSession([] {
    TMainForm* f = MainForm();
    const themeTYpe& theme = MainModule().curTheme;
    // The theme's HTML colour texts go through HtmlToColor with the same 0xFFFFFF fallback the
    // conversion test uses.
    EXPECT_EQ(f->panLeft->Color(), HtmlToColor(theme.sidePanelCol, 0xFFFFFF));
    EXPECT_EQ(f->panRight->Color(), f->panLeft->Color());
    EXPECT_EQ(f->panFront->Color(), HtmlToColor(theme.siteBgCol, 0xFFFFFF));
    EXPECT_EQ(f->panTop->Color(), HtmlToColor(theme.topPanelCol, 0xFFFFFF));
    // At first show the front column is visible and the story panel hidden.
    EXPECT_TRUE(f->panFront->Visible());
    EXPECT_FALSE(f->panStory->Visible());
  });
}

TEST_F(FrontPage, HeaderMenuAndTickerTexts) {
  // Gives every header and menu setting of theme 1 a distinct value, so each can be spotted in the
  // frame texts below.
  db.exec("update theme set headerBgCol='#101010', sloganFont='italic 18px Georgia', "
          "imgLogo80url='/images/l80.png', imgLogo50url='/images/l50.png', menubgcol='#202020', "
          "menuLineCol='#303030', menutextcol='#404040', menuhovercol='#505050', menuFont='bold 15px Arial' "
          "where theme_id=1; update setup set slogan='News you can use'");
  // The two type-1 items are inserted out of order, and 'Hidden' belongs to menu type 2. The
  // expected menu lists Home before World and leaves Hidden out.
  db.exec("delete from menu where menutype_id = 1; insert into menu (title, menuindex, menutype_id) "
          "values ('World', 2, 1), ('Home', 1, 1), ('Hidden', 0, 2)");
  // The new database content is read by this start, which is why the ticker part below calls
  // start() again after changing its table.
  start();
  TStringList headerScript, menuScript, tickerScript;
  // Copies the module's three scripts, so afterScript can strip them from each frame.
  inSession([&] {
    headerScript = *MainModule().headerScript;
    menuScript = *MainModule().menuScript;
    tickerScript = *MainModule().tickerScript;
  });
  // Every assignment line ends in \r\n. The header ends with a call to resizeHeaderCanvas before
  // </script>.
  EXPECT_EQ(afterScript(frameHtml(&TMainForm::headerFrame), headerScript),
            "headerBgCol = \"#101010\";\r\nsloganFont = \"italic 18px Georgia\";\r\n"
            "sloganText = \"News you can use\";\r\nimgLogo80.src =\"/images/l80.png\";\r\n"
            "imgLogo50.src =\"/images/l50.png\";\r\nresizeHeaderCanvas();</script>");
  EXPECT_EQ(afterScript(frameHtml(&TMainForm::menuFrame), menuScript),
            "menuBgCol = \"#202020\";\r\nmenuLineCol = \"#303030\";\r\nmenuTextCol = \"#404040\";\r\n"
            "menuHoverCol = \"#505050\";\r\nmenuFont = \"bold 15px Arial\";\r\n"
            "function getMenuData(){mText = [];\r\n"
            "mText.push({ id: 1, title:\"Home\"});\r\nmText.push({ id: 2, title:\"World\"});\r\n"
            "};resizeMenuCanvas();</script>");
  // The ticker's items follow its script, in their order; a headline has only its text.
  db.exec("delete from ticker; insert into ticker (tickerindex, label, value, changepct, headline) values "
          "(2, '', '', NULL, 'Ferry </script> back'), (1, 'DAX', '17,716.71', -0.35, ''), (3, 'GOLD', '1', NULL, '')");
  // A fresh start picks up the ticker rows just written.
  start();
  inSession([&] { tickerScript = *MainModule().tickerScript; });
  // changepct NULL is written as change: 0. The "</script>" in the headline becomes \x3C/script>,
  // so it cannot end the script block early.
  EXPECT_EQ(afterScript(frameHtml(&TMainForm::tickerFrame), tickerScript),
            "<script>\r\ncourierTicker.items = [];\r\n"
            "courierTicker.items.push({ label: \"DAX\", value: \"17,716.71\", change: -0.35 });\r\n"
            "courierTicker.items.push({ text: \"Ferry \\x3C/script> back\" });\r\n"
            "courierTicker.items.push({ label: \"GOLD\", value: \"1\", change: 0 });\r\n"
            "resizeTickerCanvas();</script>");
  // The memo holds the same script text, followed directly by the resize call, with none of the
  // item lines the ticker frame gets.
  inSession([&] {
    EXPECT_EQ(MainForm()->Memo1->Text(), textOf(tickerScript) + "resizeTickerCanvas();</script>");
  });
}

// With no menu rows, getMenuData is still opened and closed with an empty mText, and
// resizeMenuCanvas still runs.
TEST_F(FrontPage, EmptyMenuStillClosesTheDataFunction) {
  db.exec("delete from menu");
  start();
  std::string html = frameHtml(&TMainForm::menuFrame);
  const std::string tail = "function getMenuData(){mText = [];\r\n};resizeMenuCanvas();</script>";
  // Only the tail is compared. The front of the frame is the module's menu script.
  EXPECT_EQ(html.substr(html.size() - tail.size()), tail);
}

TEST_F(FrontPage, FeaturedTextsAreWrittenAsScriptStrings) {
  struct Case {
    const char* title;
    const char* written;
  } cases[] = {
      {"Markets", "Markets"},
      {"Say \"cheese\"", "Say \\\"cheese\\\""},
      {"</script><script>alert(1)</script>", "\\x3C/script>\\x3Cscript>alert(1)\\x3C/script>"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"caf\xC3\xA9 \xF0\x9F\x93\xB0", "caf\xC3\xA9 \xF0\x9F\x93\xB0"},
      {"sep\xE2\x80\xA8" "arator", "sep\\u2028arator"},
  };
  // With every other story inactive, story 9000 is the only featured entry, so the whole getFTData
  // tail can be predicted.
  db.exec("update story set active = 0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Removes the previous row's story, so id 9000 can be reused.
    db.exec("delete from story where story_id = 9000");
    data::Connection connection(db.settings());
    // A bound :title parameter carries the raw text into the database. The quotes and backslashes
    // in the cases would otherwise need SQL escaping in a db.exec string.
    data::Query insert(connection, "insert",
                       {"insert into story (story_id, type_id, storyindex, active, created, updated, author_id, contributor_id,",
                        "title, shorttext, text, tags, frontimg_url, thumbimg_url, storyimg_url, origimg_url)",
                        "values (9000, 1, 3, 1, now(), NULL, 1, 1, :title, '', 'x', '',",
                        "'/images/a.jpg', '', '', '')"});
    insert.setString("title", c.title);
    insert.execSQL();
    // The featured section is read at start, so each title needs its own start.
    start();
    std::string html = frameHtml(&TMainForm::ftFrame);
    // The written id is the storyindex (3), not story_id 9000. An empty thumbnail gives img:"".
    std::string expected = std::string(" function getFTData(){fText = [];\r\nfText.push({ id: 3, title:\"") +
                           c.written + "\", imgsrc: \"/images/a.jpg\", img:\"\"});\r\n};resizeFtCanvas();</script>";
    // Guards the substr below, which would throw if the frame were shorter than the expected tail.
    ASSERT_GE(html.size(), expected.size());
    EXPECT_EQ(html.substr(html.size() - expected.size()), expected);
  }
}

// The story's storyindex is NULL, and the id is taken from storyindex, so it is written as id:
// null.
TEST_F(FrontPage, NullIndexIsWrittenAsNull) {
  db.exec("update story set active = 0; insert into story (story_id, type_id, storyindex, active, created, updated, "
          "author_id, contributor_id, title, shorttext, text, tags, frontimg_url, thumbimg_url, storyimg_url, origimg_url) "
          "values (9001, 1, NULL, 1, now(), NULL, 1, 1, "
          "'No index', '', 'x', '', '/images/a.jpg', '', '', '')");
  start();
  EXPECT_NE(frameHtml(&TMainForm::ftFrame).find("fText.push({ id: null, title:\"No index\""), std::string::npos);
}

TEST_F(FrontPage, FeaturedSectionFollowsTheDatabase) {
  start();
  std::string before = frameHtml(&TMainForm::ftFrame);
  // Only active stories of type 1, by index; an inactive one and one of type 2 never show.
  EXPECT_EQ(before.find("inactive"), std::string::npos);
  // Renames the story that fills slot 1 of the featured section.
  db.exec("update story set title = 'Rewritten headline' where storyindex = 1 and active = 1 and type_id = 1");
  // Calling loadFTSection inside the session rewrites ftFrame without starting again.
  inSession([] { MainForm()->loadFTSection(); });
  std::string after = frameHtml(&TMainForm::ftFrame);
  EXPECT_NE(after.find("Rewritten headline"), std::string::npos);
  // The ids are storyindex values, so slot 1 must come before slot 2 in the frame.
  std::size_t pos1 = after.find("id: 1,"), pos2 = after.find("id: 2,");
  ASSERT_NE(pos1, std::string::npos);
  EXPECT_LT(pos1, pos2);
}

TEST_F(FrontPage, ShowSequenceStopsAtTheFailingStep) {
  // Dropping the menu table makes the menu step of the show fail.
  db.exec("drop table menu");
  Json response = start();
  ASSERT_FALSE(response.contains("exception")) << "a failing show is an error message, not the end";
  // Exactly one error comes back, and it names the menu.
  ASSERT_EQ(errors(response).size(), 1u) << response.dump();
  EXPECT_NE(errors(response)[0].find("menu"), std::string::npos);
  // The steps run header, then menu, then ticker and featured. The frames show where the sequence
  // stopped.
  EXPECT_FALSE(frameHtml(&TMainForm::headerFrame).empty()) << "the header was written before the menu";
  EXPECT_TRUE(frameHtml(&TMainForm::tickerFrame).empty()) << "nothing after the failing step runs";
  EXPECT_TRUE(frameHtml(&TMainForm::ftFrame).empty());
  // The session goes on.
  Json resize = event("MainForm", "screenresize", {{"width", 1000}, {"height", 800}});
  // After the failed show, the same session still answers events without errors.
  EXPECT_TRUE(errors(resize).empty());
}

TEST_F(FrontPage, StoryPanelClickReturnsToTheFrontColumn) {
  start();
  // Puts the form into its story view directly, without opening a story.
  inSession([] {
    MainForm()->panFront->setVisible(false);
    MainForm()->panStory->setVisible(true);
  });
  click("MainForm.panStory");
  inSession([] {
    EXPECT_TRUE(MainForm()->panFront->Visible());
    EXPECT_FALSE(MainForm()->panStory->Visible());
  });
}

// The "Edit" controls are an editor's alone: a visitor from elsewhere neither sees them nor
// gets anything from a click on them. An editor's edits the story shown.
TEST_F(FrontPage, OnlyAnEditorSeesTheEditControlsAndTheStoryOneEditsThatStory) {
  // Started from another address than the default start(), which the second half uses for the
  // editor.
  start(1443, 900, "203.0.113.7");
  inSession([] {
    EXPECT_FALSE(MainForm()->btnEdit->Visible());
    MainForm()->openStory(1, false);
    EXPECT_FALSE(MainForm()->btnEditStory->Visible());
  });
  // Clicking the hidden buttons by id opens nothing. The refusal holds at the server, not just in
  // what is drawn.
  EXPECT_FALSE(opensForm(click("MainForm.btnEditStory"), "NewStoryForm"));
  EXPECT_FALSE(opensForm(click("MainForm.btnEdit"), "EditForm"));

  // The default start() is the editor's, so the Edit button shows at once.
  start();
  inSession([] {
    EXPECT_TRUE(MainForm()->btnEdit->Visible());
    EXPECT_FALSE(MainForm()->btnEditStory->Visible()) << "no story is shown";
    MainForm()->openStory(2, false);
    // The story button appears once a story is open.
    EXPECT_TRUE(MainForm()->btnEditStory->Visible());
  });
  Json opened = click("MainForm.btnEditStory");
  EXPECT_TRUE(opensForm(opened, "NewStoryForm")) << opened.dump();
  inSession([] {
    // The form opens on the story that was shown, with the edit caption.
    EXPECT_EQ(NewStoryForm()->storyID, 2);
    EXPECT_EQ(NewStoryForm()->FormCaption(), "Edit Story");
  });
}

// The memo with the ticker's script, the three labels and the badge box are layout aids:
// readers see them only when the setup says so, and their content is the same either way.
TEST_F(FrontPage, LayoutAidsShowOnlyWhenTheSetupAsks) {
  // Runs the same checks with the setup flag off (0) and on (1).
  for (int shown : {0, 1}) {
    SCOPED_TRACE(shown);
    db.exec("update setup set showlayoutaids = " + std::to_string(shown));
    // The flag is read at start, so each pass starts again.
    start(1443);
    inSession([&] {
      TMainForm* f = MainForm();
      // Every aid's visibility follows the flag. aid->Name() names the failing control.
      for (web::TControl* aid : std::initializer_list<web::TControl*>{f->Memo1, f->Label1, f->Label2, f->Label3,
                                                                      f->Panel1, f->Image1})
        EXPECT_EQ(aid->Visible(), shown == 1) << aid->Name();
      // panFrontTop stays visible either way; the flag only switches its border.
      EXPECT_TRUE(f->panFrontTop->Visible());
      EXPECT_EQ(f->panFrontTop->BorderStyle(),
                shown == 1 ? web::TBorderStyle::ubsSingle : web::TBorderStyle::ubsNone);
      // Captions and the memo's text are the same in both passes.
      EXPECT_EQ(f->Label2->Caption(), "USA");
      EXPECT_EQ(f->Panel1->Caption(), "VIRAL");
      EXPECT_EQ(f->Memo1->Text(), textOf(*MainModule().tickerScript) + "resizeTickerCanvas();</script>");
    });
  }
}

// Each headline the featured frame draws is a link to its own story: the addresses go by
// slot, also for stories that share a place, while the featured frame's lines stay as they are.
TEST_F(FrontPage, FeaturedHeadlinesLinkToTheirStories) {
  // Values are given by the story table's column order. Two stories share storyindex 2.
  db.exec("update story set active = 0; insert into story values "
          "(9101, 1, 2, 1, now(), NULL, 1, 1, 'Second', '', 'x', '', '', '', '', '', 1, NULL),"
          "(9102, 1, 1, 1, now(), NULL, 1, 1, 'First', '', 'x', '', '', '', '', '', 1, NULL),"
          "(9103, 1, 2, 1, now(), NULL, 1, 1, 'Also second', '', 'x', '', '', '', '', '', 1, NULL)");
  start();
  std::string links = frameHtml(&TMainForm::ftLinks);
  // There is one path per featured slot, in slot order. The two stories on index 2 keep separate
  // entries.
  EXPECT_NE(links.find("courierFtPaths = [\"/story/9102\",\"/story/9101\",\"/story/9103\"];"), std::string::npos)
      << links;
  std::string featured = frameHtml(&TMainForm::ftFrame);
  EXPECT_EQ(featured.find("/story/"), std::string::npos) << "the featured frame's own lines are unchanged";
}

// Without its layout aids the box beside the featured frame lists the most read stories of
// the last day, or the newest while nothing has been read.
TEST_F(FrontPage, TheBoxBesideTheFeaturedFrameListsTheMostRead) {
  // With no reads recorded, the box lists the newest stories under "Latest".
  db.exec("delete from story_reads");
  start();
  std::string html = frameHtml(&TMainForm::readsFrame);
  EXPECT_NE(html.find("<h2>Latest</h2>"), std::string::npos) << html;
  EXPECT_LT(html.find("/story/8"), html.find("/story/1")) << "newest first";
  // Both reads fall in the current hour. Story 5 has 9 reads against story 3's 7, so it leads the
  // "Most read" list.
  db.exec("insert into story_reads values (3, date_format(now(), '%Y-%m-%d %H:00:00'), 7), "
          "(5, date_format(now(), '%Y-%m-%d %H:00:00'), 9)");
  start();
  html = frameHtml(&TMainForm::readsFrame);
  EXPECT_NE(html.find("<h2>Most read</h2>\n<ol>\n<li><a href=\"/story/5\">"), std::string::npos) << html;
  EXPECT_LT(html.find("/story/5"), html.find("/story/3"));
  // With layout aids on, the reads frame is hidden.
  db.exec("update setup set showlayoutaids = 1");
  start();
  inSession([] { EXPECT_FALSE(MainForm()->readsFrame->Visible()); });
}

// When the content changes the open page reads it anew and the browser gets only what
// differs; the story the reader has open stays open, as it now stands.
TEST_F(FrontPage, ARefreshSendsOnlyWhatChangedAndKeepsTheOpenStory) {
  start();
  // Opens story 1, so the later refreshes happen with a story on screen.
  event("MainForm", "navigate", {{"path", "/story/1"}});
  // Collects the ids of "set" changes, which are the controls the refresh resends.
  auto setIds = [](const Json& response) {
    std::set<std::string> ids;
    for (const Json& change : response["changes"])
      if (change["op"] == "set") ids.insert(change["id"].get<std::string>());
    return ids;
  };
  EXPECT_EQ(setIds(event("MainForm", "refresh")), std::set<std::string>{}) << "nothing changed, nothing sent";

  // A breaking-news text resends the breaking panel and Panel3, and nothing else.
  db.exec("update setup set breakingnews = 'Ferry service suspended'");
  Json breaking = event("MainForm", "refresh");
  EXPECT_EQ(setIds(breaking), (std::set<std::string>{"MainForm.Panel3", "MainForm.panBreakingText"}));
  EXPECT_NE(propsSet(breaking, "MainForm.panBreakingText").dump().find("Ferry service suspended"), std::string::npos);

  // Renaming the open story resends its frame, while the unchanged header is not sent.
  db.exec("update story set title = 'Bridge reopens at last' where story_id = 1");
  Json story = event("MainForm", "refresh");
  EXPECT_TRUE(setIds(story).count("MainForm.storyFrame")) << story.dump();
  EXPECT_NE(propsSet(story, "MainForm.storyFrame").dump().find("Bridge reopens at last"), std::string::npos);
  EXPECT_FALSE(setIds(story).count("MainForm.headerFrame")) << "the header did not change";
  // The refresh leaves the story view open.
  inSession([] {
    EXPECT_TRUE(MainForm()->panStory->Visible());
    EXPECT_FALSE(MainForm()->panFront->Visible());
  });
}
