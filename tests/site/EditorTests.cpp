// The story list and the story editor, driven as an editor's browser drives them.

#include <chrono>

#include "editor/EditUnit.h"
#include "editor/NewStoryUnit.h"
#include "editor/SignInUnit.h"
#include "front/Main.h"
#include "tests/site/SiteFixture.h"

namespace {

// One form value in the {"id", "value"} shape that click and event send with an event, as a
// browser reports a control's current value.
web::Json value(const std::string& id, web::Json v) { return {{"id", id}, {"value", std::move(v)}}; }

}  // namespace

// The first folder of a stored URL is dropped, whatever its name: "/img/news/a.jpg" gives
// "news/a.jpg". A bare folder or an empty text gives "".
TEST(GetFileName, DropsTheLeadingFolder) {
  struct Case {
    const char* stored;
    const char* name;
  } cases[] = {
      {"/images/a.jpg", "a.jpg"}, {"images/a.jpg", "a.jpg"}, {"a.jpg", "a.jpg"},
      {"/img/news/a.jpg", "news/a.jpg"}, {"/images/", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getFileName(c.stored), c.name) << c.stored;
}

// Only texts of the same length and the same bytes match. A prefix, a longer text, a different
// letter case and the empty text all fail.
TEST(SameSecret, ComparesWholeTexts) {
  EXPECT_TRUE(sameSecret("s3cret", "s3cret"));
  EXPECT_FALSE(sameSecret("s3cre", "s3cret"));
  EXPECT_FALSE(sameSecret("s3cretX", "s3cret"));
  EXPECT_FALSE(sameSecret("S3cret", "s3cret"));
  EXPECT_FALSE(sameSecret("", "s3cret"));
}

// Tests that change the database do so before start(), so the session reads the changed rows when
// it begins.
class Editor : public SiteTest {
protected:
  // Opening the story list is expected, not asserted. A test that fails here still goes on and
  // reports its later checks.
  Json openEditor() {
    Json response = click("MainForm.panLeft");
    EXPECT_TRUE(opensForm(response, "EditForm")) << response.dump();
    return response;
  }
  // Titles of the story list in its order, and the current row.
  std::vector<std::string> listTitles() {
    std::vector<std::string> titles;
    inSession([&] {
      data::Query& q = EditForm()->storyQuery;
      std::size_t current = q.recNo();
      for (q.first(); !q.eof(); q.next()) titles.push_back(q.fieldByName("title").asString());
      q.moveTo(current);
    });
    return titles;
  }
  // Opens the story editor from the list as a new story and presses save with the given form
  // values.
  Json newStory(Json values) {
    EXPECT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
    return click("NewStoryForm.sbGo", std::move(values));
  }
  // The activity event a browser sends when a grid row is clicked, carrying the new row number.
  Json selectRow(int row) { return event("", "activity", Json::object(), {value("EditForm.DBGrid1", row)}); }
};

// Story 2 gets type_id 99, and its type name is expected to come out empty.
TEST_F(Editor, ListsEveryStoryInactiveFirstThenByIndexWithAMissingAuthorOrTypeEmpty) {
  db.exec("update story set type_id = 99 where story_id = 2");
  start();
  openEditor();
  std::vector<std::string> titles = listTitles();
  // Every story is listed, inactive ones included, so the list is as long as the table.
  EXPECT_EQ(titles.size(), std::stoul(*db.scalar("select count(*) from story")));
  auto firstInactive = db.scalar("select title from story where active = 0 order by storyindex limit 1");
  ASSERT_TRUE(firstInactive);
  // The first row is the inactive story with the lowest storyindex.
  EXPECT_EQ(titles.front(), *firstInactive);
  auto orphan = db.scalar("select story_id from story where author_id not in (select author_id from author)");
  ASSERT_TRUE(orphan) << "the demo site has a story whose author row is missing";
  for (const std::string& id : {*orphan, std::string("2")}) {
    SCOPED_TRACE(id);
    std::string authorName = "?", typeName = "?";
    inSession([&] {
      data::Query& q = EditForm()->storyQuery;
      for (q.first(); !q.eof(); q.next())
        if (q.fieldByName("story_id").asString() == id) {
          authorName = q.fieldByName("authorname").asString();
          typeName = q.fieldByName("storytype").asString();
        }
    });
    // The story without an author row shows an empty author name. Story 2 shows an empty type
    // name.
    EXPECT_EQ(id == *orphan ? authorName : typeName, "");
  }
  // The story without an author opens in the story editor.
  inSession([&] { NewStoryForm()->EditStory(std::stoi(*orphan)); });
  inSession([&] {
    EXPECT_TRUE(NewStoryForm()->showing());
    EXPECT_EQ(NewStoryForm()->edTitle->Text(), *db.scalar("select title from story where story_id = " + *orphan));
  });
}

// Only stories 1 to 3 are kept, so the list has rows 0 to 2.
TEST_F(Editor, DeleteAsksNamingTheStoryAndOnlyDeleteDeletesTheStoryAskedAbout) {
  db.exec("delete from story where story_id > 3");
  start();
  openEditor();
  ASSERT_EQ(listTitles().size(), 3u);
  // Presses Delete and returns the confirm change of the reply. When no question came, it records
  // a failure and returns a null Json.
  auto ask = [&] {
    Json response = click("EditForm.SpeedButton4");
    for (const Json& change : response["changes"])
      if (change["op"] == "confirm") return change;
    ADD_FAILURE() << "no question: " << response.dump();
    return Json();
  };
  // Answers a question by its dialog id. The choice is the button's index: 0 for Delete, 1 for
  // Cancel, in the order the question lists them.
  auto answer = [&](const Json& question, Json choice) {
    return event("EditForm", "confirm", {{"dialog", question["dialog"]}, {"choice", std::move(choice)}});
  };
  // Stories outside the trash: Delete moves a story there.
  auto count = [&] { return db.scalar("select count(*) from story where trashed_at is null"); };

  // Row 1 is selected so that the question names the middle story.
  selectRow(1);
  std::string middle = listTitles()[1];
  Json question = ask();
  EXPECT_EQ(question["text"], "Delete \u201c" + middle + "\u201d?");
  EXPECT_EQ(question["buttons"], (Json{"Delete", "Cancel"}));
  EXPECT_EQ(count(), "3") << "asking deletes nothing";
  // Cancel, and answers that are no answer to this question, keep the story.
  for (Json forged : {Json{{"dialog", question["dialog"].get<long long>() + 1}, {"choice", 0}},
                      Json{{"dialog", question["dialog"]}, {"choice", 2}}, Json{{"dialog", "x"}, {"choice", 0}}})
    event("EditForm", "confirm", forged);
  // The three forged answers before this one each miss: a dialog id one too high, a choice past
  // the two buttons, and a dialog id that is no number. Cancel then ends the question, so the
  // Delete answer after it finds nothing to act on.
  answer(question, 1);
  EXPECT_EQ(count(), "3");
  answer(question, 0);
  EXPECT_EQ(count(), "3") << "a question is answered once";

  // Delete moves the story asked about to the trash, even when the current row moved meanwhile.
  question = ask();
  // The current row moves after the question is asked. The answer still trashes the story that the
  // question named.
  selectRow(0);
  std::string first = listTitles()[0];
  Json response = answer(question, 0);
  EXPECT_TRUE(errors(response).empty()) << response.dump();
  std::vector<std::string> left = listTitles();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(std::find(left.begin(), left.end(), middle), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), first), left.end());

  // Each of the two remaining stories is trashed through a fresh question.
  answer(ask(), 0);
  answer(ask(), 0);
  EXPECT_TRUE(listTitles().empty());
  EXPECT_EQ(count(), "0");
  // Trashing stories leaves the author table as it was.
  EXPECT_EQ(db.scalar("select count(*) from author") != "0", true) << "authors are not touched";
  // Delete on an empty list gives the dataset error instead of a question.
  Json empty = click("EditForm.SpeedButton4");
  EXPECT_EQ(errors(empty), std::vector<std::string>{"Cannot perform this operation on an empty dataset"});
}

