// The site's own settings in the content editor (CMS Setup, Main Menu, Ticker), driven as an
// editor's browser drives them, and what the next visitor's front page then shows.

#include "editor/EditUnit.h"
#include "editor/SiteSetupUnit.h"
#include "front/Main.h"
#include "session/MainModule.h"
#include "tests/site/SiteFixture.h"

namespace {

// Builds one changed value as the browser sends it with an event.
web::Json value(const std::string& id, web::Json v) { return {{"id", id}, {"value", std::move(v)}}; }

}  // namespace

TEST(SiteColour, TakesOnlyHashAndSixHexDigits) {
  struct Case {
    const char* text;
    std::optional<web::TColor> colour;
  } cases[] = {
      {"#7A1712", 0x12177A}, {"#ffffff", 0xFFFFFF}, {"#000000", 0x000000}, {"#abc", std::nullopt},
      {"#1234567", std::nullopt}, {"#12345G", std::nullopt}, {"7A1712", std::nullopt}, {"red", std::nullopt},
      {"", std::nullopt}, {"#12 456", std::nullopt},
  };
  // The hex digits are read as red, green and blue, and the TColor holds them with red in the
  // lowest byte: "#7A1712" gives 0x12177A.
  for (const Case& c : cases) EXPECT_EQ(siteColour(c.text), c.colour) << c.text;
}

