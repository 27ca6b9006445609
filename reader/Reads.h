#pragma once
// How often stories are read, for the "Most read" box: each read is counted in this
// process's memory and the counts are written in batches, each added to the hour's row of
// its story, so several servers of one site add up instead of overwriting each other.

#include <chrono>
#include <vector>

#include "reader/Stories.h"

namespace reader {

// How long counted reads wait before the next read writes them.
inline constexpr std::chrono::seconds kReadsWriteInterval{10};
// Stories whose reads one process holds unwritten at most; reads of others wait for the write.
inline constexpr std::size_t kMaxPendingStories = 10000;

// One read of the story.
void countRead(long long storyId);
// Writes the counted reads when the last write is kReadsWriteInterval old, or at once with
// `now`. A failed write is logged and its counts are kept for the next one; it never fails
// the reader's page.
void writeReads(data::Connection& connection, bool now = false);
// Whether counted reads wait to be written (the last write is kReadsWriteInterval old).
bool readsDue();
// The `count` active stories most read in the last 24 hours, most read first.
std::vector<Story> loadMostRead(data::Connection& connection, int count);

}  // namespace reader