// The title is changed after the list has opened, so only a reread of the featured frame can show
// it. Closing by the window's own control sends no new html; the close button does.
TEST_F(Editor, CloseReloadsTheFeaturedSectionButTheCloseControlDoesNot) {
  start();
  openEditor();
  db.exec("update story set title = 'Fresh from the desk' where storyindex = 1 and active = 1 and type_id = 1");
  Json byControl = event("EditForm", "close");
  EXPECT_TRUE(closesForm(byControl, "EditForm"));
  EXPECT_FALSE(propsSet(byControl, "MainForm.ftFrame").contains("html"));
  openEditor();
  Json byButton = click("EditForm.SpeedButton2");
  EXPECT_TRUE(closesForm(byButton, "EditForm"));
  Json html = propsSet(byButton, "MainForm.ftFrame");
  ASSERT_TRUE(html.contains("html")) << byButton.dump();
  EXPECT_NE(html["html"].get<std::string>().find("Fresh from the desk"), std::string::npos);
}

TEST_F(Editor, NewStoryGetsTheDefaultsAndIsListedAtOnce) {
  start();
  openEditor();
  inSession([] {
    // The defaults of a new story: active, index item 0, caption "Create New Story". The window is
    // then cancelled so the next open starts clean.
    NewStoryForm()->NewStory();
    EXPECT_TRUE(NewStoryForm()->sbActive->Checked());
    EXPECT_EQ(NewStoryForm()->cbIndex->ItemIndex(), 0);
    EXPECT_EQ(NewStoryForm()->FormCaption(), "Create New Story");
    NewStoryForm()->setModalResult(web::mrCancel);
  });
  // The title's surrounding spaces are stored as typed. They still count as a title, since only
  // blank titles are refused.
  Json response = newStory({value("NewStoryForm.edTitle", "  Harbour reopens  "),
                            value("NewStoryForm.meText", "Ships are back.\nAll of them.")});
  EXPECT_TRUE(closesForm(response, "NewStoryForm")) << response.dump();
  auto id = db.scalar("select max(story_id) from story");
  std::string where = " from story where story_id = " + *id;
  EXPECT_EQ(db.scalar("select title" + where), "  Harbour reopens  ");
  EXPECT_EQ(db.scalar("select text" + where), "Ships are back.\nAll of them.");
  // With no choice made, type, index, active, author and contributor are each stored as 1.
  EXPECT_EQ(db.scalar("select concat_ws(',', type_id, storyindex, active, author_id, contributor_id)" + where),
            "1,1,1,1,1");
  // A new story gets a creation time and no update time.
  EXPECT_EQ(db.scalar("select created is not null and updated is null" + where), "1");
  // The section id points at the menu row titled "World".
  EXPECT_EQ(db.scalar("select m.title from story s join menu m on m.menu_id = s.section_id where s.story_id = " + *id),
            "World")
      << "a new story starts in the first section that is not Home";
  // Every image URL defaults to the bare "/images/" folder with no file name.
  EXPECT_EQ(db.scalar("select concat_ws(',', frontimg_url, thumbimg_url, storyimg_url, origimg_url)" + where),
            "/images/,/images/,/images/,/images/");
  std::vector<std::string> titles = listTitles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "  Harbour reopens  "), titles.end());
}

