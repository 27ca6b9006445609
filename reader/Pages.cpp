/*
 * Builds the reader's HTML: the article markup, the page metadata and the whole front, story and
 * not-found pages as web::PageSlots (language, title, head and body), plus the text and address
 * helpers the feeds and list pages also use. Stored text reaches the markup through xmlText, which
 * drops what XML cannot hold and escapes the rest. Addresses go through urlEscape, by way of
 * pictureUrl or absoluteUrl. articleHtml is the one article markup, shared by the story page, the
 * feeds and the preview page.
 */
#include "reader/Pages.h"
#include "reader/SharpPictures.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "reader/Listings.h"
#include "reader/StoryText.h"
#include "reader/Templates.h"
#include "web/Url.h"
#include "web/Html.h"
#include "web/HttpText.h"

namespace reader {

namespace {

// Indexed by month − 1 in displayDate.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Attribute values get the same cleaning and escaping as element text.
std::string attr(const std::string& text) { return xmlText(text); }

}  // namespace

std::string storyDescription(const Story& story) {
  // Falls back to the words of the full text when there is no short text.
  std::string text = story.shortText.empty() ? storyTextWords(story.text, story.textFormat) : story.shortText;
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (text.size() > 200) {
    std::size_t cut = text.rfind(' ', 200);
    // Over 200 bytes, the text is cut at the last space at or before byte 200, if that space is at
    // byte 100 or later, and hard at 200 otherwise. Example: 300 bytes whose last such space is at
    // 150 keep 150 bytes plus "…".
    text = text.substr(0, cut == std::string::npos || cut < 100 ? 200 : cut);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    text += "\u2026";
  }
  return text;
}

namespace {

std::string description(const Story& story) { return storyDescription(story); }

// The story picture, else the front image; nothing when neither names a picture (an
// empty picture is saved as the bare image folder).
std::string picture(const Story& story) {
  std::string own = pictureUrl(story.storyImg);
  return own.empty() ? pictureUrl(story.frontImg) : own;
}

// The size a picture takes before it arrives, so that nothing below it moves then: a front
// image is cut to 480 × 270; a story picture may have any size and fits a 16:9 box.
const char* const kFrontImageSize = " width=\"480\" height=\"270\"";
std::string pictureBox(const Story& story) {
  // A story picture may have any size, so it gets the CSS box; a front image gets fixed
  // dimensions.
  return pictureUrl(story.storyImg).empty() ? kFrontImageSize : " class=\"reader-picture\"";
}

std::string siteName(const Setup& setup) { return siteNameOf(setup); }

std::string meta(const std::string& attribute, const std::string& name, const std::string& content) {
  return "<meta " + attribute + "=\"" + name + "\" content=\"" + attr(content) + "\">\n";
}

std::string commonHead(const Setup& setup) {
  return "<meta name=\"color-scheme\" content=\"light dark\">\n"
         "<link rel=\"icon\" href=\"/favicon.ico\" type=\"image/svg+xml\">\n"
         "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"" + attr(siteName(setup)) +
         "\" href=\"/feed.xml\">\n<link rel=\"stylesheet\" href=\"" + readerStylesheetPath() + "\">\n";
}

std::string siteHeader(const Setup& setup, bool front) {
  std::string name = xmlText(siteName(setup));
  // Only the front page uses h1 for the site name. Other pages link it home in a paragraph,
  // leaving the article title as their only h1.
  std::string heading = front ? "<h1 class=\"reader-site\">" + name + "</h1>"
                              : "<p class=\"reader-site\"><a href=\"/\">" + name + "</a></p>";
  std::string slogan = setup.slogan.empty() ? "" : "<p class=\"reader-slogan\">" + xmlText(setup.slogan) + "</p>";
  return "<header class=\"reader-header\">" + heading + slogan + searchFormHtml("reader-q") + "</header>\n";
}

}  // namespace

std::string pictureHtml(const std::string& src, const std::string& alt, const std::string& box) {
  // src and alt are escaped, and srcsetAttribute's output follows src. `box` is added as it is, so
  // callers pass ready attribute text.
  return "<img src=\"" + attr(src) + "\"" + srcsetAttribute(src) + " alt=\"" + attr(alt) + "\"" + box + ">";
}

std::string authorPath(long long authorId) { return "/author/" + std::to_string(authorId); }

// Percent-encoding keeps a tag with spaces, commas or slashes in one path segment.
std::string tagPath(const std::string& tag) { return "/tag/" + web::percentEncode(tag); }

int readingMinutes(const Story& story) {
  std::size_t words = 0;
  bool inWord = false;
  // Counts runs of non-blank characters in the story's plain words.
  for (char c : storyTextWords(story.text, story.textFormat)) {
    bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (!blank && !inWord) ++words;
    inWord = !blank;
  }
  // About 230 words a minute; a story with any text takes at least one.
  return words == 0 ? 0 : static_cast<int>(std::max<std::size_t>(1, (words + 115) / 230));
}

std::string siteNameOf(const Setup& setup) { return setup.siteName.empty() ? "News" : setup.siteName; }

std::string storyPicture(const Story& story) { return picture(story); }

std::string displayDate(const std::string& dateTime) {
  int y, m, d;
  // Reads the leading year, month and day digits. Unparsable text or a month outside 1..12 gives
  // "", which callers take as no date. A day of 05 in month 03 prints as "5 March" followed by the
  // year.
  if (std::sscanf(dateTime.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12) return "";
  return std::to_string(d) + " " + kMonths[m - 1] + " " + std::to_string(y);
}

std::string isoDate(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Formatted in UTC as YYYY-MM-DDTHH:MM:SSZ.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string xmlText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = web::utf8Length(text, i);
    // A byte that starts no valid UTF-8 sequence becomes U+FFFD and the scan moves on one byte.
    if (n == 0) {
      clean += "\uFFFD";
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Of single bytes, only tab, newline, carriage return and 0x20..0x7E are kept. Other control
    // bytes and DEL are dropped, since XML cannot hold them.
    bool allowed = n > 1 || c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F);
    if (allowed) clean.append(text, i, n);
    i += n;
  }
  return web::htmlEscape(clean);
}

std::string urlEscape(const std::string& url) {
  static const char* hex = "0123456789ABCDEF";
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool plain = std::isalnum(c) || std::string_view("-._~/:?#[]@!$&()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
    // An existing escape like "%2F" passes through unchanged; a lone "%", as in "%zz", becomes
    // "%25zz".
    bool escaped = c == '%' && i + 2 < url.size() + 0 && isHex(url[i + 1]) && isHex(url[i + 2]);
    if (plain || escaped) out += static_cast<char>(c);
    else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
  }
  return out;
}

std::string pictureUrl(const std::string& address) {
  if (address.ends_with("/")) return "";  // a folder: the editor's way of saying "no picture"
  // Accepts a path starting with one "/" (not "//" or "/\"), or an http(s) address; anything else,
  // a relative name included, gives no picture.
  bool local = address.size() > 1 && address[0] == '/' && address[1] != '/' && address[1] != '\\';
  bool web = address.starts_with("http://") || address.starts_with("https://");
  return local || web ? urlEscape(address) : std::string();
}

std::string absoluteUrl(const Setup& setup, const std::string& path) {
  // Already absolute addresses are only escaped.
  if (path.starts_with("http://") || path.starts_with("https://")) return urlEscape(path);
  std::string base = setup.baseUrl;
  bool usable = base.starts_with("http://") || base.starts_with("https://");
  // Without an http(s) base the path stays relative.
  if (!usable) return urlEscape(path);
  while (base.ends_with("/")) base.pop_back();
  return urlEscape(base + path);
}

const std::string& readerStylesLink() {
  // Built once, on first use.
  static const std::string link = "<link rel=\"stylesheet\" href=\"" + readerStylesheetPath() + "\">";
  return link;
}


std::string articleHtml(const Story& story) {
  std::string html = "<article class=\"reader-article\">\n<h1>" + xmlText(story.title) + "</h1>\n";
  std::string src = picture(story);
  // The figure uses the story picture, else the front image, boxed by pictureBox.
  if (!src.empty()) html += storyFigureHtml(story, src, pictureBox(story)) + "\n";
  std::vector<std::string> byline;
  if (!story.author.empty())
    byline.push_back("By " + (story.authorId > 0 ? "<a href=\"" + authorPath(story.authorId) + "\">" +
                                                      xmlText(story.author) + "</a>"
                                                : xmlText(story.author)));
  std::string date = displayDate(story.created);
  if (!date.empty() && story.createdSeconds > 0)
    byline.push_back("<time datetime=\"" + isoDate(story.createdSeconds) + "\">" + date + "</time>");
  std::int64_t updated = secondsOf(story.updated);
  // "Updated" appears only when the update time is later than creation and its date can be read.
  if (updated > story.createdSeconds && !displayDate(story.updated).empty())
    byline.push_back("Updated <time datetime=\"" + isoDate(updated) + "\">" + displayDate(story.updated) + "</time>");
  if (int minutes = readingMinutes(story); minutes > 0) byline.push_back(std::to_string(minutes) + " min read");
  if (!byline.empty()) {
    html += "<p class=\"reader-byline\">";
    // The byline parts are joined with a middle dot.
    for (std::size_t i = 0; i < byline.size(); ++i) html += (i ? " \u00B7 " : "") + byline[i];
    html += "</p>\n";
  }
  if (!story.shortText.empty()) html += "<p class=\"reader-lead\">" + xmlText(story.shortText) + "</p>\n";
  html += storyTextHtml(story.text, story.textFormat);
  std::vector<std::string> tags = tagsOf(story.tags);
  if (!tags.empty()) {
    html += "<ul class=\"reader-tags\" aria-label=\"Tags\">";
    for (const std::string& tag : tags) html += "<li><a href=\"" + tagPath(tag) + "\">" + xmlText(tag) + "</a></li>";
    html += "</ul>\n";
  }
  return html + "</article>\n";
}

std::string notFoundHtml() {
  return "<article class=\"reader-article\">\n<h1>Story not found</h1>\n"
         "<p>There is no story at this address. It may have been taken down, or the address is "
         "mistyped.</p>\n<p><a class=\"reader-back\" href=\"/\">Go to the front page</a></p>\n</article>\n";
}

web::PageSlots frontPage(const Setup& setup, const std::vector<Story>& featured, const std::vector<Story>& more,
                         const std::vector<Section>& sections) {
  web::PageSlots slots;
  slots.lang = "en";
  slots.title = siteName(setup) + (setup.slogan.empty() ? "" : " \u2013 " + setup.slogan);
  std::string about = setup.slogan.empty() ? siteName(setup) : setup.slogan;
  // The description and og:description use the slogan, or the site name when there is none;
  // canonical and og:url are the absolute front page address.
  slots.head = meta("name", "description", about) + "<link rel=\"canonical\" href=\"" +
               attr(absoluteUrl(setup, "/")) + "\">\n" + meta("property", "og:type", "website") +
               meta("property", "og:title", siteName(setup)) + meta("property", "og:description", about) +
               meta("property", "og:url", absoluteUrl(setup, "/")) + commonHead(setup);
  std::string body = "<div class=\"reader-page\">\n" + siteHeader(setup, true) +
                     "<main>\n<h2>Featured stories</h2>\n<ul class=\"reader-featured\">\n";
  for (const Story& s : featured) {
    body += "<li><a href=\"" + storyPath(s.id) + "\">";
    std::string src = pictureUrl(s.frontImg);
    if (!src.empty()) body += pictureHtml(src, s.title, kFrontImageSize);
    body += xmlText(s.title) + "</a>";
    if (!s.shortText.empty()) body += "<p>" + xmlText(s.shortText) + "</p>";
    body += "</li>\n";
  }
  body += "</ul>\n";
  if (!more.empty()) {
    body += "<h2>More stories</h2>\n<ul class=\"reader-more\">\n";
    for (const Story& s : more) body += "<li><a href=\"" + storyPath(s.id) + "\">" + xmlText(s.title) + "</a></li>\n";
    body += "</ul>\n";
  }
  body += "<p><a href=\"/latest\">All stories</a></p>\n</main>\n";
  if (!sections.empty()) {
    body += "<nav class=\"reader-sections\" aria-label=\"Sections\">\n<ul>\n";
    for (const Section& s : sections)
      body += "<li><a href=\"" + xmlText(sectionPath(s)) + "\">" + xmlText(s.title) + "</a></li>\n";
    body += "</ul>\n</nav>\n";
  }
  slots.body = body + "</div>";
  return slots;
}

web::PageSlots storyPage(const Setup& setup, const Story& story, const std::vector<Story>& related) {
  web::PageSlots slots;
  slots.lang = "en";
  slots.title = story.title + " \u2013 " + siteName(setup);
  // The same description fills the meta, Open Graph and Twitter tags.
  std::string about = description(story), url = absoluteUrl(setup, storyPath(story.id));
  std::string src = picture(story);
  slots.head = meta("name", "description", about) + "<link rel=\"canonical\" href=\"" + attr(url) + "\">\n" +
               meta("property", "og:type", "article") + meta("property", "og:site_name", siteName(setup)) +
               meta("property", "og:title", story.title) + meta("property", "og:description", about) +
               meta("property", "og:url", url) +
               (src.empty() ? "" : meta("property", "og:image", absoluteUrl(setup, src))) +
               meta("name", "twitter:card", src.empty() ? "summary" : "summary_large_image") +
               meta("name", "twitter:title", story.title) + meta("name", "twitter:description", about) +
               (src.empty() ? "" : meta("name", "twitter:image", absoluteUrl(setup, src))) + commonHead(setup);
  slots.body = "<div class=\"reader-page\">\n" + siteHeader(setup, false) + "<main>\n" + articleHtml(story) +
               shareHtml(setup, story, false) + relatedHtml(related) +
               "<p><a class=\"reader-back\" href=\"/\">Back to the front page</a></p>\n</main>\n</div>";
  return slots;
}

web::PageSlots notFoundPage(const Setup& setup) {
  web::PageSlots slots;
  slots.lang = "en";
  slots.title = "Story not found \u2013 " + siteName(setup);
  // The not-found page is kept out of search engines.
  slots.head = meta("name", "description", "There is no story at this address.") +
               "<meta name=\"robots\" content=\"noindex\">\n" + commonHead(setup);
  slots.body = "<div class=\"reader-page\">\n" + siteHeader(setup, false) + "<main>\n" + notFoundHtml() +
               "</main>\n</div>";
  return slots;
}

}  // namespace reader
