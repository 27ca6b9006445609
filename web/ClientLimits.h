#pragma once
// What one client may hold of what all share: connections, uploads in progress and the
// rate of new sessions. Each limit of 0 means none. Thread-safe.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace web {

// Counts held per key and in all, each under its limit. A Slot gives its count back when
// it goes.
class SlotCounter {
public:
  class Slot {
  public:
    Slot(SlotCounter* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }
    void release();

  private:
    SlotCounter* owner_;
    std::string key_;
  };

  SlotCounter(std::size_t perKey, std::size_t total) : perKey_(perKey), totalLimit_(total) {}
  // A slot for `key`, or nothing when the key or everybody holds all there are. The empty
  // key counts toward the total only.
  std::optional<Slot> take(const std::string& key);
  std::size_t heldBy(const std::string& key) const;
  std::size_t total() const;

private:
  void give(const std::string& key);
  std::size_t perKey_, totalLimit_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> held_;
  std::size_t total_ = 0;
};

// A bucket per key that holds `perMinute` tokens and refills at that rate: a burst of that
// many, then one every 60/perMinute seconds.
class RateLimiter {
public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimiter(std::size_t perMinute) : perMinute_(perMinute) {}
  bool allow(const std::string& key, Clock::time_point now = Clock::now());
  // Seconds until `key` gets its next token (at least 1).
  long long retryAfter(const std::string& key, Clock::time_point now = Clock::now()) const;

private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  double tokensAt(const Bucket& bucket, Clock::time_point now) const;
  static constexpr std::size_t kMaxBuckets = 100000;
  std::size_t perMinute_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace web
