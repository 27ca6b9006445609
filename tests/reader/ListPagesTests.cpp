// The pages readers page through (every story, a section, a tag, an author, a search): what
// each lists, how it pages, what it refuses, and the words that name sections and tags.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "reader/ListPages.h"
#include "reader/Pages.h"
#include "reader/Reader.h"
#include "reader/Reads.h"
#include "reader/SearchLimit.h"
#include "reader/Sections.h"
#include "reader/Templates.h"
#include "tests/support/TestDatabase.h"
#include "web/LoaderPage.h"
#include "web/ServerModule.h"

namespace {

TEST(SectionSlug, IsTheTitleInLowerCaseLettersDigitsAndDashes) {
  struct Case {
    const char* title;
    const char* slug;
  } cases[] = {
      {"World", "world"},         {"Arts & Culture", "arts-culture"}, {"  Sport  ", "sport"},
      {"F1/Motor--Racing", "f1-motor-racing"}, {"Caf\xC3\xA9", "caf"}, {"\xE6\x97\xA5\xE6\x9C\xAC", ""},
      {"-", ""},                  {"2024 Election", "2024-election"},
  };
  // Letters are lowercased, and each run of other characters becomes one dash, trimmed at both
  // ends. Bytes outside ASCII count as other characters, so a title made only of them gives an
  // empty slug.
  for (const Case& c : cases) EXPECT_EQ(reader::slugOf(c.title), c.slug) << c.title;
  // A 200-letter title is cut to exactly kMaxSlugLength characters.
  EXPECT_EQ(reader::slugOf(std::string(200, 'a')).size(), reader::kMaxSlugLength);
}

TEST(StoryTags, AreTheTrimmedTextsBetweenCommasEachOnce) {
  // Tags split at commas and are trimmed, and empty pieces are dropped. A repeat that differs only
  // in case is dropped too, keeping the first spelling.
  EXPECT_EQ(reader::tagsOf(" bridge,traffic ,, City Works , city works,"),
            (std::vector<std::string>{"bridge", "traffic", "City Works"}));
  EXPECT_TRUE(reader::tagsOf(" , ").empty());
  // A tag of 101 characters is dropped entirely rather than shortened.
  EXPECT_TRUE(reader::tagsOf(std::string(101, 'x')).empty()) << "longer than an address may name";
  // tagPath percent-encodes space, slash, ampersand and question mark, so the tag stays one path
  // segment without a query.
  EXPECT_EQ(reader::tagPath("city works/&?"), "/tag/city%20works%2F%26%3F");
}

// A search's words are marked where a word begins with them; everything else is escaped.
TEST(SearchMarks, MarkWordStartsAndEscapeTheRest) {
  struct Case {
    std::string text, query, html;
  } cases[] = {
      {"Harbour bridge reopens", "bridge", "Harbour <mark>bridge</mark> reopens"},
      {"BRIDGES & <b>roads</b>", "bridge roads", "<mark>BRIDGE</mark>S &amp; &lt;b&gt;<mark>roads</mark>&lt;/b&gt;"},
      {"abridged", "bridge", "abridged"},
      {"caf\xC3\xA9 bar", "caf\xC3\xA9", "<mark>caf\xC3\xA9</mark> bar"},
      {"a <mark> b", "<mark>", "a &lt;<mark>mark</mark>&gt; b"},
      {"x", "a b c", "x"},
  };
  // Matching ignores case and counts only at the start of a word, so "abridged" gets no mark while
  // "BRIDGES" marks its first six letters. The markup comparison shows escaping happens before
  // marking, so a query of "<mark>" marks the word mark between escaped brackets. A query with no
  // matching word returns the text unchanged.
  for (const Case& c : cases) EXPECT_EQ(reader::markedHtml(c.text, reader::searchWords(c.query)), c.html) << c.text;
}

TEST(SearchRate, EachAddressHasABurstThenASteadyRate) {
  auto t = std::chrono::steady_clock::now();
  // These keys are used nowhere else in the tests, so no earlier call has spent their allowance.
  const std::string a = "search-rate-test-a", b = "search-rate-test-b";
  // At one instant the first kSearchesPerMinute calls all pass, using up the burst; the next call
  // at the same instant is refused.
  for (int i = 0; i < static_cast<int>(reader::kSearchesPerMinute); ++i) EXPECT_TRUE(reader::searchAllowed(a, t)) << i;
  EXPECT_FALSE(reader::searchAllowed(a, t));
  EXPECT_TRUE(reader::searchAllowed(b, t)) << "another address is still heard";
  // One second later less than a whole search has come back, so the address is still refused.
  EXPECT_FALSE(reader::searchAllowed(a, t + std::chrono::seconds(1)));
  EXPECT_TRUE(reader::searchAllowed(a, t + std::chrono::seconds(3))) << "two seconds give one search back";
}

class ListPages : public ::testing::Test {
protected:
  TestDatabase db;

