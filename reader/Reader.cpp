#include "reader/Reader.h"

#include <algorithm>

#include "data/Pool.h"
#include "reader/ListPages.h"
#include "reader/Listings.h"
#include "reader/Pages.h"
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

std::int64_t newestChange(const std::vector<Story>& stories) {
  std::int64_t newest = 0;
  for (const Story& s : stories) newest = std::max(newest, s.changedSeconds);
  return newest;
}

web::SitePage textAnswer(const std::string& type, std::string body, std::int64_t lastModified) {
  web::SitePage page;
  page.contentType = type;
  page.body = std::move(body);
  page.lastModified = lastModified;
  return page;
}

web::SitePage htmlAnswer(web::PageSlots slots, std::int64_t lastModified, int status = 200) {
  web::SitePage page;
  page.status = status;
  page.slots = std::move(slots);
  page.lastModified = lastModified;
  return page;
}

// A whole document of its own (the list pages), not the application's loader page.
web::SitePage documentAnswer(std::string html, std::int64_t lastModified, int status = 200) {
  web::SitePage page = textAnswer("text/html; charset=utf-8", std::move(html), lastModified);
  page.status = status;
  return page;
}

enum class Kind { front, story, feed, sitemap, robots, style, latest, section, sectionFeed, tag, author, search };

std::optional<Kind> kindOf(const std::string& path) {
  // The editor's own address shows the front page, under which the running page opens the editor.
  if (path == "/" || path == "/edit") return Kind::front;
  if (path.starts_with("/story/")) return Kind::story;
  if (path == "/feed.xml") return Kind::feed;
  if (path == "/sitemap.xml") return Kind::sitemap;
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
  if (!number || *number > kMaxPage) return std::nullopt;
  return static_cast<int>(*number);
}

// The tag in "/tag/<tag>", decoded: nothing when it is empty, too long, holds a comma or a
// control character, or is not UTF-8 text.
std::optional<std::string> tagFromPath(const std::string& path) {
  bool ok = true;
  std::string tag = web::percentDecode(std::string_view(path).substr(5), false, &ok);
  if (!ok || tag.empty() || tag.size() > kMaxTagLength || tag.find(',') != std::string::npos) return std::nullopt;
  for (unsigned char c : tag)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  if (xmlText(tag) != web::htmlEscape(tag)) return std::nullopt;  // a broken UTF-8 sequence
  return tag;
}

std::string trimmed(const std::string& text) {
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
  return documentAnswer(messagePageHtml(c.setup, c.sections, heading, text), 0, 404);
}

web::SitePage listAnswer(const ListContext& c, const ListPage& page, const ListFilter& filter, int number) {
  Listing listing = loadListing(c.db, filter, number);
  if (listing.stories.empty() && number > 1)
    return notFound(c, "Page not found", "This list has fewer pages. Its first page has the newest stories.");
  return documentAnswer(listPageHtml(c.setup, c.sections, page, listing, number), newestChange(listing.stories));
}

web::SitePage sectionAnswer(const ListContext& c, const std::string& path, int number) {
  std::optional<std::string> slug = sectionSlugFromPath(path, false);
  const Section* section = slug ? sectionBySlug(c.sections, *slug) : nullptr;
  if (!section) return notFound(c, "Section not found", "There is no section at this address.");
  ListPage page = listPageOf(section->title, "No stories in this section yet.", "/section/" + section->slug);
  page.feed = "/section/" + section->slug + "/feed.xml";
  page.section = section->id;
  return listAnswer(c, page, filterOf(ListFilter::By::section, section->id, ""), number);
}

web::SitePage tagAnswer(const ListContext& c, const std::string& path, int number) {
  std::optional<std::string> tag = tagFromPath(path);
  if (!tag) return notFound(c, "Tag not found", "There is no tag at this address.");
  ListPage page = listPageOf("Stories tagged \u201c" + *tag + "\u201d", "", tagPath(*tag));
  Listing first = number == 1 ? loadListing(c.db, filterOf(ListFilter::By::tag, 0, *tag), 1) : Listing{};
  if (number == 1 && first.stories.empty()) return notFound(c, "Tag not found", "No story has this tag.");
  if (number == 1)
    return documentAnswer(listPageHtml(c.setup, c.sections, page, first, 1), newestChange(first.stories));
  return listAnswer(c, page, filterOf(ListFilter::By::tag, 0, *tag), number);
}

