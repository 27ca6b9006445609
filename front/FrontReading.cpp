// What the front page gives readers beside its frames: the top section's lists, the box of
// the most read stories, and the story panel with what follows its article.

#include <algorithm>

#include "front/Main.h"
#include "editor/Roles.h"
#include "editor/SignInUnit.h"
#include "reader/ListPages.h"
#include "reader/Pages.h"
#include "reader/PreviewPage.h"
#include "reader/Reader.h"
#include "reader/Reads.h"
#include "reader/Sections.h"
#include "reader/Templates.h"
#include "session/MainModule.h"

using namespace web;

namespace {

// Featured stories the featured frame draws at any width of a full header; the top section
// lists the stories after them.
constexpr std::size_t kFeaturedAlwaysDrawn = 5;
constexpr std::size_t kTopSectionStories = 6;
// Stories in the box beside the featured frame.
constexpr int kMostReadStories = 5;
// Stories in each row of another story type (Opinion, Brief...).
constexpr int kTypeRowStories = 4;

// The story panel's frame: the search, the article and what follows it in a column that
// scrolls, in the look of the readers' pages.
std::string storyPanelHtml(const std::string& content) {
  return reader::readerStylesLink() + "<div class=\"reader-panel\" tabindex=\"0\"><div class=\"reader-page\">" +
         "<div class=\"reader-panel-search\">" + reader::searchFormHtml("reader-panel-q") + "</div>" + content +
         "</div></div>" + reader::printScript();
}

// The site as the readers' pages name it.
reader::Setup readerSetup() {
  const TMainModule& module = MainModule();
  return {module.siteName, module.siteSlogan, module.baseURL, module.imgFolder};
}

}  // namespace

// The stories after the five the featured frame always draws, newest first (on a phone, where
// it draws the lead alone, the other four first), a row for each other story type, the menu
// behind a button where the menu strip is hidden, the search and the way to every story.
void TMainForm::loadTopSection() {
  data::Connection& db = MainModule().sqldb;
  const std::vector<reader::Story> featured = reader::loadFeatured(db);
  const std::size_t drawn = std::min<std::size_t>(featured.size(), kFeaturedAlwaysDrawn);
  auto link = [](const reader::Story& s) { return mstch::map{{"path", reader::storyPath(s.id)}, {"title", s.title}}; };
  mstch::array stories;
  for (std::size_t i = 1; i < drawn; ++i) {
    mstch::map item = link(featured[i]);
    item["narrow"] = true;
    stories.push_back(item);
  }
  std::size_t next = 0;
  for (const reader::Story& s : reader::loadLatest(db, drawn + kTopSectionStories)) {
    bool shown = std::any_of(featured.begin(), featured.begin() + drawn, [&](const reader::Story& f) { return f.id == s.id; });
    if (shown || next == kTopSectionStories) continue;
    stories.push_back(link(s));
    ++next;
  }
  mstch::array rows;
  for (const reader::FrontRow& row : reader::loadFrontRows(db, kTypeRowStories)) {
    mstch::array items;
    for (const reader::Story& s : row.stories) items.push_back(link(s));
    rows.push_back(mstch::map{{"key", std::to_string(row.row)}, {"name", row.name}, {"items", items}});
  }
  mstch::array sections;
  for (const reader::Section& s : reader::loadSections(db))
    sections.push_back(mstch::map{{"path", reader::sectionPath(s)}, {"title", s.title}});
  fillFrame(topFrame, reader::readerStylesLink() +
                    reader::render("topsection", mstch::map{{"stories", stories},
                                                            {"rows", rows},
                                                            {"sections", sections},
                                                            {"searchId", std::string("reader-top-q")},
                                                            {"maxQuery", static_cast<int>(reader::kMaxSearchLength)}}));
}

// The five stories most read in the last day; the newest while there are no reads yet.
void TMainForm::loadMostRead() {
  data::Connection& db = MainModule().sqldb;
  std::vector<reader::Story> stories = reader::loadMostRead(db, kMostReadStories);
  const bool read = !stories.empty();
  if (!read) stories = reader::loadLatest(db, kMostReadStories);
  mstch::array links;
  for (const reader::Story& s : stories)
    links.push_back(mstch::map{{"path", reader::storyPath(s.id)}, {"title", s.title}});
  fillFrame(readsFrame, reader::readerStylesLink() +
                      reader::render("mostread", mstch::map{{"heading", std::string(read ? "Most read" : "Latest")},
                                                            {"stories", links}}));
}

void TMainForm::openStory(long long storyId, bool showAddress) {
  std::optional<reader::Story> story;
  if (storyId > 0) story = reader::loadStory(MainModule().sqldb, storyId);
  // A signed-in editor opens a story readers cannot see yet (not one in the trash), marked
  // as a preview.
  const bool preview = !story && storyId > 0 && mayEdit() && may(MainModule().signedIn, Act::publishStory) &&
                       (story = reader::loadStoryForPreview(MainModule().sqldb, storyId)).has_value();
  // A story opened from its own address was counted when its page was answered; a preview is
  // nobody's read.
  if (story && showAddress && !preview) {
    reader::countRead(story->id);
    reader::writeReads(MainModule().sqldb);
  }
  std::string content = reader::notFoundHtml();
  if (preview)
    content = reader::previewNoticeHtml("readers cannot see this story until it is published.") +
              reader::articleHtml(*story);
  else if (story)
    content = reader::articleHtml(*story) + reader::shareHtml(readerSetup(), *story, true) +
              reader::relatedHtml(reader::loadRelated(MainModule().sqldb, *story, reader::kRelatedStories));
  fillFrame(storyFrame, storyPanelHtml(content));
  panFront->setVisible(false);
  panStory->setVisible(true);
  shownStoryId_ = story ? story->id : 0;
  showEditControls();
  if (showAddress && story) {
    std::string site = MainModule().siteName.empty() ? "" : " \u2013 " + MainModule().siteName;
    Session::current().setAddress(reader::storyPath(story->id), story->title + site);
  }
}