  web::SitePage page(const std::string& target, const std::string& client = "192.0.2.1") {
    std::size_t mark = target.find('?');
    // The target is split at its first '?' into path and query; a target without one gets an empty
    // query.
    web::SiteRequest request{target.substr(0, mark), mark == std::string::npos ? "" : target.substr(mark + 1), client};
    // Each request gets a factory that opens its own connection to the test database. A request
    // the reader does not answer fails the expectation and yields a default page.
    auto p = reader::readerPage(request, [&] { return std::make_unique<data::Connection>(db.settings()); });
    EXPECT_TRUE(p) << target;
    return p.value_or(web::SitePage{});
  }
  // The story addresses a list page links its items to, in order.
  static std::vector<std::string> listed(const std::string& html) {
    std::vector<std::string> paths;
    static const std::regex item("<h2><a href=\"(/story/[0-9]+)\">");
    // Only anchors inside an h2 that point at /story/N count as list items; group 1 is that path.
    for (std::sregex_iterator it(html.begin(), html.end(), item), end; it != end; ++it) paths.push_back((*it)[1]);
    return paths;
  }
  static std::string linkTo(const std::string& html, const std::string& rel) {
    std::smatch m;
    // Returns the href of the first link element with this rel, or an empty string when the page
    // has none.
    return std::regex_search(html, m, std::regex("<link rel=\"" + rel + "\" href=\"([^\"]*)\">")) ? m[1].str() : "";
  }
  // Adds `count` active stories, each a minute newer than the last, with the given section and tags.
  void addStories(int count, const std::string& section = "NULL", const std::string& tags = "") {
    // Each row's time is i minutes after one fixed start, so the highest i is the newest story.
    for (int i = 0; i < count; ++i)
      db.exec("insert into story values (0, 2, 1, 1, '2025-01-01 00:00:00' + interval " + std::to_string(i) +
              " minute, NULL, 1, 1, 'Added " + std::to_string(i) + "', '', 'text', '" + tags + "', '', '', '', '', 1, NULL)");
    // The section is spliced into the SQL as given and applied to every story titled "Added …",
    // including ones an earlier call added. The default "NULL" skips the update and leaves the
    // inserted NULL.
    if (section != "NULL") db.exec("update story set section_id = " + section + " where title like 'Added %'");
  }
};

TEST_F(ListPages, AnswerEachAddressOrSayWhyNot) {
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/latest", 200},           {"/latest?page=1", 200},      {"/latest?page=2", 404},
      {"/latest?page=0", 404},    {"/latest?page=-1", 404},     {"/latest?page=x", 404},
      {"/latest?page=501", 404},  {"/latest?other=1", 200},     {"/section/world", 200},
      {"/section/World", 404},    {"/section/nowhere", 404},    {"/section/", 404},
      {"/section/home", 200},     {"/section/world/feed.xml", 200}, {"/section/nowhere/feed.xml", 404},
      {"/tag/bridge", 200},       {"/tag/BRIDGE", 200},         {"/tag/city%20works", 200},
      {"/tag/city", 404},         {"/tag/a,b", 404},            {"/tag/%00", 404},
      {"/tag/%C3", 404},          {"/tag/%zz", 404},            {"/tag/", 404},
      {"/author/1", 200},         {"/author/99", 404},          {"/author/01", 404},
      {"/author/x", 404},         {"/search", 200},             {"/search?q=", 200},
      {"/search?q=bridge", 200},  {"/search?q=nothingmatches", 200},
  };
  // Every answer, refusals included, must carry a body. Pages of /latest start at 1 and refuse
  // zero, negatives, text and 501. Section slugs are case-sensitive, while tag lookups are not. A
  // tag holding a comma, a NUL, a cut-short or malformed escape, or nothing at all is refused.
  // Author ids refuse a leading zero, and unknown parameters are ignored.
  for (const Case& c : cases) {
    web::SitePage p = page(c.target);
    EXPECT_EQ(p.status, c.status) << c.target;
    EXPECT_FALSE(p.body.empty()) << c.target;
  }
  // One character past kMaxSearchLength is a 400, while exactly the limit is still served.
  std::string tooLong = "/search?q=" + std::string(reader::kMaxSearchLength + 1, 'a');
  EXPECT_EQ(page(tooLong).status, 400);
  EXPECT_EQ(page("/search?q=" + std::string(reader::kMaxSearchLength, 'a')).status, 200);
}

