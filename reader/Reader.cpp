#include "reader/Reader.h"


#include "data/Pool.h"
#include "reader/Pages.h"
#include "reader/Stories.h"
#include "web/Log.h"

namespace reader {

namespace {

// Every answer leaves Last-Modified out: a page shows the setup, the theme and the menu as well
// as its stories, and only the stories have times. Its entity tag, from the body, covers all.
web::SitePage textAnswer(const std::string& type, std::string body, int status = 200) {
  web::SitePage page;
  page.status = status;
  page.contentType = type;
  page.body = std::move(body);
  return page;
}

web::SitePage htmlAnswer(web::PageSlots slots, int status = 200) {
  web::SitePage page;
  page.status = status;
  page.slots = std::move(slots);
  return page;
}

const std::string kXml = "application/xml; charset=utf-8";

// The sitemap index (`page` 0) or one of its pages: the first holds the front page and the
// newest stories, each further one the next stories, never more than kSitemapAddresses.
web::SitePage sitemapAnswer(data::Connection& db, const Setup& setup, std::size_t page) {
  const std::size_t addresses = countActive(db) + 1;
  const std::size_t pages = (addresses + kSitemapAddresses - 1) / kSitemapAddresses;
  if (page == 0) return textAnswer(kXml, sitemapIndexXml(setup, pages));
  if (page > pages) return textAnswer("text/plain; charset=utf-8", "No such page of the sitemap.", 404);
  const bool first = page == 1;
  std::vector<Story> stories = first ? loadLatest(db, kSitemapAddresses - 1)
                                     : loadLatest(db, kSitemapAddresses, (page - 1) * kSitemapAddresses - 1);
  return textAnswer(kXml, sitemapXml(setup, stories, first));
}

enum class Kind { front, story, feed, sitemap, robots };

std::optional<Kind> kindOf(const std::string& path) {
  if (path == "/") return Kind::front;
  if (path.starts_with("/story/")) return Kind::story;
  if (path == "/feed.xml") return Kind::feed;
  if (path == "/sitemap.xml" || sitemapPageOf(path)) return Kind::sitemap;
  if (path == "/robots.txt") return Kind::robots;
  return std::nullopt;
}

}  // namespace

const std::string& faviconSvg() {
  static const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
      "<rect width=\"32\" height=\"32\" rx=\"6\" fill=\"#9b0505\"/>"
      "<path d=\"M9 24V8h3l8 11V8h3v16h-3l-8-11v11z\" fill=\"#fff\"/></svg>\n";
  return svg;
}

std::optional<web::SitePage> readerPage(const std::string& path,
                                        const std::function<std::unique_ptr<data::Connection>()>& connect) {
  if (path == "/favicon.ico") return textAnswer("image/svg+xml", faviconSvg());
  std::optional<Kind> kind = kindOf(path);
  if (!kind) return std::nullopt;
  try {
    std::unique_ptr<data::Connection> connection =
        connect ? connect() : std::make_unique<data::Connection>(data::Pool::shared());
    data::Connection& db = *connection;
    Setup setup = loadSetup(db);
    switch (*kind) {
      case Kind::front: {
        std::vector<Story> featured = loadFeatured(db);
        return htmlAnswer(frontPage(setup, featured));
      }
      case Kind::story: {
        std::optional<long long> id = storyIdFromPath(path);
        std::optional<Story> story = id ? loadStory(db, *id) : std::nullopt;
        if (!story) return htmlAnswer(notFoundPage(setup), 404);
        return htmlAnswer(storyPage(setup, *story));
      }
      case Kind::feed: {
        std::vector<Story> latest = loadLatest(db, kFeedStories);
        return textAnswer("application/rss+xml; charset=utf-8", feedXml(setup, latest));
      }
      case Kind::sitemap:
        return sitemapAnswer(db, setup, sitemapPageOf(path).value_or(0));
      case Kind::robots:
        return textAnswer("text/plain; charset=utf-8", robotsTxt(setup));
    }
  } catch (const std::exception& e) {
    web::logLine("reader page " + web::forLog(path) + " failed: " + web::forLog(e.what()));
  }
  // A page still gets the application, which shows the session's own error; the feed, the
  // sitemap and robots.txt say that the site cannot be read.
  if (*kind == Kind::front || *kind == Kind::story) return htmlAnswer(web::PageSlots{}, 503);
  return textAnswer("text/plain; charset=utf-8", "The site cannot be read just now. Please try again shortly.", 503);
}

}  // namespace reader
