// What readers get without a session: ids from addresses, escaping, the article, the pages
// for "/" and "/story/<id>", the feed, the sitemap and robots.txt, read from a database of
// their own.

#include <gtest/gtest.h>

#include <regex>

#include "data/Pool.h"
#include "reader/Pages.h"
#include "reader/Reader.h"
#include "tests/support/TestDatabase.h"
#include "web/LoaderPage.h"
#include "web/ServerModule.h"

namespace {

// Table-driven tests first cover the pure helpers: storyIdFromPath, the two escapers, and
// articleHtml fed a story full of markup. The ReaderPages fixture then calls reader::readerPage
// with a factory that builds a data::Connection on demand. It renders the resulting slots through
// web::loaderPage, so the assertions read the final document. The contract checked is a 200, 404
// or 503 status, plus an empty optional for paths outside the reader's routes. Later tests swap
// the factory for a one-link pool or an unreachable host, to show that connections are returned
// and that failures become 503.
TEST(StoryAddress, OnlyAPositiveIdOfSensibleLengthNamesAStory) {
  struct Case {
    const char* path;
    std::optional<long long> id;
  } cases[] = {
      {"/story/1", 1},           {"/story/42", 42},        {"/story/2147483647", 2147483647},
      {"/story/2147483648", {}}, {"/story/0", {}},         {"/story/007", {}},
      {"/story/-1", {}},         {"/story/+1", {}},        {"/story/1a", {}},
      {"/story/", {}},           {"/story/1/", {}},        {"/story/1?x", {}},
      {"/stories/1", {}},        {"/story/%31", {}},       {"/story/99999999999999999999", {}},
  };
  // The table fixes the accepted range at 1 to 2147483647, written without a leading zero, sign,
  // suffix, slash, query or percent escape. So 2147483648 and a twenty-digit number are rejected
  // rather than wrapped. The path is streamed on failure so the broken row can be found.
  for (const Case& c : cases) EXPECT_EQ(reader::storyIdFromPath(c.path), c.id) << c.path;
}

// Text for HTML and XML keeps only what XML allows; a picture's address is a path of the
// site or a web address, percent-encoded.
TEST(ReaderText, IsEscapedForWhereItStands) {
  using Escape = std::string (*)(const std::string&);
  // Both escapers share one signature, so a single table can mix them and each row picks its own
  // function.
  const Escape text = reader::xmlText, picture = reader::pictureUrl;
  struct Case {
    Escape escape;
    std::string in, out;
  } cases[] = {
      {text, "a < b & c > d", "a &lt; b &amp; c &gt; d"},
      {text, "\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {text, "</script><b>", "&lt;/script&gt;&lt;b&gt;"},
      {text, "bell\x07 nul\x01 tab\there", "bell nul tab\there"},
      {text, "broken \xC3 byte", "broken \xEF\xBF\xBD byte"},
      {text, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB0", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB0"},
      {text, "surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {picture, "/images/a b.jpg", "/images/a%20b.jpg"},
      {picture, "/images/a\"<x>.jpg", "/images/a%22%3Cx%3E.jpg"},
      {picture, "https://cdn.example/p.jpg", "https://cdn.example/p.jpg"},
      {picture, "javascript:alert(1)", ""},
      {picture, "//evil.example/p.jpg", ""},
      {picture, "", ""},
  };
  // xmlText escapes all five markup characters, both quotes included, so its output also fits
  // inside attributes. It drops control characters other than tab and replaces invalid byte
  // sequences while keeping well-formed multibyte text. pictureUrl keeps site paths and https
  // addresses, percent-encodes spaces, quotes and angle brackets, and returns empty for a script
  // scheme, a protocol-relative address or empty input.
  for (const Case& c : cases) EXPECT_EQ(c.escape(c.in), c.out) << c.in;
}

// Every text field carries markup, quotes or a script end tag. The body mixes CRLF and LF line
// ends and includes a line of only spaces, so one story exercises each escaping and paragraph
// rule.
reader::Story hostileStory() {
  reader::Story s;
  s.id = 7;
  s.title = "Fish & \"chips\" </script><b>bold</b>";
  s.shortText = "Short <i>text</i>";
  s.text = "First line\r\nsame paragraph\r\n\r\nSecond <img src=x onerror=alert(1)>\n  \nThird";
  s.frontImg = "/images/front.jpg";
  s.author = "Ilse <Brandt>";
  s.created = "2024-05-06 07:45:00";
  // Derived from created rather than typed by hand, so both fields describe the same moment.
  s.createdSeconds = reader::secondsOf(s.created);
  return s;
}

TEST(Article, ShowsTheStoryAsTextInParagraphs) {
  reader::Story s = hostileStory();
  std::string html = reader::articleHtml(s);
  EXPECT_NE(html.find("<h1>Fish &amp; &quot;chips&quot; &lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;</h1>"), std::string::npos) << html;
  // A single CRLF becomes a br inside one paragraph. A blank CRLF pair, or a line holding only
  // spaces, closes the paragraph.
  EXPECT_NE(html.find("<p>First line<br>same paragraph</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<p>Second &lt;img src=x onerror=alert(1)&gt;</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<p>Third</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("By Ilse &lt;Brandt&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("<time datetime=\"2024-05-06T07:45:00Z\">6 May 2024</time>"), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\"/images/front.jpg\" alt=\"Fish &amp; &quot;chips&quot;"), std::string::npos) << html;
  // These two checks search the whole document, not just the fragments above, so no raw end tag or
  // bold tag may survive anywhere.
  EXPECT_EQ(html.find("</script>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);

  // With both pictures set, the story picture must be the one shown.
  s.storyImg = "/images/story.jpg";
  EXPECT_NE(reader::articleHtml(s).find("<img src=\"/images/story.jpg\""), std::string::npos)
      << "the story picture comes before the front picture";
}

// The pages against a database of their own holding the demo site.
class ReaderPages : public ::testing::Test {
protected:
  // gtest builds the fixture anew for each test, so one test's updates and dropped tables never
  // reach another.
  TestDatabase db;
  web::TWebServerModule module;

  // A factory is passed instead of a connection, so readerPage opens its own connection from this
  // test's database settings on each call.
  std::optional<web::SitePage> page(const std::string& path) {
    return reader::readerPage(path, [&] { return std::make_unique<data::Connection>(db.settings()); });
  }
  // Renders the slots through the loader page, so the assertions see what a browser would receive.
  std::string html(const web::SitePage& p) { return web::loaderPage(module, p.slots); }
  // A query that yields no value counts as 0.
  long long count(const std::string& sql) { return std::stoll(db.scalar(sql).value_or("0")); }
};

TEST_F(ReaderPages, AStoryPageCarriesItsArticleAndWhatAPreviewNeeds) {
  // The title carries markup and a script end tag. The story picture is blanked, so the preview
  // image checked below must come from another picture field.
  db.exec("update story set title='Tom & Jerry \"live\" </script>', storyimg_url='' where story_id=1");
  auto p = page("/story/1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 200);
  // An empty content type marks an HTML page that goes through the loader; the feed and the
  // sitemap set their own.
  EXPECT_TRUE(p->contentType.empty());
  std::string text = html(*p);
  const std::string title = "Tom &amp; Jerry &quot;live&quot; &lt;/script&gt;";
  for (const std::string& part : std::vector<std::string>{
           "<html lang=\"en\">",
           "<title>" + title + " \u2013 The Lentra Courier</title>",
           "<meta name=\"description\" content=\"Traffic rolled across the Old Harbour Bridge",
           "<link rel=\"canonical\" href=\"http://127.0.0.1:8077/story/1\">",
           "<meta property=\"og:title\" content=\"" + title + "\">",
           "<meta property=\"og:image\" content=\"http://127.0.0.1:8077/images/demo1_480x270.jpg\">",
           "<meta name=\"twitter:card\" content=\"summary_large_image\">",
           "<article class=\"reader-article\">\n<h1>" + title + "</h1>",
           "<a class=\"reader-back\" href=\"/\">",
       })
    EXPECT_NE(text.find(part), std::string::npos) << part;
  // Exactly the loader's own script elements: no story text ends or starts one.
  EXPECT_EQ(std::regex_search(text, std::regex("</script>[^\\n]*Jerry")), false);
  // The loader page has three script elements of its own, so a fourth would mean story text had
  // opened one.
  const std::regex script("<script");
  auto scripts = std::distance(std::sregex_iterator(text.begin(), text.end(), script), std::sregex_iterator());
  EXPECT_EQ(scripts, 3);
}

TEST_F(ReaderPages, UnknownInactiveAndMalformedStoriesAreNotFound) {
  // Story 2 still exists but is inactive, so an existing row must also give 404.
  db.exec("update story set active=0 where story_id=2");
  for (std::string path : std::vector<std::string>{"/story/2", "/story/999999", "/story/0", "/story/abc", "/story/1x",
                           "/story/" + std::string(5000, '9')}) {
    // The /story/ prefix claims these paths, so each one gets a 404 page with a link home rather
    // than an empty optional. The 5000-digit id must not overflow into a real id.
    auto p = page(path);
    ASSERT_TRUE(p) << path;
    EXPECT_EQ(p->status, 404) << path;
    EXPECT_NE(html(*p).find("Story not found"), std::string::npos) << path;
    EXPECT_NE(html(*p).find("href=\"/\""), std::string::npos) << path;
  }
  // Paths outside the reader's routes yield no page at all.
  EXPECT_FALSE(page("/storyx"));
  EXPECT_FALSE(page("/other"));
}

TEST_F(ReaderPages, TheFrontPageLinksEveryFeaturedStoryWithItsPicture) {
  auto p = page("/");
  ASSERT_TRUE(p);
  std::string text = html(*p);
  EXPECT_NE(text.find("<h1 class=\"reader-site\">The Lentra Courier</h1>"), std::string::npos);
  // The expected link count comes from the database rather than a constant.
  long long featured = count("select count(*) from story where type_id=1 and active=1");
  ASSERT_GT(featured, 0);
  // Each match is one front-page link that carries a picture; the two groups capture the id and
  // the alt text.
  std::regex link("<li><a href=\"/story/(\\d+)\"><img src=\"[^\"]+\" alt=\"([^\"]*)\"");
  long long links = std::distance(std::sregex_iterator(text.begin(), text.end(), link), std::sregex_iterator());
  EXPECT_EQ(links, featured);
  EXPECT_NE(text.find("<a href=\"/story/1\"><img src=\"/images/demo1_480x270.jpg\" alt=\"Harbour bridge reopens"),
            std::string::npos);
  // The other stories, the way to every story and the sections work before any script too.
  EXPECT_NE(text.find("<ul class=\"reader-more\">\n<li><a href=\"/story/8\">Market square"), std::string::npos) << text;
  EXPECT_NE(text.find("<a href=\"/latest\">All stories</a>"), std::string::npos);
  EXPECT_NE(text.find("<li><a href=\"/section/world\">World</a></li>"), std::string::npos);
  EXPECT_NE(text.find("action=\"/search\""), std::string::npos);
}

TEST_F(ReaderPages, FeedAndSitemapListTheActiveStoriesEscaped) {
  // The title mixes markup, quotes and a control byte: the feed must escape the first two and drop
  // the byte.
  db.exec("update story set title='Fish & \"chips\" <b>\x01</script>' where story_id=3");
  db.exec("update story set active=0 where story_id=2");
  long long active = count("select count(*) from story where active=1");
  ASSERT_GT(active, 1);

  auto feed = page("/feed.xml");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->contentType, "application/rss+xml; charset=utf-8");
  // Counts every occurrence by searching again one character past the previous hit.
  auto items = [](const std::string& text, const std::string& tag) {
    std::size_t n = 0;
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) ++n;
    return n;
  };
  // The feed is capped at kFeedStories items, so the expected count is the smaller of that cap and
  // the number of active stories.
  EXPECT_EQ(items(feed->body, "<item>"), static_cast<std::size_t>(std::min<long long>(active, reader::kFeedStories)));
  EXPECT_NE(feed->body.find("<title>Fish &amp; &quot;chips&quot; &lt;b&gt;&lt;/script&gt;</title>"), std::string::npos);
  EXPECT_NE(feed->body.find("<guid isPermaLink=\"true\">http://127.0.0.1:8077/story/1</guid>"), std::string::npos);
  EXPECT_NE(feed->body.find("<pubDate>Mon, 06 May 2024 07:45:00 GMT</pubDate>"), std::string::npos);
  // The trailing angle bracket keeps /story/2 from matching /story/20 and similar ids; no entry
  // may name inactive story 2.
  EXPECT_EQ(feed->body.find("/story/2<"), std::string::npos);

  auto index = page("/sitemap.xml");
  ASSERT_TRUE(index);
  // The index names exactly one sitemap page.
  EXPECT_NE(index->body.find("<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
                             "<sitemap><loc>http://127.0.0.1:8077/sitemap-1.xml</loc></sitemap>\n</sitemapindex>"),
            std::string::npos) << index->body;
  auto sitemap = page("/sitemap-1.xml");
  ASSERT_TRUE(sitemap);
  // The front page, /latest and the five sections beside Home, then every active story.
  EXPECT_EQ(items(sitemap->body, "<url>"), static_cast<std::size_t>(active + 7));
  EXPECT_NE(sitemap->body.find("<url><loc>http://127.0.0.1:8077/section/world</loc></url>"), std::string::npos);
  // Section entries carry no lastmod, while a story entry carries its time in ISO form ending in
  // Z.
  EXPECT_NE(sitemap->body.find("<url><loc>http://127.0.0.1:8077/story/1</loc><lastmod>2024-05-06T09:10:00Z</lastmod></url>"),
            std::string::npos);
  EXPECT_EQ(sitemap->body.find("/story/2<"), std::string::npos);

  // Only sitemap-1.xml exists. A second page, page zero, a leading zero and a compressed name are
  // each either unclaimed or answered with 404.
  for (const char* missing : {"/sitemap-2.xml", "/sitemap-0.xml", "/sitemap-01.xml", "/sitemap-1.xml.gz"}) {
    auto none = page(missing);
    EXPECT_TRUE(!none || none->status == 404) << missing;
  }

  auto robots = page("/robots.txt");
  ASSERT_TRUE(robots);
  // robots.txt points crawlers at the index, not at the page.
  EXPECT_NE(robots->body.find("Sitemap: http://127.0.0.1:8077/sitemap.xml\n"), std::string::npos);
}

// A page shows the setup as well as its stories, and the setup has no time: a time from the
// stories alone would tell a browser that a renamed site's page is unchanged.
TEST_F(ReaderPages, PagesGiveNoTimeAndChangeWithEveryInput) {
  // The same page is fetched before a story change, after it and after a setup change. Each fetch
  // must differ, since a story time alone would miss the rename.
  auto before = page("/story/1");
  db.exec("update story set updated='2030-01-02 03:04:05', shorttext='New' where story_id=1");
  auto after = page("/story/1");
  db.exec("update setup set sitename='Renamed'");
  auto renamed = page("/story/1");
  ASSERT_TRUE(before && after && renamed);
  EXPECT_NE(html(*before), html(*after));
  EXPECT_NE(html(*after), html(*renamed));
  // A lastModified of 0 is checked on every reader route, not only the story page.
  for (const char* path : {"/", "/story/1", "/feed.xml", "/sitemap.xml", "/sitemap-1.xml", "/robots.txt"})
    EXPECT_EQ(page(path)->lastModified, 0) << path;
}

TEST_F(ReaderPages, EveryPageGivesItsPoolConnectionBackAlsoWhenItFails) {
  // One connection and a short wait: a page that kept it would leave the next one waiting in vain.
  auto pool = std::make_shared<data::Pool>(db.settings(), 1, std::chrono::milliseconds(300));
  auto pooled = [&](const std::string& path) {
    // Each page borrows the pool's single link instead of opening its own connection.
    return reader::readerPage(path, [&] { return std::make_unique<data::Connection>(pool); });
  };
  // Two rounds, so a link kept in the first round would make the second wait out its 300 ms and
  // answer 503.
  for (int round = 0; round < 2; ++round)
    for (std::string path : {"/", "/story/1", "/story/999999", "/feed.xml", "/sitemap.xml", "/robots.txt"}) {
      auto p = pooled(path);
      ASSERT_TRUE(p) << path;
      EXPECT_NE(p->status, 503) << path;
    }
  // Dropping the story table makes the story query fail, so the error path must also return the
  // connection.
  db.exec("drop table story");
  EXPECT_EQ(pooled("/story/1")->status, 503);
  EXPECT_EQ(pooled("/robots.txt")->status, 200) << "the failed page gave its connection back";
  EXPECT_EQ(pool->links(), 1u);
}

TEST_F(ReaderPages, ADatabaseThatCannotBeReachedGivesAnUnavailableAnswer) {
  for (std::string path : {"/", "/story/1", "/feed.xml", "/sitemap.xml"}) {
    // Port 1 on loopback with a two-second connect bound, so each attempt fails instead of hanging
    // the test.
    auto p = reader::readerPage(path, [] {
      data::ConnectionSettings nowhere;
      nowhere.host = "127.0.0.1";
      nowhere.port = 1;
      nowhere.connectTimeoutSeconds = 2;
      return std::make_unique<data::Connection>(nowhere);
    });
    ASSERT_TRUE(p) << path;
    EXPECT_EQ(p->status, 503) << path;
    // Only the HTML routes keep an empty content type and still go through the loader; the feed
    // and sitemap set theirs even on 503. No route gives a body.
    bool page = path == "/" || path == "/story/1";
    EXPECT_EQ(p->contentType.empty(), page) << path << ": pages still get the application";
    EXPECT_TRUE(p->slots.body.empty()) << path;
  }
}

}  // namespace
