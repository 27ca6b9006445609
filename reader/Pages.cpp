#include "reader/Pages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "web/Html.h"
#include "web/HttpText.h"

namespace reader {

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Length of the UTF-8 sequence starting at `at`, or 0 when it is not a valid one.
std::size_t utf8Length(const std::string& s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(at);
  std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;                                   // overlong
  if (n == 3 && c == 0xE0 && byte(at + 1) < 0xA0) return 0;           // overlong
  if (n == 3 && c == 0xED && byte(at + 1) >= 0xA0) return 0;          // surrogate
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && byte(at + 1) < 0x90) || (c == 0xF4 && byte(at + 1) >= 0x90)))
    return 0;
  if (n == 3 && c == 0xEF && byte(at + 1) == 0xBF && byte(at + 2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
  return n;
}

std::string attr(const std::string& text) { return xmlText(text); }

// "6 May 2024" and "2024-05-06T07:45:00Z" of a "YYYY-MM-DD HH:MM:SS" text.
std::string displayDate(const std::string& dateTime) {
  int y, m, d;
  if (std::sscanf(dateTime.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12) return "";
  return std::to_string(d) + " " + kMonths[m - 1] + " " + std::to_string(y);
}
std::string isoDate(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// What a page says about itself in a sentence: the short text, else the start of the text.
std::string description(const Story& story) {
  std::string text = story.shortText.empty() ? story.text : story.shortText;
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (text.size() > 200) {
    std::size_t cut = text.rfind(' ', 200);
    text = text.substr(0, cut == std::string::npos || cut < 100 ? 200 : cut);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    text += "\u2026";
  }
  return text;
}

// The text's paragraphs: a line holding nothing but spaces ends one.
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> result;
  std::string current;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool blank = line.find_first_not_of(" \t") == std::string::npos;
    if (blank) {
      if (!current.empty()) result.push_back(current);
      current.clear();
    } else {
      current += current.empty() ? line : "\n" + line;
    }
    start = end + 1;
  }
  if (!current.empty()) result.push_back(current);
  return result;
}

std::string paragraphHtml(const std::string& paragraph) {
  std::string html = "<p>";
  std::size_t start = 0;
  for (std::size_t end; (end = paragraph.find('\n', start)) != std::string::npos; start = end + 1)
    html += xmlText(paragraph.substr(start, end - start)) + "<br>";
  return html + xmlText(paragraph.substr(start)) + "</p>";
}

std::string picture(const Story& story) {
  return pictureUrl(story.storyImg.empty() ? story.frontImg : story.storyImg);
}

// The size a picture takes before it arrives, so that nothing below it moves then: a front
// image is cut to 480 × 270; a story picture may have any size and fits a 16:9 box.
const char* const kFrontImageSize = " width=\"480\" height=\"270\"";
std::string pictureBox(const Story& story) {
  return story.storyImg.empty() ? kFrontImageSize : " class=\"reader-picture\"";
}

std::string siteName(const Setup& setup) { return setup.siteName.empty() ? "News" : setup.siteName; }

std::string meta(const std::string& attribute, const std::string& name, const std::string& content) {
  return "<meta " + attribute + "=\"" + name + "\" content=\"" + attr(content) + "\">\n";
}

std::string commonHead(const Setup& setup) {
  return "<link rel=\"icon\" href=\"/favicon.ico\" type=\"image/svg+xml\">\n"
         "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"" + attr(siteName(setup)) +
         "\" href=\"/feed.xml\">\n<style>" + readerStyles() + "</style>\n";
}

std::string siteHeader(const Setup& setup, bool front) {
  std::string name = xmlText(siteName(setup));
  std::string heading = front ? "<h1 class=\"reader-site\">" + name + "</h1>"
                              : "<p class=\"reader-site\"><a href=\"/\">" + name + "</a></p>";
  std::string slogan = setup.slogan.empty() ? "" : "<p class=\"reader-slogan\">" + xmlText(setup.slogan) + "</p>";
  return "<header class=\"reader-header\">" + heading + slogan + "</header>\n";
}

}  // namespace

std::string xmlText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8Length(text, i);
    if (n == 0) {
      clean += "\uFFFD";
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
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
    bool escaped = c == '%' && i + 2 < url.size() + 0 && isHex(url[i + 1]) && isHex(url[i + 2]);
    if (plain || escaped) out += static_cast<char>(c);
    else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
  }
  return out;
}

