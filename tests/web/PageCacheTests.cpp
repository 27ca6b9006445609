// The page cache on its own: pages kept per version and key, the ones used longest ago going
// first past its bounds, requests that miss together waiting for one build, and keys that do
// not depend on how a query is spelt.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <vector>

#include "web/PageCache.h"

using web::KeptPage;
using web::PageCache;

namespace {

PageCache::Page page(std::uint64_t version, std::size_t size, bool keep = true) {
  auto kept = std::make_shared<KeptPage>();
  kept->version = version;
  kept->body = std::make_shared<const std::string>(size, 'p');
  kept->keep = keep;
  return kept;
}

const auto keepWhenAsked = [](const KeptPage& p) { return p.keep; };

}  // namespace

TEST(PageCache, KeepsAPagePerVersionAndLetsTheLeastRecentlyUsedGoFirst) {
  PageCache cache(3000, 3);
  int builds = 0;
  auto get = [&](const std::string& key, std::uint64_t version, std::size_t size = 100, bool keep = true) {
    return cache.get(key, version, [&] { ++builds; return page(version, size, keep); }, keepWhenAsked);
  };
  get("/a", 1);
  get("/a", 1);
  EXPECT_EQ(builds, 1) << "kept for its version";
  get("/a", 2);
  EXPECT_EQ(builds, 2) << "a new version builds again";
  get("/b", 2);
  get("/c", 2);
  get("/a", 2);  // used last: /b is now the one used longest ago
  get("/d", 2);  // four entries past a bound of three
  EXPECT_EQ(cache.entries(), 3u);
  builds = 0;
  get("/a", 2), get("/c", 2), get("/d", 2);
  EXPECT_EQ(builds, 0);
  get("/b", 2);
  EXPECT_EQ(builds, 1) << "/b went first";
  get("/big", 2, 2500);  // past the bytes: the others make room
  EXPECT_LE(cache.bytes(), 3000u);
  get("/huge", 2, 5000);  // larger than the whole cache: answered, never kept
  get("/huge", 2, 5000);
  EXPECT_EQ(builds, 4);
  get("/search", 2, 10, false);
  get("/search", 2, 10, false);
  EXPECT_EQ(builds, 6) << "a page that is not to be kept is built each time";
}

TEST(PageCache, RequestsThatMissTogetherWaitForOneBuild) {
  PageCache cache(1 << 20, 100);
  std::atomic<int> builds = 0;
  std::latch started(8);
  std::vector<std::future<std::size_t>> askers;
  for (int i = 0; i < 8; ++i)
    askers.push_back(std::async(std::launch::async, [&] {
      started.arrive_and_wait();
      return cache.get("/sitemap.xml", 7, [&] {
        ++builds;
        return page(7, 4096);
      }, keepWhenAsked)->body->size();
    }));
  for (auto& asker : askers) EXPECT_EQ(asker.get(), 4096u);
  EXPECT_EQ(builds, 1);
}

TEST(PageCache, KeysDoNotDependOnHowTheQueryIsSpelt) {
  EXPECT_EQ(web::pageKey("/latest", ""), "/latest");
  EXPECT_EQ(web::pageKey("/latest", "page=2"), "/latest?page=2");
  EXPECT_EQ(web::pageKey("/search", "q=x&page=2"), web::pageKey("/search", "page=2&&q=x&"));
  EXPECT_NE(web::pageKey("/search", "q=x&page=2"), web::pageKey("/search", "q=x&page=3"));
}
