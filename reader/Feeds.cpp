// The feeds (the whole site's and each section's), the sitemap and robots.txt.
#include <algorithm>

#include "reader/Pages.h"
#include "web/HttpText.h"

namespace reader {

namespace {

// HTML made by this site (its text already escaped) in a CDATA section: "]]>" cannot stand
// in one, so it is split across two.
std::string cdata(const std::string& text) {
  const std::string& safe = text;
  std::string out = "<![CDATA[";
  // Example: "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>". The first section ends with "]]",
  // the second starts with ">", and no section holds "]]>". Text without "]]>" is wrapped as it
  // is.
  for (std::size_t at = 0;;) {
    std::size_t end = safe.find("]]>", at);
    if (end == std::string::npos) return out + safe.substr(at) + "]]>";
    out += safe.substr(at, end - at) + "]]]]><![CDATA[>";
    at = end + 3;
  }
}

// The article with this site's links and pictures as absolute addresses, as a feed reader
// shows it away from the site.
std::string feedArticle(const Setup& setup, const Story& story) {
  std::string html = articleHtml(story);
  for (const char* attribute : {"href=\"/", "src=\"/"}) {
    // `to` is the attribute with the site's base in front of the slash: with an http(s) base B,
    // href="/x" becomes href="B/x". The search resumes after the inserted text, so the base it
    // adds is never matched again.
    const std::string from = attribute, to = from.substr(0, from.size() - 1) + absoluteUrl(setup, "/");
    for (std::size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
      html.replace(at, from.size(), to);
  }
  return html;
}

// Letter case is ignored, so ".PNG" also gives image/png; every other ending, ".gif" included, is
// labelled image/jpeg.
std::string pictureType(const std::string& url) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.ends_with(".png") ? "image/png" : "image/jpeg";
}

}  // namespace

std::string feedXml(const Setup& setup, const std::vector<Story>& latest, const std::string& section,
                    const std::string& sectionPath) {
  // An empty section means the whole site's feed, titled by the site name alone; a section's feed
  // reads "<section> – <site name>".
  std::string title = section.empty() ? siteNameOf(setup) : section + " \u2013 " + siteNameOf(setup);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
                    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:media=\"http://search.yahoo.com/mrss/\">\n<channel>\n<title>" +
                    xmlText(title) + "</title>\n<link>" + xmlText(absoluteUrl(setup, sectionPath)) +
                    "</link>\n<description>" + xmlText(setup.slogan.empty() ? siteNameOf(setup) : setup.slogan) +
                    "</description>\n<language>en</language>\n";
  // Items keep the order of `latest`. Each item's link and guid are the same escaped absolute
  // story address, which is why guid is marked as a permalink.
  for (const Story& s : latest) {
    std::string url = xmlText(absoluteUrl(setup, storyPath(s.id)));
    xml += "<item>\n<title>" + xmlText(s.title) + "</title>\n<link>" + url + "</link>\n<description>" +
           xmlText(storyDescription(s)) + "</description>\n";
    // The whole article as the story page shows it, as HTML text.
    if (!s.text.empty()) xml += "<content:encoded>" + cdata(feedArticle(setup, s)) + "</content:encoded>\n";
    if (!s.author.empty()) xml += "<dc:creator>" + xmlText(s.author) + "</dc:creator>\n";
    // storyPicture gives the story picture, else the front image, else nothing; without one the
    // item has no media element.
    if (std::string picture = storyPicture(s); !picture.empty())
      xml += "<media:content url=\"" + xmlText(absoluteUrl(setup, picture)) + "\" medium=\"image\" type=\"" +
             pictureType(picture) + "\"/>\n";
    // A story with no creation time (0 or less) gets no pubDate.
    if (s.createdSeconds > 0) xml += "<pubDate>" + web::httpDate(s.createdSeconds) + "</pubDate>\n";
    xml += "<guid isPermaLink=\"true\">" + url + "</guid>\n</item>\n";
  }
  return xml + "</channel>\n</rss>\n";
}

// Only the first page lists the front page and the list addresses. The front page's lastmod is the
// newest changedSeconds among this page's stories and is left out when none is positive.
std::string sitemapXml(const Setup& setup, const std::vector<Story>& stories, bool first,
                       const std::vector<std::string>& lists) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  if (first) {
    std::int64_t newest = 0;
    for (const Story& s : stories) newest = std::max(newest, s.changedSeconds);
    xml += "<url><loc>" + xmlText(absoluteUrl(setup, "/")) + "</loc>" +
           (newest > 0 ? "<lastmod>" + isoDate(newest) + "</lastmod>" : "") + "</url>\n";
    for (const std::string& path : lists) xml += "<url><loc>" + xmlText(absoluteUrl(setup, path)) + "</loc></url>\n";
  }
  for (const Story& s : stories) {
    xml += "<url><loc>" + xmlText(absoluteUrl(setup, storyPath(s.id))) + "</loc>";
    // A story with no change time gets no lastmod; the address still appears.
    if (s.changedSeconds > 0) xml += "<lastmod>" + isoDate(s.changedSeconds) + "</lastmod>";
    xml += "</url>\n";
  }
  return xml + "</urlset>\n";
}

// Lists sitemap pages 1 to `pages`, each at its absolute address; `pages` 0 gives an index with no
// entries.
std::string sitemapIndexXml(const Setup& setup, std::size_t pages) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (std::size_t page = 1; page <= pages; ++page)
    xml += "<sitemap><loc>" + xmlText(absoluteUrl(setup, sitemapPagePath(page))) + "</loc></sitemap>\n";
  return xml + "</sitemapindex>\n";
}

// Everyone may crawl the site except the /api/ and /temp/ paths, and the sitemap index is named by
// its absolute address.
std::string robotsTxt(const Setup& setup) {
  return "User-agent: *\nAllow: /\nDisallow: /api/\nDisallow: /temp/\n\nSitemap: " +
         absoluteUrl(setup, "/sitemap.xml") + "\n";
}

}  // namespace reader