TEST_F(Editor, TheAuthorListOffersTheAuthorsByNameShowsTheStorysAuthorAndSavesTheChoice) {
  db.exec("update story set author_id = 3 where story_id = 1");
  start();
  openEditor();
  std::vector<std::string> names, ids;
  // Reads the authors in full-name order, one row per query through the offset, until no row comes
  // back. Each row "id|name" is split at the '|'.
  for (int i = 0;; ++i) {
    auto row = db.scalar("select concat(author_id, '|', concat_ws(' ', firstname, lastname)) from author "
                         "order by concat_ws(' ', firstname, lastname) limit 1 offset " + std::to_string(i));
    if (!row) break;
    ids.push_back(row->substr(0, row->find('|')));
    names.push_back(row->substr(row->find('|') + 1));
  }
  ASSERT_GE(names.size(), 3u);
  auto orphan = *db.scalar("select story_id from story where author_id not in (select author_id from author)");
  auto orphanAuthor = *db.scalar("select author_id from story where story_id = " + orphan);
  // Position of an author id in the sorted list; an id that is not there gives the list's size.
  auto indexOf = [&](const std::string& id) { return static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin()); };
  // A new story shows no author and saves author 1 when none is chosen. A choice saves the id at
  // that list position. Story 1 shows author 3. The story without an author row shows none and
  // keeps its stored id unless a choice is made.
  struct Case {
    std::string story;   // "" for a new story
    int shown;           // the item the list shows on opening (-1 none)
    int chosen;          // the item chosen before saving (-1 none)
    std::string saved;   // author_id stored
  } cases[] = {
      {"", -1, -1, "1"},
      {"", -1, 2, ids[2]},
      {"1", indexOf("3"), -1, "3"},
      {"1", indexOf("3"), indexOf("2"), "2"},
      {orphan, -1, -1, orphanAuthor},
      {orphan, -1, 0, ids[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.story + " chosen " + std::to_string(c.chosen));
    inSession([&] {
      if (c.story.empty()) NewStoryForm()->NewStory();
      else NewStoryForm()->EditStory(std::stoi(c.story));
      EXPECT_EQ(NewStoryForm()->ComboBox1->Items(), names);
      if (c.story.empty()) EXPECT_EQ(NewStoryForm()->ComboBox1->ItemIndex(), -1);
      else EXPECT_EQ(NewStoryForm()->ComboBox1->ItemIndex(), c.shown);
    });
    // A ComboBox1 value of -1 stands for no choice made.
    Json response = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Author " + c.story),
                                                value("NewStoryForm.meText", "Text"),
                                                value("NewStoryForm.ComboBox1", c.chosen)});
    ASSERT_TRUE(closesForm(response, "NewStoryForm")) << response.dump();
    // A new story is found as the highest story_id; an edited one by its own id.
    std::string id = c.story.empty() ? *db.scalar("select max(story_id) from story") : c.story;
    EXPECT_EQ(db.scalar("select author_id from story where story_id = " + id), c.saved);
  }
}

