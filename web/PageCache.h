#pragma once
// The site's pages as they were answered, kept for one content version: a page is built
// (which costs the database) once per version and per key, and answered from memory, gzipped
// once, with its entity tag, until the version changes. Requests that miss together wait for
// the one that builds. Bounded by bytes and by entries: past either, the pages used longest
// ago go first. Knows nothing of what a page shows. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

struct KeptPage {
  std::uint64_t version = 0;
  int status = 200;
  std::string contentType;
  std::shared_ptr<const std::string> body;
  std::shared_ptr<const std::string> gzipped;  // null: not worth compressing
  std::string etag;
  std::int64_t lastModified = 0;  // seconds since the epoch; 0: none
  std::string cacheControl;       // empty: "no-cache"
  bool keep = true;               // false: answered once, never kept
  std::size_t bytes() const { return body->size() + (gzipped ? gzipped->size() : 0) + contentType.size() + etag.size(); }
};

class PageCache {
public:
  using Page = std::shared_ptr<const KeptPage>;
  PageCache(std::size_t maxBytes, std::size_t maxEntries) : maxBytes_(maxBytes), maxEntries_(maxEntries) {}

  // The page kept for `key` at `version`; else what `build` makes, kept when it is not null
  // and `keep` says so. While one request builds a key, others asking for it wait for it
  // (a page that is not kept, each then builds for itself).
  Page get(const std::string& key, std::uint64_t version, const std::function<Page()>& build,
           const std::function<bool(const KeptPage&)>& keep);
  std::size_t bytes() const;
  std::size_t entries() const;

private:
  struct Entry {
    Page page;
    std::list<std::string>::iterator used;
  };
  void keepLocked(const std::string& key, Page page);
  void eraseLocked(std::unordered_map<std::string, Entry>::iterator it);

  const std::size_t maxBytes_, maxEntries_;
  mutable std::mutex mutex_;
  std::condition_variable built_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> recency_;  // front: used last
  std::unordered_map<std::string, std::uint64_t> building_;  // key -> the version being built
  std::size_t bytes_ = 0;
};

// The cache key of a path and its query: the query's parts sorted, empty ones left out, so
// that one page asked in two spellings is kept once.
std::string pageKey(std::string_view path, std::string_view query);

}  // namespace web
