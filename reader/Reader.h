#pragma once
// Pages readers get without a session: "/", "/story/<id>", "/feed.xml", "/sitemap.xml" (an
// index of "/sitemap-<n>.xml"), "/robots.txt" and "/favicon.ico". Each page built borrows a
// connection from the server's pool (the one the sessions borrow from) and gives it back when
// the answer is made; the server keeps the answer for the content version
// (reader/ContentVersion.h), so a page costs the database once per change.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data/Connection.h"
#include "web/ServerModule.h"

namespace reader {

// Stories the feed lists, newest first.
inline constexpr std::size_t kFeedStories = 20;
// Most addresses one page of the sitemap may hold.
inline constexpr std::size_t kSitemapAddresses = 50000;

// The answer for `path`, or nothing when it is none of the reader's paths. `connect`
// gives the request's connection (by default one borrowing from data::Pool::shared()).
std::optional<web::SitePage> readerPage(
    const std::string& path,
    const std::function<std::unique_ptr<data::Connection>()>& connect = {});

// The site's icon (SVG).
const std::string& faviconSvg();

}  // namespace reader
