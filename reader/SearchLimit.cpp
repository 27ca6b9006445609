#include "reader/SearchLimit.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace reader {

namespace {

struct Bucket {
  double tokens = kSearchesPerMinute;
  std::chrono::steady_clock::time_point at;
};

double refilled(const Bucket& b, std::chrono::steady_clock::time_point now) {
  double minutes = std::chrono::duration<double>(now - b.at).count() / 60.0;
  return std::min(kSearchesPerMinute, b.tokens + minutes * kSearchesPerMinute);
}

}  // namespace

bool searchAllowed(const std::string& client, std::chrono::steady_clock::time_point now) {
  static std::mutex mutex;
  static std::unordered_map<std::string, Bucket> buckets;
  std::lock_guard lock(mutex);
  auto it = buckets.find(client);
  if (it == buckets.end()) {
    if (buckets.size() >= kSearchAddresses)
      std::erase_if(buckets, [&](const auto& entry) { return refilled(entry.second, now) >= kSearchesPerMinute; });
    if (buckets.size() >= kSearchAddresses) return false;
    it = buckets.emplace(client, Bucket{kSearchesPerMinute, now}).first;
  }
  Bucket& b = it->second;
  b.tokens = refilled(b, now);
  b.at = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

}  // namespace reader
