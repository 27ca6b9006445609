/*
 * Builds the reader's list, message and preview pages by filling an mstch map and rendering the
 * "page" or "preview" template. mastheadOf supplies the keys every page shares: site name, slogan,
 * section menu with the current one marked, search box, stylesheet and feed. Each page function
 * then sets its own keys on top, so a key set later replaces the masthead's, as the list page does
 * with "feed". itemOf turns one story into a list entry with the search words marked. pagePath
 * builds the paging addresses, and searchWords splits a query into the words to mark.
 */
#include "reader/ListPages.h"

#include "reader/Pages.h"
#include "reader/PreviewPage.h"
#include "reader/Templates.h"

namespace reader {

namespace {

// `current` is compared with each section's id. Message pages pass 0, and a list that is not a
// section's has its own `section` value, so no menu item need be marked.
mstch::map mastheadOf(const Setup& setup, const std::vector<Section>& sections, long long current,
                      const std::string& query) {
  mstch::array menu;
  for (const Section& s : sections)
    menu.push_back(mstch::map{{"path", sectionPath(s)}, {"title", s.title}, {"current", s.id == current}});
  return mstch::map{{"siteName", siteNameOf(setup)},
                    {"slogan", setup.slogan},
                    {"sections", menu},
                    {"query", query},
                    {"searchId", std::string("reader-q")},
                    {"maxQuery", static_cast<int>(kMaxSearchLength)},
                    {"stylesheet", readerStylesheetPath()},
                    {"feed", std::string("/feed.xml")},
                    {"feedTitle", siteNameOf(setup)}};
}

// The entry's picture comes only from the front image, as a lazily loaded 160 × 90 box, and is
// empty when pictureUrl rejects the address. The section keys are set only when the story's
// section is in `sections`; otherwise the template gets no section for it.
mstch::map itemOf(const Story& story, const std::vector<Section>& sections, const std::vector<std::string>& marked) {
  mstch::map item{{"path", storyPath(story.id)},
                  {"titleHtml", markedHtml(story.title, marked)},
                  {"shortHtml", markedHtml(story.shortText, marked)},
                  {"date", displayDate(story.created)},
                  {"iso", story.createdSeconds > 0 ? isoDate(story.createdSeconds) : std::string()},
                  {"author", story.author},
                  {"pictureHtml", pictureUrl(story.frontImg).empty()
                                      ? std::string()
                                      : pictureHtml(pictureUrl(story.frontImg), "",
                                                    " width=\"160\" height=\"90\" loading=\"lazy\"")}};
  if (const Section* section = sectionById(sections, story.sectionId)) {
    item["section"] = section->title;
    item["sectionPath"] = sectionPath(*section);
  }
  return item;
}

// Example: heading "World" with no intro gives "World – <site name>"; with an intro, ". <intro>"
// follows.
std::string descriptionOf(const Setup& setup, const ListPage& page) {
  return page.heading + " \u2013 " + siteNameOf(setup) + (page.intro.empty() ? "" : ". " + page.intro);
}

}  // namespace

std::string pagePath(const std::string& path, int pageNumber) {
  // Page 1, and anything below it, keeps the bare path, so the first page has exactly one address.
  if (pageNumber <= 1) return path;
  // Example: ("/latest", 2) gives "/latest?page=2", and ("/search?q=x", 3) gives
  // "/search?q=x&page=3".
  return path + (path.find('?') == std::string::npos ? "?" : "&") + "page=" + std::to_string(pageNumber);
}

std::vector<std::string> searchWords(const std::string& query) {
  std::vector<std::string> words;
  std::string word;
  // Runs one step past the end with a pretend space, so the last word is flushed like the others.
  for (std::size_t i = 0; i <= query.size(); ++i) {
    unsigned char c = i < query.size() ? static_cast<unsigned char>(query[i]) : ' ';
    // Any byte from 0x80 up counts as a letter, so a UTF-8 character stays whole inside its word.
    bool letter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
    if (letter) {
      word += static_cast<char>(c);
    } else {
      // Words under 2 bytes are dropped, and after 10 words the rest are ignored. Example: "a
      // cat's bridge" gives "cat" and "bridge"; "a" and "s" are too short.
      if (word.size() >= 2 && words.size() < 10) words.push_back(word);
      word.clear();
    }
  }
  return words;
}

std::string listPageHtml(const Setup& setup, const std::vector<Section>& sections, const ListPage& page,
                         const Listing& listing, int pageNumber) {
  mstch::map context = mastheadOf(setup, sections, page.section, page.query);
  mstch::array stories;
  for (const Story& s : listing.stories) stories.push_back(itemOf(s, sections, page.marked));
  // Example: page 2 of "World" is titled "World – page 2 – <site name>".
  std::string title = page.heading + (pageNumber > 1 ? " \u2013 page " + std::to_string(pageNumber) : "") +
                      " \u2013 " + siteNameOf(setup);
  context["title"] = title;
  context["heading"] = page.heading;
  context["intro"] = page.intro;
  context["empty"] = page.empty;
  context["description"] = descriptionOf(setup, page);
  // The canonical address carries the page number, so every page of a list names itself rather
  // than the first page.
  context["canonical"] = absoluteUrl(setup, pagePath(page.path, pageNumber));
  context["noindex"] = page.noindex;
  context["feed"] = page.feed.empty() ? std::string("/feed.xml") : page.feed;
  context["hasStories"] = !stories.empty();
  context["stories"] = stories;
  // Paging links show when this is not the first page or a next page exists. prev is empty on page
  // 1, and next is empty when the query found no extra row.
  context["paged"] = pageNumber > 1 || listing.more;
  context["prev"] = pageNumber > 1 ? pagePath(page.path, pageNumber - 1) : std::string();
  context["next"] = listing.more ? pagePath(page.path, pageNumber + 1) : std::string();
  return render("page", context);
}

std::string messagePageHtml(const Setup& setup, const std::vector<Section>& sections, const std::string& heading,
                            const std::string& text, const std::string& query) {
  // Message pages mark no section, show no stories and are always kept out of search engines.
  mstch::map context = mastheadOf(setup, sections, 0, query);
  context["title"] = heading + " \u2013 " + siteNameOf(setup);
  context["heading"] = heading;
  context["intro"] = text;
  context["description"] = text;
  context["noindex"] = true;
  context["hasStories"] = false;
  return render("page", context);
}

std::string previewPageHtml(const Setup& setup, const std::vector<Section>& sections, const Story& story,
                            const std::string& notice) {
  // The story's own section is marked in the menu and the search box starts empty.
  mstch::map context = mastheadOf(setup, sections, story.sectionId, "");
  context["title"] = story.title + " – " + siteNameOf(setup);
  context["noticeHtml"] = previewNoticeHtml(notice);
  context["articleHtml"] = articleHtml(story);
  return render("preview", context);
}

}  // namespace reader