web::SitePage authorAnswer(const ListContext& c, const std::string& path, int number) {
  std::optional<long long> id = storyIdOf(std::string_view(path).substr(8));
  std::optional<std::string> name = id ? loadAuthorName(c.db, *id) : std::nullopt;
  if (!name) return notFound(c, "Author not found", "There is no author at this address.");
  ListPage page = listPageOf("Stories by " + *name, "No stories by this author yet.", authorPath(*id));
  return listAnswer(c, page, filterOf(ListFilter::By::author, *id, ""), number);
}

web::SitePage searchAnswer(const ListContext& c, const web::SiteRequest& request, int number) {
  const std::string query = trimmed(web::queryValue(request.query, "q"));
  if (query.size() > kMaxSearchLength)
    return documentAnswer(messagePageHtml(c.setup, c.sections, "Search too long",
                                          "Please search for at most " + std::to_string(kMaxSearchLength) +
                                              " characters."),
                          0, 400);
  ListPage page = listPageOf("Search", "", "/search?q=" + web::percentEncode(query));
  page.query = query;
  page.noindex = true;
  if (query.empty()) {
    page.intro = "Type a word or two to search the stories.";
    return documentAnswer(listPageHtml(c.setup, c.sections, page, Listing{}, 1), 0);
  }
  if (!searchAllowed(request.client))
    return documentAnswer(messagePageHtml(c.setup, c.sections, "Too many searches",
                                          "Please wait a minute before you search again.", query),
                          0, 429);
  page.heading = "Search: " + query;
  page.empty = "No story matches \u201c" + query + "\u201d.";
  page.marked = searchWords(query);
  return listAnswer(c, page, filterOf(ListFilter::By::search, 0, query), number);
}

web::SitePage listKindAnswer(Kind kind, const ListContext& c, const web::SiteRequest& request) {
  std::optional<int> number = pageNumberOf(request.query);
  if (!number) return notFound(c, "Page not found", "There is no such page of this list.");
  switch (kind) {
    case Kind::latest:
      return listAnswer(c, listPageOf("Latest stories", "No stories yet.", "/latest"), {}, *number);
    case Kind::section: return sectionAnswer(c, request.path, *number);
    case Kind::tag: return tagAnswer(c, request.path, *number);
    case Kind::author: return authorAnswer(c, request.path, *number);
    default: return searchAnswer(c, request, *number);
  }
}

web::SitePage sectionFeedAnswer(data::Connection& db, const Setup& setup, const std::string& path) {
  std::vector<Section> sections = loadSections(db);
  std::optional<std::string> slug = sectionSlugFromPath(path, true);
  const Section* section = slug ? sectionBySlug(sections, *slug) : nullptr;
  if (!section) {
    web::SitePage missing = textAnswer("text/plain; charset=utf-8", "There is no section at this address.\n", 0);
    missing.status = 404;
    return missing;
  }
  ListFilter filter;
  filter.by = ListFilter::By::section;
  filter.id = section->id;
  filter.withText = true;
  std::vector<Story> latest = loadListing(db, filter, 1).stories;
  return textAnswer("application/rss+xml; charset=utf-8",
                    feedXml(setup, latest, section->title, "/section/" + section->slug), newestChange(latest));
}

}  // namespace

const std::string& faviconSvg() {
  static const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
      "<rect width=\"32\" height=\"32\" rx=\"6\" fill=\"#9b0505\"/>"
      "<path d=\"M9 24V8h3l8 11V8h3v16h-3l-8-11v11z\" fill=\"#fff\"/></svg>\n";
  return svg;
}

