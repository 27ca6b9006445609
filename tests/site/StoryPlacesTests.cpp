// Places on the front page within a story type: each place holds one published story; taking
// a taken place moves the stories from there down to the next free place, and moving a story
// within its type moves the ones it passes. The story type is chosen in the story editor.

#include "editor/NewStoryUnit.h"
#include "tests/site/NewsroomFixture.h"

class StoryPlaces : public Newsroom {
protected:
  // Every story as id:type:place, "d" after a draft; "n" names a story made by the case.
  std::string places() {
    return db.scalar("select group_concat(concat(if(story_id>8, 'n', story_id), ':', type_id, ':', storyindex,"
                     " if(active=1, '', 'd')) order by story_id separator ' ') from story").value_or("");
  }
  // Published stories of one type that share a place.
  std::string shared() {
    return db.scalar("select coalesce(group_concat(concat(type_id, ':', storyindex)), '') from (select type_id,"
                     " storyindex from story where active=1 group by type_id, storyindex having count(*)>1) t")
        .value_or("?");
  }
};

TEST_F(StoryPlaces, ATakenPlaceMovesTheOthersDownAndNoTwoShareOne) {
  // Demo: Featured 1-5 at places 1-5 (story 6 a draft for place 2), Opinion 7 and Brief 8 at 1.
  const std::string demo = "1:1:1 2:1:2 3:1:3 4:1:4 5:1:5 6:1:2d 7:2:1 8:3:1";
  struct Case {
    const char* what;
    const char* before;  // SQL run first, or ""
    long long story;     // 0: a new story
    int type;            // item of the Type list: 0 Featured, 1 Opinion, 2 Brief
    int place;
    bool published;
    const char* after;
  } cases[] = {
      {"a free place", "", 0, 0, 6, true, "1:1:1 2:1:2 3:1:3 4:1:4 5:1:5 6:1:2d 7:2:1 8:3:1 n:1:6"},
      {"a taken place", "", 0, 0, 3, true, "1:1:1 2:1:2 3:1:4 4:1:5 5:1:6 6:1:2d 7:2:1 8:3:1 n:1:3"},
      {"the first place", "", 0, 0, 1, true, "1:1:2 2:1:3 3:1:4 4:1:5 5:1:6 6:1:2d 7:2:1 8:3:1 n:1:1"},
      {"the move stops at a free place", "update story set storyindex=7 where story_id=5", 0, 0, 2, true,
       "1:1:1 2:1:3 3:1:4 4:1:5 5:1:7 6:1:2d 7:2:1 8:3:1 n:1:2"},
      {"moving a story down", "", 2, 0, 4, true, "1:1:1 2:1:4 3:1:2 4:1:3 5:1:5 6:1:2d 7:2:1 8:3:1"},
      {"moving a story up", "", 4, 0, 2, true, "1:1:1 2:1:3 3:1:4 4:1:2 5:1:5 6:1:2d 7:2:1 8:3:1"},
      {"keeping its place", "", 3, 0, 3, true, demo.c_str()},
      {"another type", "", 0, 1, 1, true, "1:1:1 2:1:2 3:1:3 4:1:4 5:1:5 6:1:2d 7:2:2 8:3:1 n:2:1"},
      {"a new type for a story", "", 7, 0, 1, true, "1:1:2 2:1:3 3:1:4 4:1:5 5:1:6 6:1:2d 7:1:1 8:3:1"},
      {"a draft moves nobody", "", 0, 0, 1, false, "1:1:1 2:1:2 3:1:3 4:1:4 5:1:5 6:1:2d 7:2:1 8:3:1 n:1:1d"},
      {"publishing a draft", "", 6, 0, 2, true, "1:1:1 2:1:3 3:1:4 4:1:5 5:1:6 6:1:2 7:2:1 8:3:1"},
  };
  ASSERT_TRUE(opensForm(signIn("edd"), "EditForm"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.exec("delete from story where story_id>8");
    db.exec("update story set storyindex=story_id, type_id=1, active=1 where story_id<=5");
    db.exec("update story set storyindex=if(story_id=6, 2, 1), type_id=story_id-5, active=story_id<>6 where story_id>5");
    if (*c.before) db.exec(c.before);
    Json values = {value("NewStoryForm.cbType", c.type), value("NewStoryForm.cbIndex", c.place - 1),
                   value("NewStoryForm.sbActive", c.published)};
    if (c.story == 0) {
      ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
      values.push_back(value("NewStoryForm.edTitle", "Placed"));
      values.push_back(value("NewStoryForm.meText", "Text."));
    } else {
      selectStory(c.story);
      ASSERT_TRUE(opensForm(click("EditForm.SpeedButton3"), "NewStoryForm"));
    }
    Json saved = click("NewStoryForm.sbGo", values);
    ASSERT_TRUE(closesForm(saved, "NewStoryForm")) << saved.dump();
    EXPECT_EQ(places(), c.after);
    EXPECT_EQ(shared(), "");
  }
}

TEST_F(StoryPlaces, TheStoryEditorOffersTheStoryTypesAndSavesTheOneChosen) {
  ASSERT_TRUE(opensForm(signIn("edd"), "EditForm"));
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton1"), "NewStoryForm"));
  inSession([] {
    EXPECT_EQ(NewStoryForm()->cbType->Items(), (std::vector<std::string>{"Featured", "Opinion", "Brief"}));
    EXPECT_EQ(NewStoryForm()->cbType->ItemIndex(), 0);
    // Five published Featured stories: six places, the sixth free.
    EXPECT_EQ(NewStoryForm()->cbIndex->Items().size(), 6u);
    EXPECT_EQ(NewStoryForm()->cbIndex->ItemIndex(), 0);
  });
  click("NewStoryForm.SpeedButton2");
  selectStory(8);
  ASSERT_TRUE(opensForm(click("EditForm.SpeedButton3"), "NewStoryForm"));
  inSession([] { EXPECT_EQ(NewStoryForm()->cbType->ItemIndex(), 2); });
  ASSERT_TRUE(closesForm(click("NewStoryForm.sbGo", {value("NewStoryForm.cbType", 1)}), "NewStoryForm"));
  EXPECT_EQ(db.scalar("select type_id from story where story_id=8"), "2");
}
