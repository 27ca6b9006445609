// Readers' pages against the site behind web::Server with tens of thousands of stories: one
// address asking for the sitemap again and again costs the database one build per change
// of the content, the sitemap keeps to the protocol's 50,000 addresses a page, a change made
// beside the server (another server, the database's prompt) reaches the kept pages, and
// an address asking for page after page that nobody has asked for yet is held back.

#include <algorithm>
#include "tests/robust/RobustFixture.h"

#include <future>
#include <regex>
#include <set>

#include "web/Metrics.h"

using namespace robust;

namespace {

std::uint64_t pagesBuilt() {
  return web::Metrics::process().counter("quorvel_pages_built_total", "").value();
}

std::vector<std::string> allOf(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

std::string header(const RawAnswer& answer, const std::string& name) {
  std::string lowered = answer.headers;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lowered.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  std::size_t start = lowered.find_first_not_of(' ', at + name.size() + 3);
  return answer.headers.substr(start, answer.headers.find("\r\n", start) - start);
}

}  // namespace

class PageCost : public HttpSiteTest {
protected:
  // `count` more active stories, made in one statement (the sequence engine numbers them).
  void addStories(int count) {
    db.exec("INSERT INTO story (type_id, storyindex, active, created, author_id, title, shorttext, text) "
            "SELECT 2, NULL, 1, '2020-01-01 00:00:00' + INTERVAL seq MINUTE, 1, CONCAT('Story ', seq), 'Short', '' "
            "FROM seq_1_to_" + std::to_string(count));
  }
};

TEST_F(PageCost, ASitemapOfTensOfThousandsOfStoriesIsBuiltOncePerChangeInPagesOfAtMost50000) {
  addStories(50500);
  const int stories = std::stoi(db.scalar("SELECT COUNT(*) FROM story WHERE active=1").value_or("0"));

  RawAnswer index = httpRequest(port(), "GET", "/sitemap.xml");
  ASSERT_EQ(index.status, 200);
  std::vector<std::string> pages = allOf(index.body, std::regex("<sitemap><loc>[^<]*(/sitemap-\\d+\\.xml)</loc>"));
  ASSERT_EQ(pages, (std::vector<std::string>{"/sitemap-1.xml", "/sitemap-2.xml"})) << index.body.substr(0, 400);
  std::set<std::string> addresses;
  for (const std::string& page : pages) {
    RawAnswer answer = httpRequest(port(), "GET", page);
    ASSERT_EQ(answer.status, 200) << page;
    std::vector<std::string> locs = allOf(answer.body, std::regex("<loc>([^<]*)</loc>"));
    EXPECT_LE(locs.size(), 50000u) << page;
    addresses.insert(locs.begin(), locs.end());
  }
  const auto storyAddresses = std::count_if(addresses.begin(), addresses.end(),
                                           [](const std::string& a) { return a.find("/story/") != std::string::npos; });
  EXPECT_EQ(storyAddresses, stories) << "every story once";
  EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [](const std::string& a) { return a.ends_with("/"); }))
      << "and the front page";
  EXPECT_EQ(httpRequest(port(), "GET", "/sitemap-3.xml").status, 404);

  // The attack: one address asks for the largest page over and over, from many connections.
  const std::uint64_t builtBefore = pagesBuilt();
  std::vector<std::future<std::set<std::string>>> hammers;
  for (int h = 0; h < 8; ++h)
    hammers.push_back(std::async(std::launch::async, [&] {
      std::set<std::string> seen;
      for (int i = 0; i < 25; ++i) {
        RawAnswer answer = httpRequest(port(), "GET", "/sitemap-1.xml", "", {"Accept-Encoding: gzip"});
        seen.insert(std::to_string(answer.status) + " " + header(answer, "etag"));
      }
      return seen;
    }));
  std::set<std::string> seen;
  for (auto& hammer : hammers) seen.merge(hammer.get());
  EXPECT_EQ(seen.size(), 1u) << "one answer for all: " << *seen.begin();
  EXPECT_TRUE(seen.begin()->starts_with("200 W/\""));
  // Kept from its first build; once more at most if the server read the content version of
  // the stories added above only now.
  EXPECT_LE(pagesBuilt(), builtBefore + 1);

  // A change made beside this server reaches the kept page.
  const std::string newest = db.scalar("SELECT MAX(story_id) FROM story").value_or("");
  db.exec("UPDATE story SET active=0 WHERE story_id=" + newest);
  std::string page;
  do {
    page = httpRequest(port(), "GET", "/sitemap-1.xml").body;
  } while (page.find("/story/" + newest + "<") != std::string::npos);
  EXPECT_EQ(allOf(page, std::regex("<loc>([^<]*)</loc>")).size(), 50000u);
}

TEST_F(PageCost, AnAddressThatAsksForPagesNobodyHasAskedForIsHeldBackAndKeptPagesStillCome) {
  // The content stays as it is for the whole test: only builds count.
  server->ContentVersion = [] { return std::uint64_t{7}; };
  server->PageBuildsPerMinute = 5;
  restartHttp();
  EXPECT_EQ(httpRequest(port(), "GET", "/robots.txt?a=1&b=2").status, 200);
  // Stories that are not there, each a page never built before (a 404 is kept like any page).
  for (int id = 900001; id <= 900004; ++id)
    EXPECT_EQ(httpRequest(port(), "GET", "/story/" + std::to_string(id)).status, 404) << id;
  RawAnswer refused = httpRequest(port(), "GET", "/story/900005");
  EXPECT_EQ(refused.status, 429);
  EXPECT_GE(std::atoi(header(refused, "retry-after").c_str()), 1);
  // Kept pages cost nothing, also asked in another spelling of the same query.
  for (const char* kept : {"/robots.txt?b=2&a=1", "/robots.txt?a=1&&b=2", "/story/900001"})
    EXPECT_NE(httpRequest(port(), "GET", kept).status, 429) << kept;
  EXPECT_EQ(httpRequest(port(), "GET", "/robots.txt?a=2&b=1").status, 429) << "another query is another page";
}
