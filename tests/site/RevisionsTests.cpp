// Earlier versions of stories: every save keeps the version it replaces, the story editor's
// Revisions window lists, compares and restores them, and a restore is a save like any other.

#include "editor/NewStoryUnit.h"
#include "editor/Revisions.h"
#include "editor/RevisionsUnit.h"
#include "editor/StoryDiff.h"
#include "tests/site/NewsroomFixture.h"

// Helpers for the story-revision tests: each signs in or saves through the same buttons a browser
// clicks, and `kept` reads back what story_revision holds so a test can compare whole rows.
class Revisions : public Newsroom {
protected:
  // Signs in and opens story `story` in the story editor.
  void openStory(const std::string& name, long long story, const std::string& address = "198.51.100.60") {
    // The address lets a second editor sign in as a separate browser within one test, as the
    // two-editor cases do with ada.
    EXPECT_TRUE(opensForm(signIn(name, kPassword, address), "EditForm"));
    reopen(story);
  }
  void reopen(long long story) {
    selectStory(story);
    // Opens the story editor for the story just selected. An ASSERT inside this void helper
    // returns only from the helper, so the calling test goes on after a failure here.
    Json opened = click("EditForm.SpeedButton3");
    ASSERT_TRUE(opensForm(opened, "NewStoryForm")) << opened.dump();
  }
  // The values are the fields changed before the click. A save that goes through closes
  // NewStoryForm, while a save over a newer version opens ConflictForm instead.
  Json save(Json values) { return click("NewStoryForm.sbGo", std::move(values)); }
  // story_revision of the story, oldest first: version|title|text|saved by|replaced by.
  std::vector<std::string> kept(long long story) {
    std::vector<std::string> rows;
    // Rows are joined with the 0x1e separator rather than a newline because story texts hold
    // newlines and '|'. A missing account shows as '-'.
    const std::string all =
        db.scalar("select group_concat(concat_ws('|', r.version, r.title, r.text, coalesce(s.signin, '-'),"
                  " coalesce(p.signin, '-')) order by r.revision_id separator '\x1e') from story_revision r"
                  " left join account s on s.account_id=r.savedby left join account p on p.account_id=r.replacedby"
                  " where r.story_id=" + std::to_string(story)).value_or("");
    std::size_t from = 0;
    // Splits on the separator. For example, "a\x1eb" gives {"a", "b"}, and an empty string gives
    // no rows at all.
    while (from < all.size()) {
      std::size_t end = all.find('\x1e', from);
      if (end == std::string::npos) end = all.size();
      rows.push_back(all.substr(from, end - from));
      from = end + 1;
    }
    return rows;
  }
  // Finds the first "confirm" change in the response. When there is none, ADD_FAILURE records it
  // but the test goes on with a null Json, so the answer that follows fails visibly too.
  Json confirmIn(const Json& response) {
    for (const Json& change : response["changes"])
      if (change["op"] == "confirm") return change;
    ADD_FAILURE() << "no question: " << response.dump();
    return Json();
  }
  // Sends the answer as the form's "confirm" event with the dialog's id. In these tests choice 0
  // goes ahead and choice 1 cancels.
  Json answer(const std::string& form, const Json& question, int choice) {
    return event(form, "confirm", {{"dialog", question["dialog"]}, {"choice", choice}});
  }
};

