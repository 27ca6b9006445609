/*
 * Routes each reader request to its answer. readerPage splits the target into path and query, and
 * kindOf maps the path to a Kind; unknown paths return nothing. The favicon and the stylesheet are
 * answered without the database. Every other kind takes one connection, loads the setup and
 * dispatches to a builder. The list kinds share one ListContext, whose sections are loaded once
 * per request. Any exception inside ends in a 503, whose form depends on the kind. pageServed runs
 * separately after an answer: it counts story reads and writes them when they are due.
 */
#include "reader/Reader.h"

#include <algorithm>

#include "data/Pool.h"
#include "reader/ListPages.h"
#include "reader/Listings.h"
#include "reader/Pages.h"
#include "reader/PreviewPage.h"
#include "reader/Reads.h"
#include "reader/SearchLimit.h"
#include "reader/Sections.h"
#include "reader/Stories.h"
#include "reader/Templates.h"
#include "web/Html.h"
#include "web/HttpText.h"
#include "web/Url.h"
#include "web/Log.h"

namespace reader {

namespace {

// Every answer leaves Last-Modified out: a page shows the setup, the theme and the menu as well
// as its stories, and only the stories have times. Its entity tag, from the body, covers all.
web::SitePage textAnswer(const std::string& type, std::string body, int status = 200) {
  web::SitePage page;
  page.contentType = type;
  page.body = std::move(body);
  page.status = status;
  return page;
}

web::SitePage htmlAnswer(web::PageSlots slots, int status = 200) {
  web::SitePage page;
  page.status = status;
  page.slots = std::move(slots);
  return page;
}

// A whole document of its own (the list pages), not the application's loader page.
web::SitePage documentAnswer(std::string html, int status = 200) {
  return textAnswer("text/html; charset=utf-8", std::move(html), status);
}

// Shared by the sitemap index and its pages.
const std::string kXml = "application/xml; charset=utf-8";

// The sitemap index (`page` 0) or one of its pages: the first holds the front page, the lists
// and the newest stories, each further one the next stories, never more than kSitemapAddresses.
web::SitePage sitemapAnswer(data::Connection& db, const Setup& setup, std::size_t page) {
  // "/latest" always comes first, followed by the path of each section not flagged home.
  std::vector<std::string> lists = {"/latest"};
  for (const Section& s : loadSections(db))
    if (!s.home) lists.push_back(sectionPath(s));
  // Leading counts the front page plus the lists, capped at half a page so that stories get at
  // least half of the first page. Example: three non-home sections give four lists, so leading is
  // 5.
  const std::size_t leading = std::min(1 + lists.size(), kSitemapAddresses / 2);
  // Once the cap applies, trailing lists are dropped so that exactly leading - 1 list paths remain
  // beside the front page.
  lists.resize(leading - 1);
  const std::size_t addresses = countActive(db) + leading;
  // Ceiling division: 120000 stories plus 5 leading addresses gives 120005 addresses, which makes
  // 3 pages. Leading is at least 1, so there is always at least one page.
  const std::size_t pages = (addresses + kSitemapAddresses - 1) / kSitemapAddresses;
  if (page == 0) return textAnswer(kXml, sitemapIndexXml(setup, pages));
  if (page > pages) return textAnswer("text/plain; charset=utf-8", "No such page of the sitemap.", 404);
  const bool first = page == 1;
  // Page 1 holds kSitemapAddresses - leading stories, and page n skips (n-1)*kSitemapAddresses -
  // leading stories. With leading 5, page 1 lists 49995 stories and page 2 starts at offset 49995,
  // so no story is skipped or repeated.
  std::vector<Story> stories = first ? loadLatest(db, kSitemapAddresses - leading)
                                     : loadLatest(db, kSitemapAddresses, (page - 1) * kSitemapAddresses - leading);
  return textAnswer(kXml, sitemapXml(setup, stories, first, first ? lists : std::vector<std::string>{}));
}

enum class Kind { front, story, feed, sitemap, robots, style, latest, section, sectionFeed, tag, author, search };

// Answers depend on the order of the tests. "/feed.xml" is matched exactly before any prefix test,
// and a section path ending in "/feed.xml" is that section's feed, not its list.
std::optional<Kind> kindOf(const std::string& path) {
  // The editor's own address shows the front page, under which the running page opens the editor.
  if (path == "/" || path == "/edit") return Kind::front;
  if (path.starts_with("/story/")) return Kind::story;
  if (path == "/feed.xml") return Kind::feed;
  // sitemapPageOf matches the numbered pages. The bare index path gives no number and later
  // becomes page 0 through value_or.
  if (path == "/sitemap.xml" || sitemapPageOf(path)) return Kind::sitemap;
  if (path == "/robots.txt") return Kind::robots;
  if (path == readerStylesheetPath()) return Kind::style;
  if (path == "/latest") return Kind::latest;
  if (path.starts_with("/section/")) return path.ends_with("/feed.xml") ? Kind::sectionFeed : Kind::section;
  if (path.starts_with("/tag/")) return Kind::tag;
  if (path.starts_with("/author/")) return Kind::author;
  if (path == "/search") return Kind::search;
  return std::nullopt;
}

// The page a list's query asks for: 1 without one; nothing for one that is not a page number.
std::optional<int> pageNumberOf(const std::string& query) {
  std::string text = web::queryValue(query, "page");
  if (text.empty()) return 1;
  std::optional<long long> number = storyIdOf(text);
  // Text that storyIdOf does not accept, or a number above kMaxPage, gives nothing, and the caller
  // turns that into a 404. A missing parameter means page 1.
  if (!number || *number > kMaxPage) return std::nullopt;
  return static_cast<int>(*number);
}

// The tag in "/tag/<tag>", decoded: nothing when it is empty, too long, holds a comma or a
// control character, or is not UTF-8 text.
std::optional<std::string> tagFromPath(const std::string& path) {
  bool ok = true;
  // Skips the five characters of "/tag/" before decoding. ok turns false when the decoding fails.
  std::string tag = web::percentDecode(std::string_view(path).substr(5), false, &ok);
  if (!ok || tag.empty() || tag.size() > kMaxTagLength || tag.find(',') != std::string::npos) return std::nullopt;
  for (unsigned char c : tag)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  if (xmlText(tag) != web::htmlEscape(tag)) return std::nullopt;  // a broken UTF-8 sequence
  return tag;
}

std::string trimmed(const std::string& text) {
  // Only spaces, tabs, CR and LF are trimmed. Text made only of these gives an empty string, e.g.
  // "  cat \n" gives "cat" and "  " gives "".
  std::size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

ListFilter filterOf(ListFilter::By by, long long id, const std::string& text) {
  ListFilter filter;
  filter.by = by;
  filter.id = id;
  filter.text = text;
  return filter;
}

ListPage listPageOf(const std::string& heading, const std::string& empty, const std::string& path) {
  ListPage page;
  page.heading = heading;
  page.empty = empty;
  page.path = path;
  return page;
}

// Everything a list page needs beside its list.
struct ListContext {
  data::Connection& db;
  const Setup& setup;
  const std::vector<Section>& sections;
};

web::SitePage notFound(const ListContext& c, const std::string& heading, const std::string& text) {
  return documentAnswer(messagePageHtml(c.setup, c.sections, heading, text), 404);
}

// An empty page after the first means the reader went past the end, so it gets a 404. An empty
// first page still renders, with the page's empty text.
web::SitePage listAnswer(const ListContext& c, const ListPage& page, const ListFilter& filter, int number) {
  Listing listing = loadListing(c.db, filter, number);
  if (listing.stories.empty() && number > 1)
    return notFound(c, "Page not found", "This list has fewer pages. Its first page has the newest stories.");
  return documentAnswer(listPageHtml(c.setup, c.sections, page, listing, number));
}

web::SitePage sectionAnswer(const ListContext& c, const std::string& path, int number) {
  std::optional<std::string> slug = sectionSlugFromPath(path, false);
  const Section* section = slug ? sectionBySlug(c.sections, *slug) : nullptr;
  if (!section) return notFound(c, "Section not found", "There is no section at this address.");
  // The section's own path is the one its list page uses for its links.
  ListPage page = listPageOf(section->title, "No stories in this section yet.", "/section/" + section->slug);
  page.feed = "/section/" + section->slug + "/feed.xml";
  page.section = section->id;
  return listAnswer(c, page, filterOf(ListFilter::By::section, section->id, ""), number);
}

web::SitePage tagAnswer(const ListContext& c, const std::string& path, int number) {
  std::optional<std::string> tag = tagFromPath(path);
  if (!tag) return notFound(c, "Tag not found", "There is no tag at this address.");
  // The empty text stays blank, because a tag with no stories never renders: its first page
  // becomes a 404 instead.
  ListPage page = listPageOf("Stories tagged \u201c" + *tag + "\u201d", "", tagPath(*tag));
  // Page 1 is loaded here to tell an unknown tag from an empty list. Later pages go through
  // listAnswer, where an empty page means the reader is past the end.
  Listing first = number == 1 ? loadListing(c.db, filterOf(ListFilter::By::tag, 0, *tag), 1) : Listing{};
  if (number == 1 && first.stories.empty()) return notFound(c, "Tag not found", "No story has this tag.");
  if (number == 1)
    return documentAnswer(listPageHtml(c.setup, c.sections, page, first, 1));
  return listAnswer(c, page, filterOf(ListFilter::By::tag, 0, *tag), number);
}

web::SitePage authorAnswer(const ListContext& c, const std::string& path, int number) {
  // Skips the eight characters of "/author/". The id must parse and name an author with a name, or
  // the answer is a 404.
  std::optional<long long> id = storyIdOf(std::string_view(path).substr(8));
  std::optional<std::string> name = id ? loadAuthorName(c.db, *id) : std::nullopt;
  if (!name) return notFound(c, "Author not found", "There is no author at this address.");
  ListPage page = listPageOf("Stories by " + *name, "No stories by this author yet.", authorPath(*id));
  return listAnswer(c, page, filterOf(ListFilter::By::author, *id, ""), number);
}

web::SitePage searchAnswer(const ListContext& c, const web::SiteRequest& request, int number) {
  const std::string query = trimmed(web::queryValue(request.query, "q"));
  // The length is checked after trimming and before the search limit, so a query that is too long
  // never uses up one of the client's searches.
  if (query.size() > kMaxSearchLength)
    return documentAnswer(messagePageHtml(c.setup, c.sections, "Search too long",
                                          "Please search for at most " + std::to_string(kMaxSearchLength) +
                                              " characters."),
                          400);
  ListPage page = listPageOf("Search", "", "/search?q=" + web::percentEncode(query));
  page.query = query;
  // Every search page, even an empty one, asks search engines to leave it out.
  page.noindex = true;
  // An empty query shows only the search field. It neither counts against the limit nor queries
  // the stories.
  if (query.empty()) {
    page.intro = "Type a word or two to search the stories.";
    return documentAnswer(listPageHtml(c.setup, c.sections, page, Listing{}, 1));
  }
  // Only non-empty queries of the right length reach the per-client limit.
  if (!searchAllowed(request.client)) {
    web::SitePage refused = documentAnswer(messagePageHtml(c.setup, c.sections, "Too many searches",
                                                           "Please wait a minute before you search again.", query),
                                           429);
    refused.keep = false;  // another address may search
    return refused;
  }
  page.heading = "Search: " + query;
  page.empty = "No story matches \u201c" + query + "\u201d.";
  // page.marked holds the words taken from the query by searchWords.
  page.marked = searchWords(query);
  return listAnswer(c, page, filterOf(ListFilter::By::search, 0, query), number);
}

web::SitePage listKindAnswer(Kind kind, const ListContext& c, const web::SiteRequest& request) {
  // The page number is checked before any section, tag or author lookup, so "?page=x" is a 404 for
  // every list kind.
  std::optional<int> number = pageNumberOf(request.query);
  if (!number) return notFound(c, "Page not found", "There is no such page of this list.");
  switch (kind) {
    case Kind::latest:
      // A default ListFilter gives the unfiltered list of the latest stories.
      return listAnswer(c, listPageOf("Latest stories", "No stories yet.", "/latest"), {}, *number);
    case Kind::section: return sectionAnswer(c, request.path, *number);
    case Kind::tag: return tagAnswer(c, request.path, *number);
    case Kind::author: return authorAnswer(c, request.path, *number);
    // Only the list kinds reach this switch, so the default is the search.
    default: return searchAnswer(c, request, *number);
  }
}

// Takes only the first page of the section's listing, with withText set. An unknown section gets a
// plain-text 404 rather than an HTML page.
web::SitePage sectionFeedAnswer(data::Connection& db, const Setup& setup, const std::string& path) {
  std::vector<Section> sections = loadSections(db);
  std::optional<std::string> slug = sectionSlugFromPath(path, true);
  const Section* section = slug ? sectionBySlug(sections, *slug) : nullptr;
  if (!section) {
    return textAnswer("text/plain; charset=utf-8", "There is no section at this address.\n", 404);
  }
  ListFilter filter;
  filter.by = ListFilter::By::section;
  filter.id = section->id;
  filter.withText = true;
  std::vector<Story> latest = loadListing(db, filter, 1).stories;
  return textAnswer("application/rss+xml; charset=utf-8",
                    feedXml(setup, latest, section->title, "/section/" + section->slug));
}

}  // namespace

// Runs apart from readerPage and borrows a connection only when counted reads are due. Its
// exception is caught and logged with counting, so a failed write never reaches the caller.
void pageServed(const web::SiteRequest& request) {
  // A preview is nobody's read.
  if (!request.path.starts_with("/story/") || asksForPreview(request)) return;
  std::optional<long long> id = storyIdFromPath(request.path);
  if (!id) return;
  countRead(*id);
  if (!readsDue()) return;
  try {
    data::Connection db(data::Pool::shared());
    writeReads(db);
  } catch (const std::exception& e) {
    web::logCounted("story reads", "story reads not written yet: " + web::forLog(e.what()));
  }
}

// Built once as a function-local static and returned by reference on every call.
const std::string& faviconSvg() {
  static const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
      "<rect width=\"32\" height=\"32\" rx=\"6\" fill=\"#9b0505\"/>"
      "<path d=\"M9 24V8h3l8 11V8h3v16h-3l-8-11v11z\" fill=\"#fff\"/></svg>\n";
  return svg;
}

std::optional<web::SitePage> readerPage(const std::string& target,
                                        const std::function<std::unique_ptr<data::Connection>()>& connect) {
  // Splits at the first '?'. With none, the query is empty. The client field is left empty.
  std::size_t mark = target.find('?');
  web::SiteRequest request{target.substr(0, mark), mark == std::string::npos ? "" : target.substr(mark + 1), ""};
  return readerPage(request, connect);
}

std::optional<web::SitePage> readerPage(const web::SiteRequest& request,
                                        const std::function<std::unique_ptr<data::Connection>()>& connect) {
  const std::string& path = request.path;
  // Answered before kindOf and without any connection, as SVG even under the .ico name.
  if (path == "/favicon.ico") return textAnswer("image/svg+xml", faviconSvg());
  std::optional<Kind> kind = kindOf(path);
  if (!kind) return std::nullopt;
  if (*kind == Kind::style) {
    web::SitePage style = textAnswer("text/css; charset=utf-8", readerStylesheet());
    // The stylesheet's address is named after its content, so browsers may keep it for a year
    // without asking again.
    style.cacheControl = "public, max-age=31536000, immutable";
    return style;
  }
  try {
    // A connect function that was given supplies the connection; otherwise it is borrowed from the
    // shared pool. It is released when the try block is left.
    std::unique_ptr<data::Connection> connection =
        connect ? connect() : std::make_unique<data::Connection>(data::Pool::shared());
    data::Connection& db = *connection;
    Setup setup = loadSetup(db);
    switch (*kind) {
      case Kind::front: {
        std::vector<Story> featured = loadFeatured(db), more;
        // Loads featured.size() + kFrontMoreStories stories, so that even when every featured
        // story is among the latest, enough others remain. Example: 3 featured gives 23 loaded; up
        // to 3 are skipped and at most 20 are kept.
        for (Story& s : loadLatest(db, featured.size() + kFrontMoreStories))
          if (more.size() < kFrontMoreStories &&
              std::none_of(featured.begin(), featured.end(), [&](const Story& f) { return f.id == s.id; }))
            more.push_back(std::move(s));
        return htmlAnswer(frontPage(setup, featured, more, loadSections(db)));
      }
      case Kind::story: {
        // A request with a preview token is handled before the ordinary load, and previewAnswer
        // sets its own status and caching.
        if (asksForPreview(request)) return previewAnswer(db, setup, request);
        std::optional<long long> id = storyIdFromPath(path);
        std::optional<Story> story = id ? loadStory(db, *id) : std::nullopt;
        if (!story) return htmlAnswer(notFoundPage(setup), 404);
        std::vector<Story> related = loadRelated(db, *story, kRelatedStories);
        return htmlAnswer(storyPage(setup, *story, related));
      }
      case Kind::feed: {
        std::vector<Story> latest = loadLatest(db, kFeedStories, 0, true);
        return textAnswer("application/rss+xml; charset=utf-8", feedXml(setup, latest));
      }
      case Kind::sectionFeed: return sectionFeedAnswer(db, setup, path);
      case Kind::sitemap:
        // The bare "/sitemap.xml" has no page number and becomes page 0, the index.
        return sitemapAnswer(db, setup, sitemapPageOf(path).value_or(0));
      case Kind::robots:
        return textAnswer("text/plain; charset=utf-8", robotsTxt(setup));
      case Kind::latest:
      case Kind::section:
      case Kind::tag:
      case Kind::author:
      case Kind::search: {
        // Sections are loaded once here and shared by every list kind through the context.
        std::vector<Section> sections = loadSections(db);
        return listKindAnswer(*kind, ListContext{db, setup, sections}, request);
      }
      // Never reached, because the stylesheet is answered before the try block. The case makes the
      // switch cover every Kind.
      case Kind::style: break;
    }
  } catch (const std::exception& e) {
    // While the database is down every reader's request fails alike: counted, not each written.
    web::logCounted("reader page failed", "reader page " + web::forLog(path) + " failed: " + web::forLog(e.what()));
  }
  // A page still gets the application, which shows the session's own error; the feed, the
  // sitemap, robots.txt and the lists say that the site cannot be read.
  if (*kind == Kind::front || *kind == Kind::story) return htmlAnswer(web::PageSlots{}, 503);
  return textAnswer("text/plain; charset=utf-8", "The site cannot be read just now. Please try again shortly.", 503);
}

}  // namespace reader
