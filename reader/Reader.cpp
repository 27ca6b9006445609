#include "reader/Reader.h"

#include <algorithm>

#include "data/Pool.h"
#include "reader/Pages.h"
#include "reader/Stories.h"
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

enum class Kind { front, story, feed, sitemap, robots };

std::optional<Kind> kindOf(const std::string& path) {
  // The editor's own address shows the front page, under which the running page opens the editor.
  if (path == "/" || path == "/edit") return Kind::front;
  if (path.starts_with("/story/")) return Kind::story;
  if (path == "/feed.xml") return Kind::feed;
  if (path == "/sitemap.xml") return Kind::sitemap;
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
  if (path == "/favicon.ico") return textAnswer("image/svg+xml", faviconSvg(), 0);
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
        return htmlAnswer(frontPage(setup, featured), newestChange(featured));
      }
      case Kind::story: {
        std::optional<long long> id = storyIdFromPath(path);
        std::optional<Story> story = id ? loadStory(db, *id) : std::nullopt;
        if (!story) return htmlAnswer(notFoundPage(setup), 0, 404);
        return htmlAnswer(storyPage(setup, *story), story->changedSeconds);
      }
      case Kind::feed: {
        std::vector<Story> latest = loadLatest(db, kFeedStories);
        return textAnswer("application/rss+xml; charset=utf-8", feedXml(setup, latest), newestChange(latest));
      }
      case Kind::sitemap: {
        std::vector<Story> stories = loadLatest(db, kSitemapStories);
        return textAnswer("application/xml; charset=utf-8", sitemapXml(setup, stories), newestChange(stories));
      }
      case Kind::robots:
        return textAnswer("text/plain; charset=utf-8", robotsTxt(setup), 0);
    }
  } catch (const std::exception& e) {
    // While the database is down every reader's request fails alike: counted, not each written.
    web::logCounted("reader page failed", "reader page " + web::forLog(path) + " failed: " + web::forLog(e.what()));
  }
  // A page still gets the application, which shows the session's own error; the feed, the
  // sitemap and robots.txt say that the site cannot be read.
  if (*kind == Kind::front || *kind == Kind::story) return htmlAnswer(web::PageSlots{}, 0, 503);
  web::SitePage unavailable =
      textAnswer("text/plain; charset=utf-8", "The site cannot be read just now. Please try again shortly.", 0);
  unavailable.status = 503;
  return unavailable;
}

}  // namespace reader