class SiteSettings : public SiteTest {
protected:
  // In these local-editing sessions, clicking the front page's left panel opens the content
  // editor.
  void openEditor() { ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm")); }
  Json saveSetup(Json values) { return click("EditForm.btnSaveSetup", std::move(values)); }
  // The member pointer chooses which of MainForm's frames to read.
  std::string frontFrame(web::TWebHTMLFrame* TMainForm::*frame) {
    std::string html;
    inSession([&] { html = (MainForm()->*frame)->HTML(); });
    return html;
  }
  std::vector<std::string> menuTitles() {
    std::vector<std::string> titles;
    std::string all = db.scalar("select group_concat(title order by menuindex separator '|') from menu "
                                "where menutype_id = 1").value_or("");
    // Unlike `kept`, an empty result still yields one empty title. For example, "A|B" gives {"A",
    // "B"}, and "" gives {""}.
    for (std::size_t from = 0; from <= all.size();) {
      std::size_t bar = all.find('|', from);
      if (bar == std::string::npos) bar = all.size();
      titles.push_back(all.substr(from, bar - from));
      from = bar + 1;
    }
    return titles;
  }
  // Answers the first question in the response through EditForm. Choice 0 goes ahead and choice 1
  // cancels.
  Json answerQuestion(const Json& response, int choice) {
    for (const Json& change : response["changes"])
      if (change["op"] == "confirm")
        return event("EditForm", "confirm", {{"dialog", change["dialog"]}, {"choice", choice}});
    ADD_FAILURE() << "no question: " << response.dump();
    return Json();
  }
};

TEST_F(SiteSettings, TheSetupAndItsThemeAreSavedAndTheNextVisitorGetsThem) {
  start();
  openEditor();
  Json saved = saveSetup({value("EditForm.edSiteName", "Harbour Times"), value("EditForm.edSlogan", "Tides and trade"),
                          value("EditForm.edmenubgcol", "#112233"), value("EditForm.edmenuFont", "bold 16px Georgia")});
  EXPECT_EQ(messages(saved), std::vector<std::string>{"The setup is saved. New visitors see it from their next page load on."});
  EXPECT_EQ(db.scalar("select concat_ws('|', s.sitename, s.slogan, t.menubgcol, t.menuFont) from setup s "
                      "join theme t on t.theme_id = s.theme_id"),
            "Harbour Times|Tides and trade|#112233|bold 16px Georgia");
  // Each colour shows beside its field.
  inSession([] {
    // Each swatch shows the parsed colour, or clNone for text that is not a colour.
    for (const auto& c : EditForm()->siteSetup->colours)
      EXPECT_EQ(c.swatch->Color(), siteColour(c.edit->Text()).value_or(web::clNone)) << c.column;
  });

  // A fresh session stands for the next visitor, who reads the saved setup.
  start();
  inSession([] {
    EXPECT_EQ(MainModule().siteName, "Harbour Times");
    EXPECT_EQ(MainModule().siteSlogan, "Tides and trade");
  });
  const std::string menu = frontFrame(&TMainForm::menuFrame);
  EXPECT_NE(menu.find("menuBgCol = \"#112233\";"), std::string::npos);
  EXPECT_NE(menu.find("menuFont = \"bold 16px Georgia\";"), std::string::npos);
}

TEST_F(SiteSettings, ASiteWithoutItsSetupRowGetsOneWhenSaved) {
  struct Case {
    const char* button;
    Json values;
    const char* stored;
  } cases[] = {
      {"EditForm.btnSaveSetup",
       {value("EditForm.edSiteName", "Fresh Site"), value("EditForm.edBaseUrl", "https://news.example/"),
        value("EditForm.cbTheme", 1)},
       "Fresh Site|https://news.example/|2|"},
      {"EditForm.btnSaveBreaking", {value("EditForm.edBreaking", "First line")}, "|||First line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    db.exec("delete from setup");
    start();
    openEditor();
    // Combobox index 1 is stored as theme_id 2. Saving breaking news alone leaves the other
    // columns NULL, shown here as empty.
    click(c.button, c.values);
    EXPECT_EQ(db.scalar("select concat_ws('|', count(*), group_concat(concat_ws('|', ifnull(sitename, ''), "
                        "ifnull(baseurl, ''), ifnull(theme_id, ''), breakingnews))) from setup"),
              std::string("1|") + c.stored);
  }
}

TEST_F(SiteSettings, AnInvalidOrOverlongValueIsRefusedWithAMessageAndNothingIsSaved) {
  struct Case {
    const char* field;
    std::string value;
    const char* message;
  } cases[] = {
      {"EditForm.edmenubgcol", "red", "Menu background: \u201cred\u201d is not a colour."},
      {"EditForm.edheaderBgCol", "#abc", "Header background: \u201c#abc\u201d is not a colour."},
      {"EditForm.edtopPanelCol", "#12345G", "Top strip: \u201c#12345G\u201d is not a colour."},
      {"EditForm.edsiteBgCol", "", "Page background: \u201c\u201d is not a colour."},
      {"EditForm.edSiteName", std::string(46, 'n'), "The site name may be at most 45 characters long."},
      {"EditForm.edSiteName", "  ", "Please fill in the site name."},
      {"EditForm.edBaseUrl", "javascript:alert(1)", "The base URL must begin with http:// or https://."},
      {"EditForm.edimgLogo80url", "javascript:alert(1)", "Logo, wide screens: must be a path of this site"},
      // Another site's picture: the pages' policy would block it; a browser reads "/\\" as "//".
      {"EditForm.edimgLogo80url", "https://cdn.example/logo.png", "Logo, wide screens: must be a path of this site"},
      {"EditForm.edimgLogo80url", "//evil.example/logo.png", "Logo, wide screens: must be a path of this site"},
      {"EditForm.edimgLogo50url", "/\\evil.example/logo.png", "Logo, small screens: must be a path of this site"},
  };
  start();
  openEditor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + std::string(" = ") + c.value);
    // Snapshot of the saved fields before the refused save, to prove that nothing changed.
    const auto before = db.scalar("select concat_ws('|', s.sitename, s.slogan, t.menubgcol, t.headerBgCol, "
                                  "t.siteBgCol, t.topPanelCol, t.imgLogo80url) from setup s join theme t on "
                                  "t.theme_id = s.theme_id");
    // The other fields are changed too: nothing of them may be saved either.
    Json refused = saveSetup({value("EditForm.edSlogan", "Half saved?"), value(c.field, c.value)});
    ASSERT_EQ(messages(refused).size(), 1u) << refused.dump();
    // The message must begin with the expected text. Position 0 rules out a match further into the
    // message.
    EXPECT_EQ(messages(refused)[0].find(c.message), 0u) << messages(refused)[0];
    EXPECT_EQ(db.scalar("select concat_ws('|', s.sitename, s.slogan, t.menubgcol, t.headerBgCol, t.siteBgCol, "
                        "t.topPanelCol, t.imgLogo80url) from setup s join theme t on t.theme_id = s.theme_id"),
              before);
    // Put back what the next case does not test.
    saveSetup({value(c.field, "")});
    inSession([] { EditForm()->siteSetup->load(); });
  }
}

