/*
 * Limits what one key may hold and how fast it may act. SlotCounter keeps a count per key and in
 * all under one mutex; take hands out a Slot that calls give when released, moved from or
 * destroyed. RateLimiter keeps one token bucket per key, refilled lazily from the elapsed time
 * whenever the key is checked.
 */
#include "web/ClientLimits.h"

#include <algorithm>
#include <cmath>

namespace web {

SlotCounter::Slot& SlotCounter::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot being overwritten gives its count back first; the source is left without an owner,
    // so its destructor returns nothing.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void SlotCounter::Slot::release() {
  // The owner is cleared before give, so releasing twice returns the count once.
  if (owner_) std::exchange(owner_, nullptr)->give(key_);
}

std::optional<SlotCounter::Slot> SlotCounter::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  // The total limit is checked first; the empty key skips only the per-key limit and is still
  // counted in held_ and in the total.
  if (totalLimit_ && total_ >= totalLimit_) return std::nullopt;
  std::size_t& held = held_[key];
  if (perKey_ && !key.empty() && held >= perKey_) return std::nullopt;
  ++held;
  ++total_;
  return Slot(this, key);
}

void SlotCounter::give(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(key);
  if (it == held_.end()) return;
  --total_;
  // An entry is erased when it reaches zero, so held_ keeps only keys with slots out.
  if (--it->second == 0) held_.erase(it);
}

std::size_t SlotCounter::heldBy(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(key);
  return it == held_.end() ? 0 : it->second;
}

std::size_t SlotCounter::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

double RateLimiter::tokensAt(const Bucket& bucket, Clock::time_point now) const {
  double minutes = std::chrono::duration<double>(now - bucket.at).count() / 60.0;
  // Refill is linear and capped at perMinute: with 30 per minute, 10 seconds after running dry a
  // bucket holds 5 tokens.
  return std::min<double>(perMinute_, bucket.tokens + minutes * perMinute_);
}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
  if (perMinute_ == 0) return true;
  std::lock_guard lock(mutex_);
  // Full buckets carry no information: forgetting them bounds the table by the clients of
  // the last minute.
  if (buckets_.size() >= kMaxBuckets) {
    std::erase_if(buckets_, [&](const auto& item) { return tokensAt(item.second, now) >= perMinute_; });
    // Clients of many addresses at once (a whole IPv6 range) could still fill it: then
    // everybody starts afresh, which costs one burst each rather than unbounded memory.
    if (buckets_.size() >= kMaxBuckets) buckets_.clear();
  }
  // A new key starts with a full bucket.
  auto [it, added] = buckets_.try_emplace(key, Bucket{static_cast<double>(perMinute_), now});
  Bucket& bucket = it->second;
  bucket.tokens = tokensAt(bucket, now);
  // The refill is booked up to now, so the next call counts only the time since this one.
  bucket.at = now;
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

long long RateLimiter::retryAfter(const std::string& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(key);
  if (perMinute_ == 0 || it == buckets_.end()) return 1;
  double missing = 1.0 - tokensAt(it->second, now);
  // With 30 per minute and 0.5 tokens left, missing is 0.5 and ceil(0.5 * 60 / 30) gives 1 second;
  // an empty bucket gives 2.
  return std::max<long long>(1, static_cast<long long>(std::ceil(missing * 60.0 / perMinute_)));
}

}  // namespace web
