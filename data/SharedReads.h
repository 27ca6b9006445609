#pragma once
// Results that many requests read alike: every session's start reads the same setup, menu,
// ticker and stories while the site's content stays the same. A query marked as reading only
// such content (Query::setSharedRead), run on a connection that reads at a content version
// (Connection::readAtVersion), is answered from the copy the process took at that version
// instead of asking the database again.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace data {

// A query's result as read from the database.
struct ResultSet {
  std::vector<std::string> columns;
  std::vector<bool> dateTimes;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

class SharedReads {
public:
  using Clock = std::chrono::steady_clock;
  // Copies are kept for one version at a time, each for at most `maxAge` (what the content
  // version does not cover, like the most read stories, is then at most that old), and at
  // most `maxEntries` of them (statements with texts from outside could otherwise fill it).
  explicit SharedReads(Clock::duration maxAge = std::chrono::minutes(1), std::size_t maxEntries = 512)
      : maxAge_(maxAge), maxEntries_(maxEntries) {}

  // The process's copies.
  static SharedReads& process();

  // The copy of the result of `key` (the statement and its values) taken at `version`, if
  // it is young enough; none otherwise.
  std::shared_ptr<const ResultSet> find(std::uint64_t version, const std::string& key, Clock::time_point now = Clock::now());
  // Keeps `result`, read at `version`. A copy taken at another version makes room: copies
  // of an older version go, and one of an older version than those kept is not kept.
  void keep(std::uint64_t version, const std::string& key, std::shared_ptr<const ResultSet> result,
            Clock::time_point now = Clock::now());
  std::size_t size() const;

private:
  struct Kept {
    std::shared_ptr<const ResultSet> result;
    Clock::time_point takenAt;
  };
  const Clock::duration maxAge_;
  const std::size_t maxEntries_;
  mutable std::mutex mutex_;
  std::uint64_t version_ = 0;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace data