TEST_F(SiteSettings, MenuEntriesAreAddedRenamedMovedAndRemoved) {
  start();
  openEditor();
  click("EditForm.btnMenuAdd", {value("EditForm.edMenuTitle", "Weather")});
  EXPECT_EQ(menuTitles(), (std::vector<std::string>{"Home", "World", "Business", "Technology", "Culture", "Sport",
                                                    "Weather"}));
  // The new entry is the current one: it moves up twice and is renamed.
  click("EditForm.btnMenuUp");
  click("EditForm.btnMenuUp");
  click("EditForm.btnMenuRename", {value("EditForm.edMenuTitle", "Weather & Tides")});
  EXPECT_EQ(menuTitles(), (std::vector<std::string>{"Home", "World", "Business", "Technology", "Weather & Tides",
                                                    "Culture", "Sport"}));
  // The indexes stay contiguous from 1 after the moves.
  EXPECT_EQ(db.scalar("select group_concat(menuindex order by menuindex) from menu where menutype_id = 1"),
            "1,2,3,4,5,6,7");
  EXPECT_EQ(db.scalar("select count(*) from menu where menutype_id = 2"), "3") << "the footer menu is left alone";

  // The first row moves no further up; an empty title is refused.
  click("EditForm.btnMenuUp", {value("EditForm.menuGrid", 0)});
  EXPECT_EQ(menuTitles().front(), "Home");
  Json empty = click("EditForm.btnMenuRename", {value("EditForm.edMenuTitle", " ")});
  EXPECT_EQ(messages(empty), std::vector<std::string>{"Please fill in the menu entry's title."});

  // Remove asks first; Cancel keeps the entry.
  Json ask = click("EditForm.btnMenuRemove", {value("EditForm.menuGrid", 4)});
  answerQuestion(ask, 1);
  EXPECT_EQ(menuTitles().size(), 7u);
  answerQuestion(click("EditForm.btnMenuRemove", {value("EditForm.menuGrid", 4)}), 0);
  EXPECT_EQ(menuTitles(), (std::vector<std::string>{"Home", "World", "Business", "Technology", "Culture", "Sport"}));

  start();
  const std::string menu = frontFrame(&TMainForm::menuFrame);
  // The next visitor's menu script lists the remaining entries by id.
  EXPECT_NE(menu.find("mText.push({ id: 6, title:\"Culture\"});"), std::string::npos) << menu;
}

TEST_F(SiteSettings, TheBreakingLineAndTickerItemsReachTheNextFrontPage) {
  start();
  openEditor();
  Json saved = click("EditForm.btnSaveBreaking", {value("EditForm.edBreaking", "Storm <b>warning</b> & ferry stop")});
  EXPECT_EQ(messages(saved), std::vector<std::string>{"The breaking-news line is saved."});
  click("EditForm.btnTickerAdd", {value("EditForm.edHeadline", "Ferries \"back\" at noon")});
  // A ticker item is either a headline or a label with a value and change. The headline is emptied
  // so this one is a value item.
  click("EditForm.btnTickerAdd", {value("EditForm.edHeadline", ""), value("EditForm.edTickerLabel", "OIL"),
                                  value("EditForm.edTickerValue", "80.10"), value("EditForm.edTickerChange", "-1.5")});
  struct Refusal {
    const char* label;
    const char* value;
    const char* change;
    const char* message;
  } refusals[] = {
      {"OIL", "80", "abc", "The change \u201c" "abc" "\u201d is not a number of per cent such as 0.62 or -1.5."},
      {"OIL", "80", "1.234", "The change \u201c" "1.234" "\u201d is not a number of per cent such as 0.62 or -1.5."},
      {"OIL", "80", "100000", "The change \u201c" "100000" "\u201d is not a number of per cent such as 0.62 or -1.5."},
      {"OIL", "", "1", "Please fill in a label and a value, or a headline."},
  };
  for (const Refusal& r : refusals) {
    Json refused = click("EditForm.btnTickerAdd", {value("EditForm.edTickerLabel", r.label),
                                                   value("EditForm.edTickerValue", r.value),
                                                   value("EditForm.edTickerChange", r.change)});
    // Each refused item must give exactly its one message and add nothing.
    EXPECT_EQ(messages(refused), std::vector<std::string>{r.message});
  }
  // Two items added; none of the refusals were stored.
  EXPECT_EQ(db.scalar("select count(*) from ticker"), "14");

  start();
  inSession([] {
    // Panel3 shows the raw text after two spaces, while the breaking strip shows it escaped after
    // three &nbsp;.
    EXPECT_EQ(MainForm()->Panel3->Caption(), "  Storm <b>warning</b> & ferry stop");
    EXPECT_EQ(MainForm()->panBreakingText->Caption(),
              "&nbsp;&nbsp;&nbsp;Storm &lt;b&gt;warning&lt;/b&gt; &amp; ferry stop");
  });
  const std::string ticker = frontFrame(&TMainForm::tickerFrame);
  // The new items come last, after the existing BTC item. Quotes are escaped, and the change is
  // written with two decimals, so -1.5 becomes -1.50.
  const std::string tail = "courierTicker.items.push({ label: \"BTC\", value: \"66,912\", change: 2.31 });\r\n"
                           "courierTicker.items.push({ text: \"Ferries \\\"back\\\" at noon\" });\r\n"
                           "courierTicker.items.push({ label: \"OIL\", value: \"80.10\", change: -1.50 });\r\n"
                           "resizeTickerCanvas();</script>";
  ASSERT_GE(ticker.size(), tail.size());
  EXPECT_EQ(ticker.substr(ticker.size() - tail.size()), tail);
}

