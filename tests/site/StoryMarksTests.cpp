// The story editor and formatted text: a plain story opened becomes CommonMark that reads the
// same and is saved so, a new story is CommonMark, the mark buttons carry their marks to the
// browser, and the preview shows the server's rendering when the writer pauses.

#include "editor/NewStoryUnit.h"
#include "tests/site/SiteFixture.h"

namespace {

web::Json value(const std::string& id, web::Json v) { return {{"id", id}, {"value", std::move(v)}}; }

class StoryMarksTest : public SiteTest {
protected:
  void editStory(int id) {
    start();
    inSession([&] { NewStoryForm()->EditStory(id); });
  }
  std::string memoText() {
    std::string text;
    inSession([&] { text = NewStoryForm()->meText->Text(); });
    return text;
  }
};

TEST_F(StoryMarksTest, APlainStoryOpensAsCommonMarkAndIsSavedSo) {
  db.exec("update story set text='**Not bold**, <b>no tag</b>\nsecond line\n\n# not a heading' where story_id=2");
  editStory(2);
  EXPECT_EQ(memoText(), "\\*\\*Not bold\\*\\*, \\<b>no tag\\</b>\\\nsecond line\n\n\\# not a heading");
  EXPECT_EQ(db.scalar("select textformat from story where story_id=2"), "plain") << "opening writes nothing";
  Json response = click("NewStoryForm.sbGo");
  EXPECT_TRUE(closesForm(response, "NewStoryForm")) << response.dump();
  EXPECT_EQ(db.scalar("select textformat from story where story_id=2"), "commonmark");
  // Opened again, a CommonMark text comes as it is.
  editStory(2);
  EXPECT_EQ(memoText(), *db.scalar("select text from story where story_id=2"));
}

TEST_F(StoryMarksTest, ANewStoryIsCommonMark) {
  start();
  inSession([&] { NewStoryForm()->NewStory(); });
  click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Marked"), value("NewStoryForm.meText", "Some **bold** text")});
  EXPECT_EQ(db.scalar("select textformat from story where title='Marked'"), "commonmark");
  EXPECT_EQ(db.scalar("select count(*) from story where textformat='plain'"),
            db.scalar("select count(*) from story where title<>'Marked'"))
      << "no other story changes its format";
}

// The text field takes 200,000 characters (the story page reads no more); a request that
// brings more is refused with a message and nothing is saved.
TEST_F(StoryMarksTest, ATextLongerThanTheFieldTakesIsNotSaved) {
  editStory(3);
  const std::string before = *db.scalar("select text from story where story_id=3");
  // 200,000 characters, one of them of two bytes: characters count, not bytes.
  const std::string most = "\xC3\xA9" + std::string(199999, 'a');
  Json response = click("NewStoryForm.sbGo", {value("NewStoryForm.meText", most + "b")});
  EXPECT_EQ(messages(response), std::vector<std::string>{"The text is longer than 200000 characters; please shorten it."});
  EXPECT_EQ(db.scalar("select text from story where story_id=3"), before);
  response = click("NewStoryForm.sbGo", {value("NewStoryForm.meText", most)});
  EXPECT_TRUE(closesForm(response, "NewStoryForm")) << response.dump().substr(0, 300);
  EXPECT_EQ(db.scalar("select char_length(text) from story where story_id=3"), "200000");
}

TEST_F(StoryMarksTest, TheButtonsCarryTheirMarksAndThePreviewFollowsPauses) {
  editStory(1);
  Json marks;
  inSession([&] {
    for (const char* name : {"btnBold", "btnItalic", "btnLink", "btnSubhead", "btnList", "btnQuote"})
      marks[name] = NewStoryForm()->marks->barMarks->find(name)->prop("mark");
  });
  EXPECT_EQ(marks["btnBold"], (Json{{"memo", "NewStoryForm.meText"}, {"before", "**"}, {"after", "**"},
                                    {"sample", "bold text"}, {"lines", false}}));
  EXPECT_EQ(marks["btnLink"]["selectAfter"], (Json{2, 10}));
  EXPECT_EQ(marks["btnSubhead"]["before"], "## ");
  EXPECT_EQ(marks["btnQuote"]["lines"], true);

  // Before the preview is shown a pause is no event of the memo's; shown, each pause renders
  // the text as it was typed.
  Json response = event("NewStoryForm.meText", "pause", Json::object(), {value("NewStoryForm.meText", "x")});
  EXPECT_TRUE(propsSet(response, "NewStoryForm.frmPreview").is_null() ||
              !propsSet(response, "NewStoryForm.frmPreview").contains("html"));
  response = click("NewStoryForm.btnTextPreview");
  EXPECT_EQ(propsSet(response, "NewStoryForm.meText")["onPause"], 600);
  EXPECT_EQ(propsSet(response, "NewStoryForm.frmPreview")["visible"], true);
  EXPECT_EQ(propsSet(response, "NewStoryForm.imgFront")["visible"], false);
  response = event("NewStoryForm.meText", "pause", Json::object(),
                   {value("NewStoryForm.meText", "## Head\n\n[x](javascript:alert(1)) ![p](/images/demo1.jpg \"Cap\")")});
  std::string html = propsSet(response, "NewStoryForm.frmPreview").value("html", "");
  EXPECT_NE(html.find("<h2>Head</h2>"), std::string::npos) << html;
  EXPECT_NE(html.find("<p>x <img src=\"/images/demo1.jpg\" alt=\"p\" loading=\"lazy\"></p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"/reader-"), std::string::npos) << "in the readers' styles";
  response = click("NewStoryForm.btnTextPreview");
  EXPECT_EQ(propsSet(response, "NewStoryForm.meText")["onPause"], 0);
  EXPECT_EQ(propsSet(response, "NewStoryForm.imgFront")["visible"], true);
}

}  // namespace