std::optional<web::SitePage> readerPage(const std::string& target,
                                        const std::function<std::unique_ptr<data::Connection>()>& connect) {
  std::size_t mark = target.find('?');
  web::SiteRequest request{target.substr(0, mark), mark == std::string::npos ? "" : target.substr(mark + 1), ""};
  return readerPage(request, connect);
}

std::optional<web::SitePage> readerPage(const web::SiteRequest& request,
                                        const std::function<std::unique_ptr<data::Connection>()>& connect) {
  const std::string& path = request.path;
  if (path == "/favicon.ico") return textAnswer("image/svg+xml", faviconSvg(), 0);
  std::optional<Kind> kind = kindOf(path);
  if (!kind) return std::nullopt;
  if (*kind == Kind::style) {
    web::SitePage style = textAnswer("text/css; charset=utf-8", readerStylesheet(), 0);
    style.cacheControl = "public, max-age=31536000, immutable";
    return style;
  }
  try {
    std::unique_ptr<data::Connection> connection =
        connect ? connect() : std::make_unique<data::Connection>(data::Pool::shared());
    data::Connection& db = *connection;
    Setup setup = loadSetup(db);
    switch (*kind) {
      case Kind::front: {
        std::vector<Story> featured = loadFeatured(db), more;
        for (Story& s : loadLatest(db, featured.size() + kFrontMoreStories))
          if (more.size() < kFrontMoreStories &&
              std::none_of(featured.begin(), featured.end(), [&](const Story& f) { return f.id == s.id; }))
            more.push_back(std::move(s));
        std::int64_t changed = std::max(newestChange(featured), newestChange(more));
        return htmlAnswer(frontPage(setup, featured, more, loadSections(db)), changed);
      }
      case Kind::story: {
        std::optional<long long> id = storyIdFromPath(path);
        std::optional<Story> story = id ? loadStory(db, *id) : std::nullopt;
        if (!story) return htmlAnswer(notFoundPage(setup), 0, 404);
        countRead(story->id);
        writeReads(db);
        std::vector<Story> related = loadRelated(db, *story, kRelatedStories);
        return htmlAnswer(storyPage(setup, *story, related), std::max(story->changedSeconds, newestChange(related)));
      }
      case Kind::feed: {
        std::vector<Story> latest = loadLatest(db, kFeedStories, true);
        return textAnswer("application/rss+xml; charset=utf-8", feedXml(setup, latest), newestChange(latest));
      }
      case Kind::sectionFeed: return sectionFeedAnswer(db, setup, path);
      case Kind::sitemap: {
        std::vector<Story> stories = loadLatest(db, kSitemapStories);
        std::vector<std::string> lists = {"/latest"};
        for (const Section& s : loadSections(db))
          if (!s.home) lists.push_back(sectionPath(s));
        return textAnswer("application/xml; charset=utf-8", sitemapXml(setup, stories, lists), newestChange(stories));
      }
      case Kind::robots:
        return textAnswer("text/plain; charset=utf-8", robotsTxt(setup), 0);
      case Kind::latest:
      case Kind::section:
      case Kind::tag:
      case Kind::author:
      case Kind::search: {
        std::vector<Section> sections = loadSections(db);
        return listKindAnswer(*kind, ListContext{db, setup, sections}, request);
      }
      case Kind::style: break;
    }
  } catch (const std::exception& e) {
    // While the database is down every reader's request fails alike: counted, not each written.
    web::logCounted("reader page failed", "reader page " + web::forLog(path) + " failed: " + web::forLog(e.what()));
  }
  // A page still gets the application, which shows the session's own error; the feed, the
  // sitemap, robots.txt and the lists say that the site cannot be read.
  if (*kind == Kind::front || *kind == Kind::story) return htmlAnswer(web::PageSlots{}, 0, 503);
  web::SitePage unavailable =
      textAnswer("text/plain; charset=utf-8", "The site cannot be read just now. Please try again shortly.", 0);
  unavailable.status = 503;
  return unavailable;
}

}  // namespace reader