TEST_F(Revisions, EverySaveKeepsTheVersionItReplacesAlsoOverANewerOne) {
  // A fixed author and time, so the kept row can be checked for who saved the replaced version and
  // when.
  db.exec("update story set title='First', text='one', updatedby=" + std::to_string(adaId) +
          ", updated='2026-01-02 03:04:05' where story_id=1");
  openStory("edd", 1);
  ASSERT_TRUE(closesForm(save({value("NewStoryForm.edTitle", "Second"), value("NewStoryForm.meText", "two")}),
                         "NewStoryForm"));
  // Version 1 was saved by ada (the story's updatedby) and replaced by edd's save. The revision's
  // saved time is the story's former updated time.
  EXPECT_EQ(kept(1), (std::vector<std::string>{"1|First|one|ada|edd"}));
  EXPECT_EQ(db.scalar("select saved from story_revision where story_id=1"), "2026-01-02 03:04:05");
  // A save that changes nothing still keeps what it replaced: every save is a version.
  reopen(1);
  // Empty values: the save changes no field.
  ASSERT_TRUE(closesForm(save(Json::array()), "NewStoryForm"));
  EXPECT_EQ(kept(1).size(), 2u);

  // Two editors on one story: the one who overwrites keeps the other's save as a revision.
  reopen(1);
  // driven() records edd's session, so drive(edd) can return to it after ada has saved from
  // another address.
  const Driven edd = driven();
  openStory("ada", 1, "198.51.100.61");
  ASSERT_TRUE(closesForm(save({value("NewStoryForm.meText", "ada's")}), "NewStoryForm"));
  drive(edd);
  // Edd's editor still holds version 3 while ada has saved version 4, so the save asks instead of
  // writing.
  ASSERT_TRUE(opensForm(save({value("NewStoryForm.meText", "edd's")}), "ConflictForm"));
  EXPECT_EQ(kept(1).size(), 3u) << "nothing is kept before the answer";
  ASSERT_TRUE(closesForm(click("ConflictForm.btnOverwrite"), "NewStoryForm"));
  // Row 3 is edd's unchanged save, replaced by ada. Row 4 is ada's text, replaced when edd chose
  // Overwrite, which makes the story version 5.
  EXPECT_EQ(kept(1), (std::vector<std::string>{"1|First|one|ada|edd", "2|Second|two|edd|edd",
                                               "3|Second|two|edd|ada", "4|Second|ada's|ada|edd"}));
  EXPECT_EQ(db.scalar("select concat_ws('|', version, text) from story where story_id=1"), "5|edd's");
}

TEST_F(Revisions, AFailedSaveKeepsNoRevision) {
  // A writer may not change a published story: refused before anything is written.
  db.exec("update story set author_id=" + std::to_string(wrenAuthor) + " where story_id=6");
  openStory("wren", 6);
  // The story is published only after the editor has opened, so the refusal comes from the check
  // made at save time, not at opening.
  db.exec("update story set active=1 where story_id=6");
  Json refused = save({value("NewStoryForm.edTitle", "Mine now")});
  EXPECT_FALSE(closesForm(refused, "NewStoryForm"));
  EXPECT_EQ(messages(refused), std::vector<std::string>{"Writers may change only their own stories that are not published."});
  EXPECT_TRUE(kept(6).empty());
}

