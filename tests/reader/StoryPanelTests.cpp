// The front page's story panel: a featured story or a menu entry clicked in the frames, the
// address that follows, a start at a story's address, and Back and Forward.

#include <regex>

#include "front/Main.h"
#include "tests/site/SiteFixture.h"

namespace {

// Runs a live session through the site fixture, sending events to the engine as JSON and reading
// the main form back inside the session. A test checks both what is shown, through the visibility
// of panStory and panFront and the HTML of storyFrame, and which address changes the response asks
// the browser to push. startAt opens a new session as a browser arriving at a path would, and
// resets sessionId and seq so later events go to that session. slots reads the featured frame's
// script to learn which story each slot shows, so clicks can be built without knowing the data.
class StoryPanel : public SiteTest {
protected:
  // Starts a session as a browser at `path` would.
  Json startAt(const std::string& path) {
    Json response = Json::parse(engine->start(Json{{"width", 1443}, {"height", 900}, {"path", path}}.dump(),
                                              web::SessionOrigin{"127.0.0.1", false}));
    // Replacing sessionId and restarting seq at 0 makes every later event belong to the new
    // session.
    sessionId = response.value("session", "");
    seq = 0;
    return response;
  }
  Json featured(const std::vector<std::string>& values) {
    // The values are key=value strings such as storyID=1 and slot=0, as the featured frame sends
    // them.
    return event("MainForm.ftFrame", "ajax", {{"event", "ftSection"}, {"values", values}});
  }
  struct Shown {
    bool story, front;
    std::string html;
  };
  Shown shown() {
    Shown s{};
    // MainForm() is read inside inSession so it resolves to this session's form.
    inSession([&] {
      TMainForm* f = MainForm();
      s = {f->panStory->Visible(), f->panFront->Visible(), f->storyFrame->HTML()};
    });
    return s;
  }
  static std::vector<std::string> addresses(const Json& response) {
    std::vector<std::string> found;
    // Only changes whose op is address count, and a response with no changes gives an empty list.
    for (const Json& change : response.value("changes", Json::array()))
      if (change.value("op", "") == "address") found.push_back(change.value("path", ""));
    return found;
  }
  // The featured frame's stories as the browser gets them: (place, title) by slot.
  std::vector<std::pair<std::string, std::string>> slots() {
    std::string html;
    inSession([&] { html = MainForm()->ftFrame->HTML(); });
    std::vector<std::pair<std::string, std::string>> found;
    // Takes the id and title of each fText.push entry in order, so list index i is slot i. The id
    // is kept as raw text up to the comma.
    std::regex line("fText\\.push\\(\\{ id: ([^,]*), title:\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), line); it != std::sregex_iterator(); ++it)
      found.emplace_back((*it)[1], (*it)[2]);
    return found;
  }
};

TEST_F(StoryPanel, AFeaturedStoryOpensInThePanelAndTheMenuGoesBack) {
  start();
  Json opened = featured({"storyID=1", "slot=0"});
  Shown s = shown();
  EXPECT_TRUE(s.story);
  EXPECT_FALSE(s.front);
  EXPECT_NE(s.html.find("<h1>Harbour bridge reopens after two years of repairs</h1>"), std::string::npos);
  EXPECT_NE(s.html.find("<p>Engineers replaced all 214 deck panels"), std::string::npos);
  EXPECT_EQ(addresses(opened), std::vector<std::string>{"/story/1"});

  Json back = event("MainForm.menuFrame", "ajax", {{"event", "mainMenu"}, {"values", {"menuID=1"}}});
  s = shown();
  EXPECT_FALSE(s.story);
  EXPECT_TRUE(s.front);
  EXPECT_EQ(addresses(back), std::vector<std::string>{"/"});

  featured({"storyID=2", "slot=1"});
  EXPECT_TRUE(shown().story);
  Json button = click("MainForm.btnStoryBack");
  EXPECT_TRUE(shown().front);
  EXPECT_EQ(addresses(button), std::vector<std::string>{"/"});
}

TEST_F(StoryPanel, EverySlotOpensItsOwnStoryWhenPlacesAreSharedOrMissing) {
  // Story 2 is put at place 1 and stories 3 and 4 get no place at all, so places cannot identify
  // stories and each slot must open the story it shows.
  db.exec("update story set storyindex=1 where story_id=2");
  db.exec("update story set storyindex=NULL where story_id in (3, 4)");
  start();
  auto list = slots();
  ASSERT_GE(list.size(), 4u);
  for (std::size_t slot = 0; slot < list.size(); ++slot) {
    featured({"storyID=" + list[slot].first, "slot=" + std::to_string(slot)});
    EXPECT_NE(shown().html.find("<h1>" + list[slot].second + "</h1>"), std::string::npos) << "slot " << slot;
    // The Home menu entry returns to the front before the next slot is clicked.
    event("MainForm.menuFrame", "ajax", {{"event", "mainMenu"}, {"values", {"menuID=1"}}});
  }
}

TEST_F(StoryPanel, ARefusedOrUnknownStoryShowsTheNotFoundView) {
  db.exec("update story set active=0 where story_id=5");
  start();
  struct Case {
    std::vector<std::string> values;
  } cases[] = {
      {{"storyID=99", "slot=0"}}, {{"storyID=99", "slot=999"}}, {{"storyID=5", "slot=4"}}, {{"storyID=abc"}}, {{}},
      {{"storyID=" + std::string(10000, '1'), "slot=" + std::string(50, '9')}},
  };
  // The cases are an unknown id, an absurd slot, an inactive story, a non-number, no values, and
  // oversize digits. Each must show the not-found view and push no address.
  for (const Case& c : cases) {
    Json response = featured(c.values);
    Shown s = shown();
    EXPECT_TRUE(s.story);
    EXPECT_NE(s.html.find("Story not found"), std::string::npos);
    EXPECT_TRUE(addresses(response).empty());
    // A menu event with no values resets the panel before the next case.
    event("MainForm.menuFrame", "ajax", {{"event", "mainMenu"}, {"values", Json::array()}});
  }
  // An ajax event with any other name changes nothing, even when it carries a valid story id.
  EXPECT_TRUE(event("MainForm.ftFrame", "ajax", {{"event", "other"}, {"values", {"storyID=1"}}})["changes"].empty());
}

TEST_F(StoryPanel, AStartAtAStoryAddressOpensThatStory) {
  // As a reader's browser: the desktop's own editor would see the unpublished story as a preview.
  server->localEditing = false;
  db.exec("update story set active=0 where story_id=5");
  struct Case {
    std::string path;
    std::string shows;  // empty: the front page
  } cases[] = {
      {"/story/3", "<h1>Council approves night trams for the winter season</h1>"},
      {"/story/5", "Story not found"},
      {"/story/abc", "Story not found"},
      {"/", ""},
      {"story/3", ""},
      {"/story/" + std::string(3000, '3'), ""},
  };
  // A story path opens the panel with no address change, because the browser is already there. A
  // path without a leading slash, or with an oversize id, starts at the front.
  for (const Case& c : cases) {
    Json response = startAt(c.path);
    Shown s = shown();
    EXPECT_EQ(s.story, !c.shows.empty()) << c.path;
    EXPECT_EQ(s.front, c.shows.empty()) << c.path;
    if (!c.shows.empty()) {
      EXPECT_NE(s.html.find(c.shows), std::string::npos) << c.path;
    }
    EXPECT_TRUE(addresses(response).empty()) << c.path;
  }
}

TEST_F(StoryPanel, BackAndForwardShowWhatTheAddressNames) {
  start();
  Json forward = event("MainForm", "navigate", {{"path", "/story/2"}});
  EXPECT_TRUE(shown().story);
  EXPECT_NE(shown().html.find("<h1>Bakery co-operative"), std::string::npos);
  EXPECT_TRUE(addresses(forward).empty()) << "the browser is at the address already";

  event("MainForm", "navigate", {{"path", "/"}});
  EXPECT_TRUE(shown().front);

  // A non-string value, a relative path, a long run of slashes and a trailing newline all leave
  // the front shown.
  for (Json bad : {Json(42), Json("story/2"), Json(std::string(5000, '/')), Json("/story/2\n")}) {
    event("MainForm", "navigate", {{"path", bad}});
    EXPECT_TRUE(shown().front) << bad.dump().substr(0, 40);
  }
}

}  // namespace

// A menu entry opens its section's page; Home, and a number no entry has, the front column.
TEST_F(StoryPanel, AMenuEntryOpensItsSection) {
  // Adds a menu entry of type 2; the cases expect it to get menuID 6 and a section address built
  // from its title in lower case.
  db.exec("insert into menu (title, menuindex, menutype_id) values ('Sport', 9, 2)");
  start();
  struct Case {
    const char* menuId;
    std::string script;  // empty: the front column, no page of its own
  } cases[] = {
      {"menuID=2", "window.location.assign(\"/section/world\");"},
      {"menuID=6", "window.location.assign(\"/section/sport\");"},
      {"menuID=1", ""},
      {"menuID=9", ""},
      {"menuID=x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menuId);
    // Opening a story first means each case starts from the panel, so a return to the front can be
    // observed.
    featured({"storyID=1", "slot=0"});
    Json response = event("MainForm.menuFrame", "ajax", {{"event", "mainMenu"}, {"values", {c.menuId}}});
    std::vector<std::string> sent = scripts(response);
    // A section entry sends exactly one script that sends the browser to the section's address.
    // Home, an unused number and a non-number send nothing and show the front.
    if (c.script.empty()) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(shown().front);
    } else {
      EXPECT_EQ(sent, std::vector<std::string>{c.script});
    }
  }
}