TEST_F(ListPages, TheArchivePagesTwentyAtATimeNewestFirst) {
  addStories(25);
  web::SitePage first = page("/latest");
  std::vector<std::string> one = listed(first.body);
  // The first page must hold exactly 20 items and begin with the newest added story.
  ASSERT_EQ(one.size(), 20u);
  auto newest = db.scalar("select story_id from story where title = 'Added 24'");
  EXPECT_EQ(one.front(), "/story/" + *newest);
  EXPECT_EQ(linkTo(first.body, "next"), "/latest?page=2");
  EXPECT_EQ(linkTo(first.body, "prev"), "");
  EXPECT_EQ(linkTo(first.body, "canonical"), "http://127.0.0.1:8077/latest");
  EXPECT_EQ(first.lastModified, 0) << "a list shows the menu too: its entity tag covers what no time could";

  web::SitePage second = page("/latest?page=2");
  std::vector<std::string> two = listed(second.body);
  // Together the two pages must list every active story, which only works if the fixture's active
  // stories plus the 25 added fit in 40, so page 3 is 404.
  long long active = std::stoll(*db.scalar("select count(*) from story where active = 1"));
  EXPECT_EQ(static_cast<long long>(one.size() + two.size()), active);
  EXPECT_EQ(linkTo(second.body, "prev"), "/latest");
  EXPECT_EQ(linkTo(second.body, "next"), "");
  EXPECT_EQ(linkTo(second.body, "canonical"), "http://127.0.0.1:8077/latest?page=2");
  // No story on page 2 may also appear on page 1.
  for (const std::string& path : two) EXPECT_EQ(std::count(one.begin(), one.end(), path), 0) << path;
  EXPECT_EQ(page("/latest?page=3").status, 404);
}

TEST_F(ListPages, SectionsTagsAndAuthorsListOnlyTheirOwnActiveStories) {
  // Story 3's tags get spaces around them and a doubled inner space, and story 1 is hidden, so it
  // must drop out of every list below.
  db.exec("update story set tags = ' Harbour ,city  works' where story_id = 3");
  db.exec("update story set active = 0 where story_id = 1");
  struct Case {
    const char* target;
    std::vector<std::string> stories;
  } cases[] = {
      {"/section/world", {"/story/3"}},
      {"/section/culture", {"/story/4", "/story/7"}},
      {"/section/technology", {}},
      {"/tag/harbour", {"/story/3"}},
      {"/tag/city%20%20works", {"/story/3"}},
      {"/tag/sport", {"/story/8", "/story/5"}},
      {"/author/1", {"/story/4"}},
  };
  // The rows show that a tag is found regardless of case (Harbour at /tag/harbour), and that a
  // section with no active stories lists nothing. The doubled space in story 3's tag must be
  // doubled in the address too.
  for (const Case& c : cases) EXPECT_EQ(listed(page(c.target).body), c.stories) << c.target;
  std::string world = page("/section/world").body;
  // The current section's menu entry carries aria-current, Home links to the root, and the section
  // page links its own feed.
  EXPECT_NE(world.find("<a href=\"/section/world\" aria-current=\"page\">World</a>"), std::string::npos);
  EXPECT_NE(world.find("<a href=\"/\">Home</a>"), std::string::npos) << "Home is the front page";
  EXPECT_NE(world.find("href=\"/section/world/feed.xml\""), std::string::npos);
  std::string feed = page("/section/culture/feed.xml").body;
  // The section feed's title names the section, and the feed lists culture story 4 but not world
  // story 3.
  EXPECT_NE(feed.find("<title>Culture \u2013 The Lentra Courier</title>"), std::string::npos) << feed;
  EXPECT_NE(feed.find("/story/4</link>"), std::string::npos);
  EXPECT_EQ(feed.find("/story/3</link>"), std::string::npos);
}

