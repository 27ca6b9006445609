#pragma once
// Pages readers get without a session: "/", "/story/<id>", "/latest", "/section/<slug>",
// "/tag/<tag>", "/author/<id>" (each with "?page=N"), "/search?q=", the feeds ("/feed.xml",
// "/section/<slug>/feed.xml"), "/sitemap.xml" (an index of "/sitemap-<n>.xml"), "/robots.txt",
// "/favicon.ico" and the readers' stylesheet. Each page is made from the database's content and
// the address alone. Each page built borrows a connection from the server's pool (the one the
// sessions borrow from) and gives it back when the answer is made; the server keeps the answer
// for the content version (reader/ContentVersion.h), so a page costs the database once per change.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data/Connection.h"
#include "web/ServerModule.h"

namespace reader {

// Stories the feed lists, newest first.
inline constexpr std::size_t kFeedStories = 20;
// Stories the front page lists after the featured ones before its script runs.
inline constexpr std::size_t kFrontMoreStories = 20;
// Related stories at the end of a story.
inline constexpr int kRelatedStories = 3;
// Most addresses one page of the sitemap may hold.
inline constexpr std::size_t kSitemapAddresses = 50000;

// The answer for `path`, or nothing when it is none of the reader's paths. `connect`
// gives the request's connection (by default one borrowing from data::Pool::shared()).
std::optional<web::SitePage> readerPage(
    const web::SiteRequest& request,
    const std::function<std::unique_ptr<data::Connection>()>& connect = {});
// The same for an address with its query ("/latest?page=2"), asked by nobody in particular.
std::optional<web::SitePage> readerPage(
    const std::string& target,
    const std::function<std::unique_ptr<data::Connection>()>& connect = {});

// Counts a read of the story a reader's page answered (kept or newly built), and writes the
// counted reads when they are due, on a connection borrowed for it.
void pageServed(const web::SiteRequest& request);

// The site's icon (SVG).
const std::string& faviconSvg();

}  // namespace reader
