/*
 * Serves pages from a map kept per key and version. get looks up under the mutex, waits on built_
 * while another request builds the same key and version, or marks the key in building_ and builds
 * outside the lock. keepLocked evicts from the back of recency_ until the page fits. eraseLocked
 * keeps bytes_ equal to the kept pages' bytes plus their key lengths. pageKey normalises a query
 * into such a key.
 */
#include "web/PageCache.h"

#include <algorithm>
#include <vector>

namespace web {

PageCache::Page PageCache::get(const std::string& key, std::uint64_t version, const std::function<Page()>& build,
                               const std::function<bool(const KeptPage&)>& keep) {
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        if (it->second.page->version == version) {
          // Moving the list node to the front marks the page as used last; the entry's iterator
          // stays valid.
          recency_.splice(recency_.begin(), recency_, it->second.used);
          return it->second.page;
        }
        eraseLocked(it);
      }
      auto building = building_.find(key);
      if (building == building_.end() || building->second != version) break;
      // Another request builds this page: its answer is ours too, unless it is not kept.
      built_.wait(lock);
      // Neither kept nor being built: the builder's page was not kept, or it threw, so this
      // request builds for itself without marking the key.
      if (!entries_.contains(key) && !building_.contains(key)) {
        lock.unlock();
        return build();
      }
    }
    building_[key] = version;
  }
  Page page;
  try {
    page = build();
  } catch (...) {
    std::lock_guard lock(mutex_);
    building_.erase(key);
    built_.notify_all();
    throw;
  }
  std::lock_guard lock(mutex_);
  if (page && page->version == version && keep(*page)) keepLocked(key, page);
  // Cleared only on a matching version: a request for a newer version may have taken the key
  // meanwhile.
  if (auto it = building_.find(key); it != building_.end() && it->second == version) building_.erase(it);
  built_.notify_all();
  return page;
}

void PageCache::keepLocked(const std::string& key, Page page) {
  if (auto it = entries_.find(key); it != entries_.end()) eraseLocked(it);
  const std::size_t size = page->bytes() + key.size();
  // A page larger than the whole budget is not kept and evicts nothing.
  if (size > maxBytes_ || maxEntries_ == 0) return;
  while (!recency_.empty() && (bytes_ + size > maxBytes_ || entries_.size() >= maxEntries_))
    eraseLocked(entries_.find(recency_.back()));
  recency_.push_front(key);
  entries_.emplace(key, Entry{std::move(page), recency_.begin()});
  bytes_ += size;
}

void PageCache::eraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.page->bytes() + it->first.size();
  recency_.erase(it->second.used);
  entries_.erase(it);
}

std::size_t PageCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t PageCache::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string pageKey(std::string_view path, std::string_view query) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // With `<=` the part after the last '&' is read too; "b=2&&a=1" gives "b=2" and "a=1", then the
  // key "?a=1&b=2".
  while (start <= query.size()) {
    std::size_t end = std::min(query.find('&', start), query.size());
    if (end > start) parts.push_back(query.substr(start, end - start));
    start = end + 1;
  }
  std::sort(parts.begin(), parts.end());
  std::string key(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    key += i == 0 ? '?' : '&';
    key += parts[i];
  }
  return key;
}

}  // namespace web