TEST_F(ListPages, SearchFindsWordsRanksThemAndShowsThemEscapedAndMarked) {
  // The title holds markup, quotes and an ampersand, so the result shows it escaped while the
  // matching word is still marked.
  db.exec("update story set title = 'Ferry <b>\"news\"</b> & more', text = 'The harbour ferry runs again.' "
          "where story_id = 7");
  db.exec("update story set active = 0 where story_id = 2");
  web::SitePage p = page("/search?q=ferry");
  std::vector<std::string> found = listed(p.body);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), "/story/7") << "the story with the word in its title and text comes first";
  EXPECT_NE(p.body.find("<mark>Ferry</mark> &lt;b&gt;&quot;news&quot;&lt;/b&gt; &amp; more"), std::string::npos);
  // Search results ask not to be indexed, and the search field echoes the query.
  EXPECT_NE(p.body.find("<meta name=\"robots\" content=\"noindex\">"), std::string::npos);
  EXPECT_NE(p.body.find("value=\"ferry\""), std::string::npos) << "the field keeps the search";
  EXPECT_TRUE(listed(page("/search?q=flour").body).empty()) << "an inactive story is never found";
  // The query decodes to a quote, a closing bracket and a script element; it must come back only
  // escaped, inside the field's value.
  std::string hostile = page("/search?q=%22%3E%3Cscript%3Ex%3C%2Fscript%3E").body;
  EXPECT_EQ(hostile.find("<script>"), std::string::npos);
  EXPECT_NE(hostile.find("value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos);
}

TEST_F(ListPages, OneAddressSearchingTooOftenIsToldToWait) {
  const std::string client = "198.51.100.77";
  int refused = 0;
  // Five requests beyond the burst from one address must meet at least five 429 answers.
  for (int i = 0; i < static_cast<int>(reader::kSearchesPerMinute) + 5; ++i)
    refused += page("/search?q=bridge", client).status == 429;
  EXPECT_GE(refused, 5);
  EXPECT_EQ(page("/search?q=bridge", "198.51.100.78").status, 200);
  // After that, another address is still served, and the same address still gets the bare form.
  EXPECT_EQ(page("/search", client).status, 200) << "the empty search form runs no search";
}

// A story whose pictures were saved empty (the bare image folder) has no picture at all.
TEST_F(ListPages, AStoryWithoutAPictureHasNoPictureAndNoPreviewImage) {
  // Both picture addresses set to the bare folder prefix must count as no picture: no og:image, no
  // img element, and the plain summary card.
  db.exec("update story set frontimg_url = '/images/', storyimg_url = '/images/' where story_id = 2");
  web::TWebServerModule module;
  auto p = reader::readerPage("/story/2", [&] { return std::make_unique<data::Connection>(db.settings()); });
  ASSERT_TRUE(p);
  // loaderPage fills the module's page with the reader's slots, giving the full HTML sent to a
  // browser.
  std::string html = web::loaderPage(module, p->slots);
  EXPECT_EQ(html.find("og:image"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"twitter:card\" content=\"summary\">"), std::string::npos);
  // Story 2 still appears in /latest, and no list item points an image at the bare folder.
  EXPECT_EQ(listed(page("/latest").body).size(), 7u);
  EXPECT_EQ(page("/latest").body.find("src=\"/images/\""), std::string::npos);
}

// The story's tags and author lead to their pages; the updated time shows only when later.
TEST_F(ListPages, AStoryLinksItsTagsAndAuthorAndSaysWhenItChanged) {
  // Clearing updated first shows the line is absent without a later time. Setting it afterwards
  // shows an ISO time marked Z beside a day, month and year text.
  db.exec("update story set tags = 'bridge, city works', updated = NULL where story_id = 1");
  web::TWebServerModule module;
  // The page is rebuilt on each call, so the second render reads the story after the update.
  auto html = [&] {
    auto p = reader::readerPage("/story/1", [&] { return std::make_unique<data::Connection>(db.settings()); });
    return web::loaderPage(module, p->slots);
  };
  std::string before = html();
  EXPECT_NE(before.find("<li><a href=\"/tag/bridge\">bridge</a></li><li><a href=\"/tag/city%20works\">city works</a></li>"),
            std::string::npos);
  EXPECT_NE(before.find("By <a href=\"/author/1\">Maren Holt</a>"), std::string::npos);
  EXPECT_EQ(before.find("Updated"), std::string::npos);
  EXPECT_NE(before.find("1 min read"), std::string::npos);
  db.exec("update story set updated = '2024-05-07 10:00:00' where story_id = 1");
  EXPECT_NE(html().find("Updated <time datetime=\"2024-05-07T10:00:00Z\">7 May 2024</time>"), std::string::npos);
  EXPECT_EQ(page("/tag/city%20works").status, 200);
  // The stylesheet answer may be cached for 31536000 seconds, which is 365 days, and marked
  // immutable.
  EXPECT_EQ(page(reader::readerStylesheetPath()).cacheControl, "public, max-age=31536000, immutable");
}

}  // namespace