TEST_F(SiteSettings, OnlyAnEditorsSessionChangesTheSite) {
  // A visitor from elsewhere: local editing does not make it an editor.
  start(1443, 900, "203.0.113.7");
  const auto before = db.scalar("select concat_ws('|', (select group_concat(sitename, breakingnews) from setup), "
                                "(select group_concat(title order by menuindex, menu_id) from menu), "
                                "(select group_concat(ticker_id order by tickerindex, ticker_id) from ticker), "
                                "(select group_concat(menubgcol) from theme))");
  struct Action {
    const char* name;
    std::function<void(TEditForm*)> run;
  } actions[] = {
      {"save setup", [](TEditForm* f) { f->siteSetup->btnSaveClick(); }},
      {"add menu entry", [](TEditForm* f) { f->mainMenu->btnAddClick(); }},
      {"rename menu entry", [](TEditForm* f) { f->mainMenu->btnRenameClick(); }},
      {"remove menu entry", [](TEditForm* f) { f->mainMenu->btnRemoveClick(); }},
      {"save breaking news", [](TEditForm* f) { f->ticker->btnSaveBreakingClick(); }},
      {"add ticker item", [](TEditForm* f) { f->ticker->btnAddClick(); }},
      {"change ticker item", [](TEditForm* f) { f->ticker->btnUpdateClick(); }},
      {"remove ticker item", [](TEditForm* f) { f->ticker->btnRemoveClick(); }},
      {"move menu entry", [](TEditForm* f) { f->mainMenu->btnDown->OnClick(f->mainMenu->btnDown); }},
      {"move ticker item", [](TEditForm* f) { f->ticker->btnDown->OnClick(f->ticker->btnDown); }},
      {"edit a theme", [](TEditForm* f) { f->siteSetup->btnEditThemeClick(); }},
      {"upload a logo", [](TEditForm* f) { f->siteSetup->logoButtons.at(0)->OnClick(nullptr); }},
  };
  for (const Action& a : actions) {
    SCOPED_TRACE(a.name);
    Json shown;
    // The handlers are called directly, not through clicks, so no button state in the browser can
    // stand between the visitor and them.
    inSession([&] {
      TEditForm* form = EditForm();
      form->siteSetup->load();
      form->mainMenu->load();
      form->ticker->load();
      form->siteSetup->edSiteName->setText("Taken over");
      form->mainMenu->edTitle->setText("Taken over");
      form->ticker->edBreaking->setText("Taken over");
      form->ticker->edHeadline->setText("Taken over");
      // Discards the changes queued by the loads and setText calls, so only the handler's output
      // is checked.
      web::Session::current().takeChanges();
      a.run(form);
      // A question would be the way to a change: none may be asked either.
      shown = Json{{"changes", web::Session::current().takeChanges()}};
    });
    // Exactly one message and nothing else, not even a question.
    EXPECT_EQ(messages(shown), std::vector<std::string>{"Please sign in first."}) << shown.dump();
  }
  EXPECT_EQ(db.scalar("select concat_ws('|', (select group_concat(sitename, breakingnews) from setup), "
                      "(select group_concat(title order by menuindex, menu_id) from menu), "
                      "(select group_concat(ticker_id order by tickerindex, ticker_id) from ticker), "
                      "(select group_concat(menubgcol) from theme))"),
            before);
}