// Each text control's MaxLength equals the character length that information_schema gives for its
// column.
TEST_F(Editor, EachTextIsLimitedToItsColumn) {
  start();
  openEditor();
  click("EditForm.SpeedButton1");
  for (const char* column : {"title", "shorttext", "tags"}) {
    SCOPED_TRACE(column);
    auto length = db.scalar(std::string("select character_maximum_length from information_schema.columns "
                                        "where table_schema = database() and table_name = 'story' and column_name = '") +
                            column + "'");
    ASSERT_TRUE(length);
    inSession([&] {
      TNewStoryForm* f = NewStoryForm();
      int most = column == std::string("title") ? f->edTitle->MaxLength()
                 : column == std::string("tags") ? f->edTags->MaxLength() : f->meShort->MaxLength();
      EXPECT_EQ(std::to_string(most), *length);
    });
  }
}

// A title or text made only of spaces, tabs or newlines counts as missing. The title is checked
// first, so the case with both empty reports only the title. No case adds a row.
TEST_F(Editor, MissingTitleOrTextIsReportedAndTheWindowStays) {
  start();
  openEditor();
  struct Case {
    const char* title;
    const char* text;
    const char* message;
  } cases[] = {
      {"", "", "Please fill in title."},
      {"   \t ", "Some text", "Please fill in title."},
      {"A title", " \n ", "Please fill in some text."},
  };
  auto before = db.scalar("select count(*) from story");
  click("EditForm.SpeedButton1");
  for (const Case& c : cases) {
    Json response = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", c.title), value("NewStoryForm.meText", c.text)});
    EXPECT_EQ(messages(response), std::vector<std::string>{c.message}) << c.title << "|" << c.text;
    EXPECT_FALSE(closesForm(response, "NewStoryForm"));
  }
  EXPECT_EQ(db.scalar("select count(*) from story"), before);
}

TEST_F(Editor, EditAndSaveKeepsCreatedAndSetsUpdated) {
  db.exec("update story set created = '2020-01-02 03:04:05', updated = NULL, storyindex = 2, "
          "thumbimg_url = '/images/t.jpg' where story_id = 1");
  start();
  openEditor();
  inSession([] { NewStoryForm()->EditStory(1); });
  inSession([] {
    TNewStoryForm* f = NewStoryForm();
    EXPECT_EQ(f->sbGo->Caption(), "Save Story");
    EXPECT_EQ(f->FormCaption(), "Edit Story");
    // A storyindex of 2 is shown as item 1 of the index list.
    EXPECT_EQ(f->cbIndex->ItemIndex(), 1);
    EXPECT_EQ(f->storyID, 1);
  });
  auto front = db.scalar("select frontimg_url from story where story_id = 1");
  Json response = click("NewStoryForm.sbGo", {value("NewStoryForm.edTags", "harbour, ships")});
  EXPECT_TRUE(closesForm(response, "NewStoryForm")) << response.dump();
  EXPECT_EQ(db.scalar("select created from story where story_id = 1"), "2020-01-02 03:04:05");
  EXPECT_EQ(db.scalar("select updated is not null from story where story_id = 1"), "1");
  EXPECT_EQ(db.scalar("select tags from story where story_id = 1"), "harbour, ships");
  // Saving keeps the front image and creation time, but the thumbnail goes back to the bare
  // folder.
  EXPECT_EQ(db.scalar("select frontimg_url from story where story_id = 1"), front);
  EXPECT_EQ(db.scalar("select thumbimg_url from story where story_id = 1"), "/images/");
}