std::string pictureUrl(const std::string& address) {
  bool local = address.size() > 1 && address[0] == '/' && address[1] != '/' && address[1] != '\\';
  bool web = address.starts_with("http://") || address.starts_with("https://");
  return local || web ? urlEscape(address) : std::string();
}

std::string absoluteUrl(const Setup& setup, const std::string& path) {
  if (path.starts_with("http://") || path.starts_with("https://")) return urlEscape(path);
  std::string base = setup.baseUrl;
  bool usable = base.starts_with("http://") || base.starts_with("https://");
  if (!usable) return urlEscape(path);
  while (base.ends_with("/")) base.pop_back();
  return urlEscape(base + path);
}

const std::string& readerStyles() {
  static const std::string css =
      ".reader-page{background:#fff;color:#16181d;font:17px/1.6 Georgia,'Times New Roman',serif;"
      "max-width:760px;margin:0 auto;padding:16px 20px 40px;box-sizing:border-box;overflow-wrap:anywhere}"
      ".reader-header{border-bottom:3px solid #9b0505;margin-bottom:20px}"
      ".reader-site{font:bold 28px/1.2 Georgia,serif;margin:8px 0 4px}.reader-site a{color:inherit;text-decoration:none}"
      ".reader-slogan{margin:0 0 10px;color:#555;font-size:15px}"
      ".reader-featured{list-style:none;padding:0;margin:0}.reader-featured li{margin:0 0 18px}"
      ".reader-featured a{color:#16181d;font-weight:bold;text-decoration:none;display:block}"
      ".reader-article{max-width:720px;margin:0 auto;overflow-wrap:anywhere}"
      ".reader-article h1{font:bold 30px/1.2 Georgia,'Times New Roman',serif;margin:0 0 14px;color:#16181d}"
      ".reader-article img,.reader-featured img{display:block;max-width:100%;height:auto;"
      "border-radius:4px;margin:0 0 8px}.reader-article .reader-picture{width:100%;aspect-ratio:16/9;object-fit:contain}"
      ".reader-byline{font:14px/1.4 'Helvetica Neue',Arial,sans-serif;color:#555;margin:0 0 14px}"
      ".reader-lead{font-weight:bold}"
      ".reader-back{display:inline-block;margin:0 0 14px;font:bold 14px 'Helvetica Neue',Arial,sans-serif;"
      "color:#9b0505}";
  return css;
}

std::string articleHtml(const Story& story) {
  std::string html = "<article class=\"reader-article\">\n<h1>" + xmlText(story.title) + "</h1>\n";
  std::string src = picture(story);
  if (!src.empty()) html += "<img src=\"" + attr(src) + "\" alt=\"" + attr(story.title) + "\"" + pictureBox(story) + ">\n";
  std::string byline;
  if (!story.author.empty()) byline += "By " + xmlText(story.author);
  std::string date = displayDate(story.created);
  if (!date.empty() && story.createdSeconds > 0)
    byline += std::string(byline.empty() ? "" : " \u00B7 ") + "<time datetime=\"" + isoDate(story.createdSeconds) +
              "\">" + date + "</time>";
  if (!byline.empty()) html += "<p class=\"reader-byline\">" + byline + "</p>\n";
  if (!story.shortText.empty()) html += "<p class=\"reader-lead\">" + xmlText(story.shortText) + "</p>\n";
  for (const std::string& p : paragraphs(story.text)) html += paragraphHtml(p) + "\n";
  return html + "</article>\n";
}

std::string notFoundHtml() {
  return "<article class=\"reader-article\">\n<h1>Story not found</h1>\n"
         "<p>There is no story at this address. It may have been taken down, or the address is "
         "mistyped.</p>\n<p><a class=\"reader-back\" href=\"/\">Go to the front page</a></p>\n</article>\n";
}

