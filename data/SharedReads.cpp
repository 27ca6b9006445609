/*
 * Keeps query results for the newest content version, keyed by statement and values, behind one
 * mutex. find() gives a copy back only at the current version and while it is younger than
 * maxAge_. keep() moves to a newer version by dropping every copy.
 */
#include "data/SharedReads.h"

namespace data {

SharedReads& SharedReads::process() {
  static SharedReads reads;
  return reads;
}

std::shared_ptr<const ResultSet> SharedReads::find(std::uint64_t version, const std::string& key,
                                                   Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (version != version_) return nullptr;
  auto found = kept_.find(key);
  if (found == kept_.end()) return nullptr;
  // An expired copy is erased when found, so the caller reads afresh and keep() stores the new
  // result.
  if (now - found->second.takenAt > maxAge_) {
    kept_.erase(found);
    return nullptr;
  }
  return found->second.result;
}

void SharedReads::keep(std::uint64_t version, const std::string& key, std::shared_ptr<const ResultSet> result,
                       Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // A result read at an older version is dropped, since it may show content that the current
  // version replaced.
  if (version < version_) return;
  if (version > version_) {
    kept_.clear();
    version_ = version;
  }
  // A key already kept is replaced in place, so it needs no room.
  if (kept_.size() >= maxEntries_ && !kept_.contains(key)) {
    // Those past their age go first; when none is, the newcomer is not kept.
    std::erase_if(kept_, [&](const auto& entry) { return now - entry.second.takenAt > maxAge_; });
    if (kept_.size() >= maxEntries_) return;
  }
  kept_.insert_or_assign(key, Kept{std::move(result), now});
}

std::size_t SharedReads::size() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace data