TEST_F(Revisions, TheWindowListsComparesAndRestoresAsANewSave) {
  // A bare '/images/' folder for the thumbnail and story picture, so the later diff shows them as
  // unchanged next to the named front image.
  db.exec("update story set text='Line one\\nLine two\\nLine three', tags='a', frontimg_url='/images/old.jpg',"
          " thumbimg_url='/images/', storyimg_url='/images/' where story_id=2");
  openStory("edd", 2);
  // The title carries markup and the text an '&', to show that the window escapes story content.
  // Only the second line of the text changes.
  ASSERT_TRUE(closesForm(save({value("NewStoryForm.edTitle", "Bakery <b>grows</b>"),
                               value("NewStoryForm.meText", "Line one\nLine 2 & more\nLine three"),
                               value("NewStoryForm.edTags", "a, b")}),
                         "NewStoryForm"));
  reopen(2);
  Json opened = click("NewStoryForm.btnRevisions");
  ASSERT_TRUE(opensForm(opened, "RevisionsForm")) << opened.dump();
  std::vector<std::string> items;
  std::string diff;
  // The form's controls are read inside the session, as a handler would read them.
  inSession([&] {
    items = RevisionsForm()->cbFrom->Items();
    diff = RevisionsForm()->frDiff->HTML();
  });
  ASSERT_EQ(items.size(), 2u);
  // Newest first: the current version is marked "(now)" with the saver's full name, and its date
  // begins with "20".
  EXPECT_TRUE(items[0].starts_with("Version 2 (now), Edd Editor, 20")) << items[0];
  EXPECT_TRUE(items[1].starts_with("Version 1, ")) << items[1];
  // The window opens comparing the last earlier version with the story now, field by field;
  // what the story holds is escaped.
  for (const char* part : {"<h3>Title</h3><p><del>Bakery co-operative", "<ins>Bakery &lt;b&gt;grows&lt;/b&gt;</ins>",
                           "<h3>Short text</h3><p class=\"same\">Unchanged</p>",
                           "<tr class=\"removed\"><td>\u2212</td><td><del>Line two</del>",
                           "<tr class=\"added\"><td>+</td><td><ins>Line 2 &amp; more</ins>",
                           "<tr class=\"same\"><td></td><td>Line three</td>",
                           "<h3>Tags</h3><p><del>a</del></p><p><ins>a, b</ins>",
                           "<h3>Pictures</h3><p class=\"same\">Unchanged</p>"})
    EXPECT_NE(diff.find(part), std::string::npos) << part << "\n" << diff;
  // Not one raw tag survives: the title's <b> appears only escaped.
  EXPECT_EQ(diff.find("<b>"), std::string::npos);

  // The same two chosen either way round compare older to newer.
  click("RevisionsForm.btnCompare", {value("RevisionsForm.cbFrom", 0), value("RevisionsForm.cbTo", 1)});
  inSession([&] { EXPECT_EQ(RevisionsForm()->frDiff->HTML(), diff); });

  // The story as it is now is no revision to restore.
  event("", "activity", Json::object(), {value("RevisionsForm.grid", 0)});
  EXPECT_EQ(messages(click("RevisionsForm.btnRestore")),
            std::vector<std::string>{"This is the version the story has now: please choose an earlier one."});

  // Restore asks first; Cancel restores nothing.
  event("", "activity", Json::object(), {value("RevisionsForm.grid", 1)});
  Json question = confirmIn(click("RevisionsForm.btnRestore"));
  EXPECT_TRUE(question.value("text", "").starts_with("Restore version 1?")) << question.dump();
  // Choice 1 is Cancel: the story stays at version 2.
  answer("RevisionsForm", question, 1);
  EXPECT_EQ(db.scalar("select version from story where story_id=2"), "2");

  // Restore: the story editor saves version 1 as version 3, keeping version 2 as a revision.
  Json restored = answer("RevisionsForm", confirmIn(click("RevisionsForm.btnRestore")), 0);
  EXPECT_TRUE(closesForm(restored, "RevisionsForm")) << restored.dump();
  EXPECT_TRUE(closesForm(restored, "NewStoryForm")) << restored.dump();
  // Version 1's title, text, tags and front image come back whole as version 3.
  EXPECT_EQ(db.scalar("select concat_ws('|', version, title, text, tags, frontimg_url) from story where story_id=2"),
            "3|Bakery co-operative doubles its staff as flour prices ease|Line one\nLine two\nLine three|a|/images/old.jpg");
  EXPECT_EQ(kept(2).size(), 2u);
  // Version 2, with its markup and '&', is kept unescaped as the second revision.
  EXPECT_EQ(kept(2)[1], "2|Bakery <b>grows</b>|Line one\nLine 2 & more\nLine three|edd|edd");
  // The audit summary names the restored version after the title.
  EXPECT_EQ(db.scalar("select summary from audit where action='story saved' order by audit_id desc limit 1"),
            "Bakery co-operative doubles its staff as flour prices ease (version 1 restored)");
}

TEST_F(Revisions, ARestoreMadeOnAnOlderVersionAsksLikeAnySave) {
  openStory("edd", 3);
  // Edd saves, then reopens, so the editor he drives later holds the version that ada is about to
  // replace.
  ASSERT_TRUE(closesForm(save({value("NewStoryForm.meText", "edd's first")}), "NewStoryForm"));
  reopen(3);
  const Driven edd = driven();
  openStory("ada", 3, "198.51.100.62");
  ASSERT_TRUE(closesForm(save({value("NewStoryForm.meText", "ada's")}), "NewStoryForm"));
  drive(edd);
  ASSERT_TRUE(opensForm(click("NewStoryForm.btnRevisions"), "RevisionsForm"));
  // Row 1 is an earlier version, so the restore goes on to a save, which then meets ada's newer
  // one.
  event("", "activity", Json::object(), {value("RevisionsForm.grid", 1)});
  Json asked = answer("RevisionsForm", confirmIn(click("RevisionsForm.btnRestore")), 0);
  EXPECT_TRUE(opensForm(asked, "ConflictForm")) << asked.dump();
  // Until the conflict is answered, the story still holds ada's text.
  EXPECT_EQ(db.scalar("select text from story where story_id=3"), "ada's");
  ASSERT_TRUE(closesForm(click("ConflictForm.btnOverwrite"), "NewStoryForm"));
  EXPECT_NE(db.scalar("select text from story where story_id=3"), "ada's");
  // Overwriting keeps ada's version exactly once among the revisions.
  EXPECT_EQ(db.scalar("select count(*) from story_revision where story_id=3 and text='ada''s'"), "1");
}