web::PageSlots frontPage(const Setup& setup, const std::vector<Story>& featured) {
  web::PageSlots slots;
  slots.lang = "en";
  slots.title = siteName(setup) + (setup.slogan.empty() ? "" : " \u2013 " + setup.slogan);
  std::string about = setup.slogan.empty() ? siteName(setup) : setup.slogan;
  slots.head = meta("name", "description", about) + "<link rel=\"canonical\" href=\"" +
               attr(absoluteUrl(setup, "/")) + "\">\n" + meta("property", "og:type", "website") +
               meta("property", "og:title", siteName(setup)) + meta("property", "og:description", about) +
               meta("property", "og:url", absoluteUrl(setup, "/")) + commonHead(setup);
  std::string body = "<div class=\"reader-page\">\n" + siteHeader(setup, true) +
                     "<main>\n<h2>Featured stories</h2>\n<ul class=\"reader-featured\">\n";
  for (const Story& s : featured) {
    body += "<li><a href=\"" + storyPath(s.id) + "\">";
    std::string src = pictureUrl(s.frontImg);
    if (!src.empty()) body += "<img src=\"" + attr(src) + "\" alt=\"" + attr(s.title) + "\"" + kFrontImageSize + ">";
    body += xmlText(s.title) + "</a>";
    if (!s.shortText.empty()) body += "<p>" + xmlText(s.shortText) + "</p>";
    body += "</li>\n";
  }
  slots.body = body + "</ul>\n</main>\n</div>";
  return slots;
}

web::PageSlots storyPage(const Setup& setup, const Story& story) {
  web::PageSlots slots;
  slots.lang = "en";
  slots.title = story.title + " \u2013 " + siteName(setup);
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
               "<p><a class=\"reader-back\" href=\"/\">Back to the front page</a></p>\n</main>\n</div>";
  return slots;
}

web::PageSlots notFoundPage(const Setup& setup) {
  web::PageSlots slots;
  slots.lang = "en";
  slots.title = "Story not found \u2013 " + siteName(setup);
  slots.head = meta("name", "description", "There is no story at this address.") +
               "<meta name=\"robots\" content=\"noindex\">\n" + commonHead(setup);
  slots.body = "<div class=\"reader-page\">\n" + siteHeader(setup, false) + "<main>\n" + notFoundHtml() +
               "</main>\n</div>";
  return slots;
}

std::string feedXml(const Setup& setup, const std::vector<Story>& latest) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n<title>" +
                    xmlText(siteName(setup)) + "</title>\n<link>" + xmlText(absoluteUrl(setup, "/")) +
                    "</link>\n<description>" + xmlText(setup.slogan.empty() ? siteName(setup) : setup.slogan) +
                    "</description>\n<language>en</language>\n";
  for (const Story& s : latest) {
    std::string url = xmlText(absoluteUrl(setup, storyPath(s.id)));
    xml += "<item>\n<title>" + xmlText(s.title) + "</title>\n<link>" + url + "</link>\n<description>" +
           xmlText(description(s)) + "</description>\n";
    if (s.createdSeconds > 0) xml += "<pubDate>" + web::httpDate(s.createdSeconds) + "</pubDate>\n";
    xml += "<guid isPermaLink=\"true\">" + url + "</guid>\n</item>\n";
  }
  return xml + "</channel>\n</rss>\n";
}

std::string sitemapXml(const Setup& setup, const std::vector<Story>& stories, bool withFront) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  if (withFront) {
    std::int64_t newest = 0;
    for (const Story& s : stories) newest = std::max(newest, s.changedSeconds);
    xml += "<url><loc>" + xmlText(absoluteUrl(setup, "/")) + "</loc>" +
           (newest > 0 ? "<lastmod>" + isoDate(newest) + "</lastmod>" : "") + "</url>\n";
  }
  for (const Story& s : stories) {
    xml += "<url><loc>" + xmlText(absoluteUrl(setup, storyPath(s.id))) + "</loc>";
    if (s.changedSeconds > 0) xml += "<lastmod>" + isoDate(s.changedSeconds) + "</lastmod>";
    xml += "</url>\n";
  }
  return xml + "</urlset>\n";
}

std::string sitemapIndexXml(const Setup& setup, std::size_t pages) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (std::size_t page = 1; page <= pages; ++page)
    xml += "<sitemap><loc>" + xmlText(absoluteUrl(setup, sitemapPagePath(page))) + "</loc></sitemap>\n";
  return xml + "</sitemapindex>\n";
}

std::string robotsTxt(const Setup& setup) {
  return "User-agent: *\nAllow: /\nDisallow: /api/\nDisallow: /temp/\n\nSitemap: " +
         absoluteUrl(setup, "/sitemap.xml") + "\n";
}

}  // namespace reader
