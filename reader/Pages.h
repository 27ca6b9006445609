#pragma once
// What readers get as text: the article, the pages for "/" and "/story/<id>", the feed,
// the sitemap and robots.txt. Every value from the database is escaped for where it
// stands (HTML text, attribute, XML, URL).

#include <string>
#include <vector>

#include "reader/Stories.h"
#include "web/ServerModule.h"

namespace reader {

// Text as it may stand in XML 1.0 (and HTML): valid UTF-8 (a broken byte becomes U+FFFD),
// without the control characters XML forbids, with & < > " ' as entities.
std::string xmlText(const std::string& text);
// A URL or path with every byte outside the URL's own characters percent-encoded.
std::string urlEscape(const std::string& url);
// A picture's address as it may be shown: a path of this site or an http(s) URL;
// empty for anything else.
std::string pictureUrl(const std::string& address);
// `path` (beginning with "/") or a site path of a picture as an absolute URL on the setup's
// base URL; the path itself when there is no base URL.
std::string absoluteUrl(const Setup& setup, const std::string& path);

// The look of the article and of the pages' content (CSS).
const std::string& readerStyles();
// The article: title, picture, byline, date, short text, the text in paragraphs (a blank
// line starts a new one).
std::string articleHtml(const Story& story);
// The view of a story that does not exist, with a way to the front page.
std::string notFoundHtml();

web::PageSlots frontPage(const Setup& setup, const std::vector<Story>& featured);
web::PageSlots storyPage(const Setup& setup, const Story& story);
web::PageSlots notFoundPage(const Setup& setup);

std::string feedXml(const Setup& setup, const std::vector<Story>& latest);
// One page of the sitemap: the stories' addresses, after the front page's on the first page.
std::string sitemapXml(const Setup& setup, const std::vector<Story>& stories, bool withFront);
// The sitemap index: the addresses of its `pages` pages.
std::string sitemapIndexXml(const Setup& setup, std::size_t pages);
std::string robotsTxt(const Setup& setup);

}  // namespace reader