TEST_F(Editor, PositionsOutsideTheOfferedOpenWithNoChoiceAndSaveZero) {
  // The list offers a place for every published story of a type and one more, five at least,
  // and a story's own place further down; no place, or one from bad data, is no choice.
  struct Case {
    int stored;
    int shown;
    const char* saved;
  } cases[] = {{0, -1, "0,0"}, {6, 5, "6,0"}, {5000, -1, "0,0"}};
  // Index 0 shows no choice and saves 0. Index 6 shows item 5 and saves 6. Index 5000 shows no
  // choice and saves 0. An active value of 7 shows unchecked and is saved as 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    db.exec("update story set storyindex = " + std::to_string(c.stored) + ", active = 7 where story_id = 1");
    // A new session for each case, so the editor reads the row just changed.
    start();
    openEditor();
    inSession([] { NewStoryForm()->EditStory(1); });
    inSession([&] {
      EXPECT_EQ(NewStoryForm()->cbIndex->ItemIndex(), c.shown);
      EXPECT_FALSE(NewStoryForm()->sbActive->Checked());
    });
    click("NewStoryForm.sbGo");
    EXPECT_EQ(db.scalar("select concat(storyindex, ',', active) from story where story_id = 1"), c.saved);
  }
}

// Story 1 has a bare folder as its front URL and story 2 a URL naming gone.jpg. Both open with an
// empty or absent src.
TEST_F(Editor, StoryWithoutFrontImageOpensWithAnEmptyPicture) {
  db.exec("update story set frontimg_url = '/images/' where story_id = 1;"
          "update story set frontimg_url = '/images/gone.jpg' where story_id = 2");
  start();
  openEditor();
  for (int id : {1, 2}) {
    inSession([&] { NewStoryForm()->EditStory(id); });
    inSession([] {
      EXPECT_TRUE(NewStoryForm()->showing());
      const web::Json& src = NewStoryForm()->imgFront->prop("src");
      EXPECT_TRUE(src.is_null() || src == "") << src.dump();
      // Cancelled so the next EditStory opens a closed window afresh.
      NewStoryForm()->setModalResult(web::mrCancel);
    });
  }
}

// The query's version counts its rereads. An unchanged version after Cancel shows that the list
// was not read again.
TEST_F(Editor, CancelWritesNothingAndDoesNotRereadTheList) {
  start();
  openEditor();
  std::uint64_t version = 0;
  inSession([&] { version = EditForm()->storyQuery.version(); });
  auto before = db.scalar("select count(*) from story");
  click("EditForm.SpeedButton1");
  Json response = click("NewStoryForm.SpeedButton2", {value("NewStoryForm.edTitle", "Not saved"),
                                                      value("NewStoryForm.meText", "Gone")});
  EXPECT_TRUE(closesForm(response, "NewStoryForm"));
  EXPECT_EQ(db.scalar("select count(*) from story"), before);
  inSession([&] { EXPECT_EQ(EditForm()->storyQuery.version(), version); });
}

// A 300-character title is longer than the column, so the insert fails with one error and the
// window stays open.
TEST_F(Editor, DatabaseErrorOnSaveKeepsTheWindowAndTheInput) {
  start();
  openEditor();
  std::string longTitle(300, 'x');
  Json response = newStory({value("NewStoryForm.edTitle", longTitle), value("NewStoryForm.meText", "Body")});
  ASSERT_EQ(errors(response).size(), 1u) << response.dump();
  EXPECT_FALSE(closesForm(response, "NewStoryForm"));
  inSession([&] {
    EXPECT_TRUE(NewStoryForm()->showing());
    // As the session keeps a text longer than its control takes: one character past it.
    EXPECT_EQ(NewStoryForm()->edTitle->Text(), longTitle.substr(0, 141));
  });
}

