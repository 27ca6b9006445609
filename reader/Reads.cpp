/*
 * Counts story reads in one process-wide map and adds them to hourly rows of story_reads.
 * countRead adds under the map's mutex; writeReads swaps the whole map out under that lock, so
 * reads arriving meanwhile fill a fresh one, then writes the taken counts outside the lock and
 * hands back unwritten ones through keep. readsDue and writeReads share lastWrite to space writes
 * by kReadsWriteInterval.
 */
#include "reader/Reads.h"

#include <mutex>
#include <unordered_map>

#include "data/Query.h"
#include "web/Log.h"

namespace reader {

namespace {

// Rows one statement writes at most.
constexpr std::size_t kRowsPerStatement = 200;

struct Pending {
  std::mutex mutex;
  std::unordered_map<long long, long long> reads;
  std::chrono::steady_clock::time_point lastWrite{};
};

Pending& pending() {
  static Pending p;
  return p;
}

// Adds a failed write's counts back to those counted since; a story not yet held is dropped once
// kMaxPendingStories are held.
void keep(const std::unordered_map<long long, long long>& reads) {
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  for (const auto& [story, count] : reads)
    if (p.reads.size() < kMaxPendingStories || p.reads.contains(story)) p.reads[story] += count;
}

// Row i binds :s<i> and :c<i>, and its hour is now() cut to the hour, so a row already there for
// that story and hour gets the count added.
void writeRows(data::Connection& connection, const std::vector<std::pair<long long, long long>>& rows) {
  std::string values;
  for (std::size_t i = 0; i < rows.size(); ++i)
    values += (i ? ", " : "") + std::string("(:s") + std::to_string(i) + ", date_format(now(), '%Y-%m-%d %H:00:00'), :c" +
              std::to_string(i) + ")";
  data::Query q(connection, "storyReadsQuery",
                {"insert into story_reads (story_id, readhour, readcount) values " + values,
                 "on duplicate key update readcount = readcount + values(readcount);"});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    q.setInteger("s" + std::to_string(i), rows[i].first);
    q.setInteger("c" + std::to_string(i), rows[i].second);
  }
  q.execSQL();
}

}  // namespace

void countRead(long long storyId) {
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  if (p.reads.size() < kMaxPendingStories || p.reads.contains(storyId)) ++p.reads[storyId];
}

bool readsDue() {
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  return !p.reads.empty() && std::chrono::steady_clock::now() - p.lastWrite >= kReadsWriteInterval;
}

void writeReads(data::Connection& connection, bool now) {
  std::unordered_map<long long, long long> reads;
  {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    auto time = std::chrono::steady_clock::now();
    // Without now it returns while nothing waits or the interval has not passed; with now,
    // lastWrite is reset even when nothing is written.
    if (!now && (p.reads.empty() || time - p.lastWrite < kReadsWriteInterval)) return;
    p.lastWrite = time;
    if (p.reads.empty()) return;
    reads.swap(p.reads);
  }
  std::vector<std::pair<long long, long long>> rows(reads.begin(), reads.end());
  std::size_t written = 0;
  try {
    // With 450 stories this runs statements of 200, 200 and 50; if the second throws, written is
    // still 200 and rows 200 to 449 go back through keep.
    for (; written < rows.size(); written += kRowsPerStatement)
      writeRows(connection, std::vector<std::pair<long long, long long>>(
                                rows.begin() + written, rows.begin() + std::min(rows.size(), written + kRowsPerStatement)));
  } catch (const std::exception& e) {
    web::logLine("story reads not written yet: " + web::forLog(e.what()));
    keep(std::unordered_map<long long, long long>(rows.begin() + written, rows.end()));
  }
}

std::vector<Story> loadMostRead(data::Connection& connection, int count) {
  // The window starts at the hour 23 hours back, so at 14:35 the rows from 15:00 the day before
  // through 14:00 count: 24 hourly rows.
  data::Query q(connection, "readerMostReadQuery",
                storyLines(false, {"join (select story_id, sum(readcount) as readsum from story_reads",
                                   "  where readhour >= date_format(now() - interval 23 hour, '%Y-%m-%d %H:00:00')",
                                   "  group by story_id) r on r.story_id = s.story_id",
                                   "where " + std::string(kPublished),
                                   "order by r.readsum desc, s.created desc, s.story_id desc", "limit :limit;"}),
                kStoryFields);
  q.setInteger("limit", count);
  return storiesOf(q);
}

}  // namespace reader
