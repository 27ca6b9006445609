// Two editors on one story: a save made on an older version than the stored one asks first,
// and nobody's text is lost without a choice.

#include "editor/ConflictUnit.h"
#include "editor/NewStoryUnit.h"
#include "tests/site/NewsroomFixture.h"

class StoryConflict : public Newsroom {
protected:
  Driven openStoryAs(const std::string& name, const std::string& address, long long story) {
    EXPECT_TRUE(opensForm(signIn(name, kPassword, address), "EditForm"));
    selectStory(story);
    EXPECT_TRUE(opensForm(click("EditForm.SpeedButton3"), "NewStoryForm"));
    return driven();
  }
  std::string stored(long long story) {
    return db.scalar("select concat_ws('|', title, text, version) from story where story_id=" + std::to_string(story))
        .value_or("");
  }
};

TEST_F(StoryConflict, TheLaterSaveIsAskedWhoSavedAndWhenAndLosesNothing) {
  const Driven ada = openStoryAs("ada", "198.51.100.40", 1);
  const Driven edd = openStoryAs("edd", "198.51.100.41", 1);
  // Either sees the other at work in the story list.
  drive(ada);
  Json list = click("NewStoryForm.SpeedButton2");
  EXPECT_EQ(propsSet(list, "EditForm.lblOpenNow").value("caption", ""),
            "Open now: \u201cHarbour bridge reopens after two years of repairs\u201d (Edd Editor)") << list.dump();
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton3"), "NewStoryForm"));
  const Driven adaAgain = driven();

  drive(edd);
  Json first = click("NewStoryForm.sbGo", {value("NewStoryForm.meText", "Edd's text")});
  ASSERT_TRUE(closesForm(first, "NewStoryForm")) << first.dump();
  const std::string theirs = stored(1);

  drive(adaAgain);
  Json second = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Ada's title")});
  ASSERT_TRUE(opensForm(second, "ConflictForm")) << second.dump();
  EXPECT_FALSE(closesForm(second, "NewStoryForm"));
  std::string who;
  inSession([&] { who = ConflictForm()->lblWho->Caption(); });
  EXPECT_TRUE(who.starts_with("Edd Editor saved this story at 20")) << who;
  EXPECT_EQ(stored(1), theirs) << "nothing is written before the answer";

  // Their version, to read; then back to the story editor with Ada's text still in it.
  Json see = click("ConflictForm.btnSee");
  EXPECT_EQ(propsSet(see, "ConflictForm.meTheirs").value("visible", false), true);
  inSession([] { EXPECT_NE(ConflictForm()->meTheirs->Text().find("Edd's text"), std::string::npos); });
  Json keep = click("ConflictForm.btnKeep");
  EXPECT_TRUE(closesForm(keep, "ConflictForm"));
  inSession([] { EXPECT_EQ(NewStoryForm()->edTitle->Text(), "Ada's title"); });
  EXPECT_EQ(stored(1), theirs);

  // Saving again asks again; Overwrite writes Ada's version over Edd's, and says so in the audit.
  ASSERT_TRUE(opensForm(click("NewStoryForm.sbGo"), "ConflictForm"));
  Json overwrite = click("ConflictForm.btnOverwrite");
  EXPECT_TRUE(closesForm(overwrite, "NewStoryForm")) << overwrite.dump();
  EXPECT_TRUE(stored(1).starts_with("Ada's title|")) << stored(1);
  EXPECT_EQ(db.scalar("select summary from audit where action='story saved' order by audit_id desc limit 1"),
            "Ada's title (over a newer version)");
}

TEST_F(StoryConflict, ASaveOnTheLatestVersionIsNotAsked) {
  openStoryAs("edd", "198.51.100.42", 2);
  Json saved = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "One")});
  EXPECT_TRUE(closesForm(saved, "NewStoryForm"));
  selectStory(2);
  click("EditForm.SpeedButton3");
  saved = click("NewStoryForm.sbGo", {value("NewStoryForm.edTitle", "Two")});
  EXPECT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
  EXPECT_EQ(db.scalar("select concat_ws('|', title, version) from story where story_id=2"), "Two|3");
}