namespace {

// The feeds carry each story whole (its article as HTML), its author and its picture; a
// text holding "]]>" cannot end the HTML early.
TEST_F(ListPages, FeedsCarryTheWholeStoryItsAuthorAndItsPicture) {
  // The text holds the CDATA end marker and markup. The expectation shows the article escapes
  // them, so ]]> appears as ]]&gt; and cannot close the section early.
  db.exec("update story set text = 'Before ]]> after <b>bold</b>' where story_id = 4");
  std::string feed = page("/feed.xml").body;
  EXPECT_NE(feed.find("<content:encoded><![CDATA[<article class=\"reader-article\">"), std::string::npos);
  EXPECT_NE(feed.find("<p>Before ]]&gt; after &lt;b&gt;bold&lt;/b&gt;</p>"), std::string::npos) << feed;
  EXPECT_NE(feed.find("<dc:creator>Maren Holt</dc:creator>"), std::string::npos);
  EXPECT_NE(feed.find("By <a href=\"http://127.0.0.1:8077/author/1\">Maren Holt</a>"), std::string::npos)
      << "links in the article are absolute";
  // The picture's absolute address appears both in the article's img and as media:content with
  // type image/jpeg.
  EXPECT_NE(feed.find("<img src=\"http://127.0.0.1:8077/images/demo4_480x270.jpg\""), std::string::npos);
  EXPECT_NE(feed.find("<media:content url=\"http://127.0.0.1:8077/images/demo4_480x270.jpg\" medium=\"image\" "
                      "type=\"image/jpeg\"/>"),
            std::string::npos);
  // The Opinion story has no picture, and so no picture element.
  std::size_t opinion = feed.find("<link>http://127.0.0.1:8077/story/7</link>");
  ASSERT_NE(opinion, std::string::npos);
  // Only the text from story 7's link up to its </item> is searched, so another item's
  // media:content cannot satisfy the check.
  EXPECT_EQ(feed.substr(opinion, feed.find("</item>", opinion) - opinion).find("media:content"), std::string::npos);
  // Section feeds carry whole stories as well.
  EXPECT_NE(page("/section/culture/feed.xml").body.find("<content:encoded>"), std::string::npos);
}

// Related stories share the story's section or a tag, those sharing most first; never the
// story itself or an inactive one.
TEST_F(ListPages, AStoryEndsWithThreeRelatedStories) {
  db.exec("update story set tags = 'harbour, council' where story_id = 3");
  db.exec("update story set tags = 'harbour, council' where story_id = 7");   // two tags, another section
  db.exec("update story set tags = 'harbour' where story_id = 8");            // one tag
  db.exec("update story set tags = 'bridge' where story_id = 1");              // the section (World)
  db.exec("update story set active = 0, tags = 'harbour, council' where story_id = 6");
  data::Connection connection(db.settings());
  auto story = reader::loadStory(connection, 3);
  ASSERT_TRUE(story);
  std::vector<long long> ids;
  // Story 6 would match as well as 7 but is inactive, and story 3 itself is never a candidate. 8
  // shares a tag and 1 shares the section.
  for (const reader::Story& s : reader::loadRelated(connection, *story, 3)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<long long>{7, 8, 1})) << "two tags first; then one each, newest first";
  web::TWebServerModule module;
  auto p = reader::readerPage("/story/3", [&] { return std::make_unique<data::Connection>(db.settings()); });
  std::string html = web::loaderPage(module, p->slots);
  // The rendered story shows the list under its heading with the best match first, a mail link
  // whose subject is the title percent-encoded, and the search form.
  EXPECT_NE(html.find("<h2 id=\"reader-related\">Related stories</h2>\n<ul>\n<li><a href=\"/story/7\">"),
            std::string::npos);
  EXPECT_NE(html.find("<a href=\"mailto:?subject=Council%20approves"), std::string::npos);
  EXPECT_NE(html.find("<form class=\"reader-search\" role=\"search\" action=\"/search\""), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ListPages, TooFewRelatedStoriesAreMadeUpWithTheNewest) {
  // With every other story's section and tags cleared, story 2 shares nothing with any of them, so
  // all three places fall back to the newest active stories.
  db.exec("update story set section_id = NULL, tags = '' where story_id <> 2");
  data::Connection connection(db.settings());
  auto story = reader::loadStory(connection, 2);
  ASSERT_TRUE(story);
  std::vector<long long> ids;
  for (const reader::Story& s : reader::loadRelated(connection, *story, 3)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<long long>{8, 1, 3})) << "the newest active others";
}

}  // namespace

