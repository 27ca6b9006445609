// The rows below the front page's ticker as editors choose them on the tabs Top, Middle and
// Bottom Section: a story type or a section, pinned stories first.

#include "editor/EditUnit.h"
#include "editor/FrontRowsUnit.h"
#include "front/Main.h"
#include "tests/site/SiteFixture.h"

namespace {

// Builds one {id, value} entry of a click's values, as saveRow sends them.
web::Json value(const std::string& id, web::Json v) { return {{"id", id}, {"value", std::move(v)}}; }

// Spaces and a trailing comma are allowed, and empty text gives an empty list, not nullopt. A
// fifth number (beyond the limit of 4 passed in), another separator, a minus sign and "1234567890"
// each give nullopt.
TEST(PinnedIds, AreUpToFourNumbersBetweenCommas) {
  struct Case {
    const char* text;
    std::optional<std::vector<long long>> ids;
  } cases[] = {
      {"", std::vector<long long>{}},   {"7", std::vector<long long>{7}},
      {" 7 , 12,", std::vector<long long>{7, 12}}, {"1,2,3,4", std::vector<long long>{1, 2, 3, 4}},
      {"1,2,3,4,5", std::nullopt},      {"7;12", std::nullopt},
      {"-7", std::nullopt},             {"1234567890", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pinnedIds(c.text, 4), c.ids) << c.text;
}

class FrontRows : public SiteTest {
protected:
  // The default start() may open the editor by clicking the left panel.
  void openEditor() { ASSERT_TRUE(opensForm(click("MainForm.panLeft"), "EditForm")); }
  // Ids of row controls count from 1, while frontRows counts from 0: row 1 is frontRows[0], as the
  // checks at the end of the test use.
  Json saveRow(int row, int shows, const std::string& pinned) {
    const std::string n = std::to_string(row);
    return click("EditForm.btnSaveRow" + n, {value("EditForm.cbShows" + n, shows), value("EditForm.edPinned" + n, pinned)});
  }
  // The item of the row's list that stands for a section or story type.
  int choiceOf(const std::string& kind, long long id) {
    // Stays -1 when no choice matches. Only the first row's list is searched.
    int index = -1;
    inSession([&] {
      const auto& choices = EditForm()->frontRows[0]->choices;
      for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == std::pair<std::string, long long>{kind, id}) index = static_cast<int>(i);
    });
    return index;
  }
  // Starts anew, so rows saved since the last start are read.
  std::string topSection() {
    start();
    std::string html;
    inSession([&] { html = MainForm()->topFrame->HTML(); });
    return html;
  }
  // The story addresses of one row of the top section, in order.
  static std::vector<std::string> rowStories(const std::string& html, int row) {
    std::vector<std::string> paths;
    // Finds the row's section by its heading id and collects every story path up to the next
    // "</section>". An offset of 6 skips `href="`. A missing row gives an empty list.
    std::size_t at = html.find("aria-labelledby=\"reader-top-" + std::to_string(row) + "\"");
    if (at == std::string::npos) return paths;
    std::size_t end = html.find("</section>", at);
    for (std::size_t p = html.find("href=\"/story/", at); p < end; p = html.find("href=\"/story/", p + 1))
      paths.push_back(html.substr(p + 6, html.find('"', p + 6) - p - 6));
    return paths;
  }
};

TEST_F(FrontRows, EditorsChooseWhatEachRowShowsWithPinnedStoriesFirst) {
  // Unchosen, the rows show the story types after the featured one.
  std::string html = topSection();
  EXPECT_NE(html.find("<h2 id=\"reader-top-1\">Opinion</h2>"), std::string::npos) << html;
  // With nothing chosen, row 2 holds one story, /story/8.
  EXPECT_EQ(rowStories(html, 2), std::vector<std::string>{"/story/8"});

  start();
  openEditor();
  const long long culture = std::stoll(*db.scalar("select menu_id from menu where title = 'Culture' and menutype_id = 1"));
  const int cultureItem = choiceOf("section", culture);
  // Item 0 stands for showing nothing, as saving row 2 with 0 below shows, so the section's item
  // must come after it.
  ASSERT_GT(cultureItem, 0);
  struct Refusal {
    std::string pinned, message;
  } refusals[] = {
      {"x", "Pinned stories are up to four story numbers separated by commas, e.g. 7, 12."},
      {"1,2,3,4,5", "Pinned stories are up to four story numbers separated by commas, e.g. 7, 12."},
      {"2, 99999", "There is no story number 99999."},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(messages(saveRow(1, cultureItem, r.pinned)), std::vector<std::string>{r.message});
  // None of the three refusals wrote a row.
  EXPECT_EQ(db.scalar("select count(*) from front_rows"), "0") << "a refused row is not saved";
  // The pinned text is saved without its spaces, as "2,5".
  Json saved = saveRow(1, cultureItem, " 2 ,5");
  EXPECT_EQ(messages(saved), std::vector<std::string>{"The row is saved; new visitors see it on their next page load."});
  EXPECT_EQ(db.scalar("select concat_ws('|', rowkind, ref_id, pinned) from front_rows where rowindex = 1"),
            "section|" + std::to_string(culture) + "|2,5");
  EXPECT_EQ(messages(saveRow(2, 0, "")).size(), 1u);

  html = topSection();
  EXPECT_NE(html.find("<h2 id=\"reader-top-1\">Culture</h2>"), std::string::npos);
  // Pinned stories 2 and 5 come first, in the order given, then the Culture section's newest.
  EXPECT_EQ(rowStories(html, 1), (std::vector<std::string>{"/story/2", "/story/5", "/story/4", "/story/7"}))
      << "pinned first, then the section's newest";
  EXPECT_TRUE(rowStories(html, 2).empty()) << "a row that shows nothing is left out";
  EXPECT_EQ(rowStories(html, 3), std::vector<std::string>{}) << "no third story type";

  // The tab shows what is saved.
  start();
  openEditor();
  inSession([&] {
    // Reopening the editor restores each row's choice and its pinned text from the database.
    EXPECT_EQ(EditForm()->frontRows[0]->cbShows->ItemIndex(), cultureItem);
    EXPECT_EQ(EditForm()->frontRows[0]->edPinned->Text(), "2,5");
    EXPECT_EQ(EditForm()->frontRows[1]->cbShows->ItemIndex(), 0);
  });
}

}  // namespace