TEST_F(Revisions, WritersSeeTheRevisionsOfTheirOwnStoriesOnly) {
  db.exec("update story set author_id=" + std::to_string(wrenAuthor) + " where story_id=6");
  openStory("wren", 6);
  ASSERT_TRUE(closesForm(save({value("NewStoryForm.meText", "Wren's draft")}), "NewStoryForm"));
  reopen(6);
  ASSERT_TRUE(opensForm(click("NewStoryForm.btnRevisions"), "RevisionsForm"));
  // Two entries: the story as it is now and the version that Wren's save replaced.
  inSession([] { EXPECT_EQ(RevisionsForm()->cbFrom->Items().size(), 2u); });
  click("RevisionsForm.btnClose");
  // Story 1 is not Wren's: whatever the browser sends, its revisions stay closed.
  inSession([] { RevisionsForm()->Show(1, {}); });
  inSession([] { EXPECT_FALSE(RevisionsForm()->showing()); });
  click("RevisionsForm.btnCompare");
  // The diff frame must stay without story 1's text, checked here by the word Harbour.
  inSession([] { EXPECT_EQ(RevisionsForm()->frDiff->HTML().find("Harbour"), std::string::npos); });
}

TEST(StoryDiff, LinesKeptRemovedAndAddedInOrder) {
  using K = DiffLine::Kind;
  // Each case gives the older and newer text and the expected (kind, line) pairs in order.
  struct Case {
    const char* older;
    const char* newer;
    std::vector<std::pair<K, std::string>> lines;
  } cases[] = {
      {"", "", {}},
      {"", "a", {{K::added, "a"}}},
      {"a\nb", "", {{K::removed, "a"}, {K::removed, "b"}}},
      {"a\nb\nc", "a\nc", {{K::same, "a"}, {K::removed, "b"}, {K::same, "c"}}},
      {"a\r\nb", "a\nb", {{K::same, "a"}, {K::same, "b"}}},
      {"x\na\ny", "a\nz", {{K::removed, "x"}, {K::same, "a"}, {K::removed, "y"}, {K::added, "z"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<K, std::string>> seen;
    for (const DiffLine& line : lineDiff(c.older, c.newer)) seen.emplace_back(line.kind, line.text);
    EXPECT_EQ(seen, c.lines) << c.older << " -> " << c.newer;
  }
  // Texts too long to compare line by line still come out whole: all removed, all added.
  std::string many, others;
  // Each text is 3000 lines, each ending in a newline, and no line is shared. 6001 entries means
  // every line appears once, with the common empty ending counted a single time.
  for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(i) + "\n", others += "other " + std::to_string(i) + "\n";
  EXPECT_EQ(lineDiff(many, others).size(), 6001u);
}

TEST(StoryDiff, PicturesByFileWithTheBareFolderAsNone) {
  StoryVersion older, newer;
  older.frontImage = "/images/a.jpg";
  // The quote and '<' in the file name must come out escaped.
  newer.frontImage = "/images/b\"<.jpg";
  older.thumbImage = "";
  // An empty thumbnail and the bare folder both count as none, so no thumbnail line appears. A
  // story image that was never set shows as "(none)".
  newer.thumbImage = "/images/";
  newer.storyImage = "/images/story.jpg";
  const std::string html = differenceHtml(older, newer);
  // Pictures is the last section, so the rest of the HTML, up to the closing div, is compared
  // whole.
  const std::string pictures = html.substr(html.find("<h3>Pictures</h3>"));
  EXPECT_EQ(pictures,
            "<h3>Pictures</h3><p>Front image: <del>/images/a.jpg</del> \u2192 <ins>/images/b&quot;&lt;.jpg</ins></p>"
            "<p>Story image: <del>(none)</del> \u2192 <ins>/images/story.jpg</ins></p></div>");
}