namespace {

// Reads are counted in memory and written in batches that add to what other servers wrote;
// the box lists the active stories most read in the last day.
TEST_F(ListPages, MostReadAddsEveryServersReadsOfTheLastDay) {
  data::Connection connection(db.settings());
  // The forced write drains the in-memory counts, so after the delete both the counter and the
  // table start empty.
  reader::writeReads(connection, true);  // what earlier tests of this process counted
  db.exec("delete from story_reads");
  // Three reads of story 4, one of story 2 and five of story 6.
  for (long long story : {4, 4, 4, 2, 6, 6, 6, 6, 6}) reader::countRead(story);  // story 6 is inactive
  // Without the force flag nothing reaches the table yet.
  reader::writeReads(connection);
  EXPECT_EQ(db.scalar("select count(*) from story_reads"), "0") << "the batch waits for its interval";
  // Rows are keyed by story and hour. The other server's 5 for story 2 falls in the current hour
  // and must be added to, giving 6. Story 5's 100 are two days old.
  db.exec("insert into story_reads values (2, date_format(now(), '%Y-%m-%d %H:00:00'), 5),"
          "(5, date_format(now() - interval 2 day, '%Y-%m-%d %H:00:00'), 100)");  // another server; an old day
  reader::writeReads(connection, true);
  EXPECT_EQ(db.scalar("select sum(readcount) from story_reads where story_id = 2"), "6");
  std::vector<long long> ids;
  for (const reader::Story& s : reader::loadMostRead(connection, 5)) ids.push_back(s.id);
  // Only story 2 with 6 reads and story 4 with 3 qualify: 6 is inactive and 5's reads fall outside
  // the last day. Higher counts come first.
  EXPECT_EQ(ids, (std::vector<long long>{2, 4}));
  reader::writeReads(connection, true);
  // A second forced write after the counts were flushed must add nothing, so story 4 stays at 3.
  EXPECT_EQ(db.scalar("select sum(readcount) from story_reads where story_id = 4"), "3") << "each read written once";
}

}  // namespace