// None of these may edit: a remote IPv4 address, a loopback address that came through a forwarding
// proxy, and an IPv4-mapped IPv6 address. Each one gets the message instead of the editor.
TEST_F(Editor, RemoteVisitorsCannotEdit) {
  struct Case {
    const char* address;
    bool forwarded;
  } cases[] = {{"203.0.113.7", false}, {"127.0.0.1", true}, {"::ffff:198.51.100.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    start(1443, 900, c.address, c.forwarded);
    Json response = click("MainForm.panLeft");
    EXPECT_FALSE(opensForm(response, "EditForm"));
    EXPECT_EQ(messages(response), std::vector<std::string>{"Editing is only available on the server's own machine."});
    // A forged click on the editor's delete button does not reach it.
    auto before = db.scalar("select count(*) from story");
    // A click on the editor's delete button without the editor window deletes nothing.
    click("EditForm.SpeedButton4");
    EXPECT_EQ(db.scalar("select count(*) from story"), before);
  }
}

// A failed try from one address holds back even the right password from that address with a
// "Please wait" message. A new address then signs in.
TEST_F(Editor, SignInWithTheEditorPassword) {
  server->editorPassword = "harbour-lights";
  start(1443, 900, "203.0.113.20");
  Json response = click("MainForm.panLeft");
  ASSERT_TRUE(opensForm(response, "SignInForm")) << response.dump();
  Json wrong = click("SignInForm.btnSignIn", {value("SignInForm.edPassword", "guess")});
  EXPECT_EQ(messages(wrong), std::vector<std::string>{"Wrong password."});
  Json tooSoon = click("SignInForm.btnSignIn", {value("SignInForm.edPassword", "harbour-lights")});
  ASSERT_EQ(messages(tooSoon).size(), 1u);
  EXPECT_NE(messages(tooSoon)[0].find("Please wait"), std::string::npos);
  EXPECT_FALSE(opensForm(tooSoon, "EditForm"));

  start(1443, 900, "203.0.113.21");
  click("MainForm.panLeft");
  Json right = click("SignInForm.btnSignIn", {value("SignInForm.edPassword", "harbour-lights")});
  EXPECT_TRUE(closesForm(right, "SignInForm"));
  EXPECT_TRUE(opensForm(right, "EditForm")) << right.dump();
  click("EditForm.SpeedButton2");
  // After signing in, the session opens the editor directly, without asking again.
  EXPECT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm")) << "a signed-in session stays trusted";
}

// Failures are counted per address, and IPv6 addresses are counted per /64.
TEST_F(Editor, ManyFailedSignInsHoldBackEveryTryOnceTheBudgetAllShareIsSpent) {
  server->editorPassword = "harbour-lights";
  auto signIn = [&](const std::string& address, const std::string& password) {
    start(1443, 900, address);
    click("MainForm.panLeft");
    return click("SignInForm.btnSignIn", {value("SignInForm.edPassword", password)});
  };
  auto waits = [&](const Json& answer) {
    return messages(answer).size() == 1 && messages(answer)[0].starts_with("Please wait");
  };
  // An IPv6 subscriber holds a whole /64: its addresses are one address to the throttle.
  EXPECT_EQ(messages(signIn("2001:db8:5:6::1", "guess")), std::vector<std::string>{"Wrong password."});
  EXPECT_TRUE(waits(signIn("2001:db8:5:6:ffff::2", "guess"))) << "another address of the same /64";
  // One guess from each of many addresses spends the budget that all share: from then on every
  // try waits, from an address that has never failed too, so that fresh addresses buy nothing.
  for (int i = 2; i <= 50; ++i) signIn("198.18.0." + std::to_string(i), "guess");
  for (const char* fresh : {"198.18.1.1", "2001:db8:7::1"}) {
    // A fresh IPv4 address and a fresh IPv6 address both wait after that, even with the right
    // password.
    EXPECT_TRUE(waits(signIn(fresh, "another guess"))) << fresh;
    EXPECT_TRUE(waits(signIn(fresh, "harbour-lights"))) << fresh;
  }
}

// With localEditing off, the server's own machine must sign in too. With no editor password set,
// it gets a message instead of the sign-in window.
TEST_F(Editor, WithoutLocalEditingTheServersOwnMachineSignsInToo) {
  server->localEditing = false;
  start();
  Json response = click("MainForm.panLeft");
  EXPECT_FALSE(opensForm(response, "EditForm"));
  EXPECT_EQ(messages(response), std::vector<std::string>{"Editing is not available: no editor password is set on the server."});
  server->editorPassword = "harbour-lights";
  start();  // a session takes the server's settings when it begins
  EXPECT_TRUE(opensForm(click("MainForm.panLeft"), "SignInForm"));
}
