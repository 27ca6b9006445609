#pragma once
// What readers get as text: the article, the pages for "/" and "/story/<id>", the feed,
// the sitemap and robots.txt. Every value from the database is escaped for where it
// stands (HTML text, attribute, XML, URL).

#include <string>
#include <vector>

#include "reader/Sections.h"
#include "reader/Stories.h"
#include "web/ServerModule.h"

namespace reader {

// Text as it may stand in XML 1.0 (and HTML): valid UTF-8 (a broken byte becomes U+FFFD),
// without the control characters XML forbids, with & < > " ' as entities.
std::string xmlText(const std::string& text);
// A URL or path with every byte outside the URL's own characters percent-encoded.
std::string urlEscape(const std::string& url);
// A picture's address as it may be shown: a path of this site or an http(s) URL;
// empty for anything else, and for a folder (an empty picture is saved as the image folder).
std::string pictureUrl(const std::string& address);
// `path` (beginning with "/") or a site path of a picture as an absolute URL on the setup's
// base URL; the path itself when there is no base URL.
std::string absoluteUrl(const Setup& setup, const std::string& path);

// "6 May 2024" of a "YYYY-MM-DD HH:MM:SS" text (empty when it is not one), and
// "2024-05-06T07:45:00Z" of seconds since the epoch.
std::string displayDate(const std::string& dateTime);
std::string isoDate(std::int64_t seconds);
// A story's picture (the story picture, else the front image) as it may be shown; empty
// when it has none.
std::string storyPicture(const Story& story);
// The one place a picture's markup is made: an img of `src` (an address pictureUrl gave)
// with its text for readers who do not see it (`alt`) and its size attributes (`box`,
// e.g. ` width="480" height="270"`), escaped here.
std::string pictureHtml(const std::string& src, const std::string& alt, const std::string& box);
// The story's picture at `src` on its page (`box`: its size attributes): from the library,
// a figure with its alt text and, under it, its caption and credit; else the picture alone,
// named by the story's title.
std::string storyFigureHtml(const Story& story, const std::string& src, const std::string& box);
// "/author/<id>" and "/tag/<tag>" (the tag percent-encoded).
std::string authorPath(long long authorId);
std::string tagPath(const std::string& tag);
// Minutes a reader takes for the story's text, at least 1; 0 when it has none.
int readingMinutes(const Story& story);
// The site's name as pages show it.
std::string siteNameOf(const Setup& setup);

// The look of the article and of the pages' content, for a frame of the running page: a link
// to the stylesheet under its content-named address, which the browser keeps for good and
// parses once however many frames name it.
const std::string& readerStylesLink();
// The article: title, picture, byline, date, short text, the text (reader/StoryText.h).
std::string articleHtml(const Story& story);
// The view of a story that does not exist, with a way to the front page.
std::string notFoundHtml();

// The front page before its script draws it: the featured stories, the others (`more`) and
// the sections.
web::PageSlots frontPage(const Setup& setup, const std::vector<Story>& featured, const std::vector<Story>& more = {},
                         const std::vector<Section>& sections = {});
web::PageSlots storyPage(const Setup& setup, const Story& story, const std::vector<Story>& related = {});
web::PageSlots notFoundPage(const Setup& setup);

// The feed of the whole site, or of one section (its title and page) when `section` is given.
// What a page says about a story in a sentence: the short text, else the start of the text.
std::string storyDescription(const Story& story);

// What the story page and the story panel show after the article: ways to share the story
// (mail always; copying the link and the system's share sheet with `script`, which the panel
// runs), the related stories, and the search field.
std::string shareHtml(const Setup& setup, const Story& story, bool script);
std::string relatedHtml(const std::vector<Story>& related);
std::string searchFormHtml(const std::string& fieldId);
// The script that lets the story panel print the article alone.
std::string printScript();

std::string feedXml(const Setup& setup, const std::vector<Story>& latest, const std::string& section = "",
                    const std::string& sectionPath = "/");
// One page of the sitemap: the stories' addresses, after the front page's and the lists'
// first pages' (`lists`, paths) on the `first` page.
std::string sitemapXml(const Setup& setup, const std::vector<Story>& stories, bool first,
                       const std::vector<std::string>& lists = {});
// The sitemap index: the addresses of its `pages` pages.
std::string sitemapIndexXml(const Setup& setup, std::size_t pages);
std::string robotsTxt(const Setup& setup);

}  // namespace reader
