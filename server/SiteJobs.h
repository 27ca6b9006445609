#pragma once
// The work the server does by itself, with nobody present: publishing the scheduled stories
// whose time has come, and emptying the trash of stories older than its days. Every server of
// a site runs it; each story is moved by one of them (see editor/StoryStates.h).

#include <condition_variable>
#include <mutex>
#include <thread>

class SiteJobs {
public:
  // Starts the round every kRoundSeconds on a thread of its own; `trashDays`: see
  // QUORVEL_TRASH_DAYS.
  explicit SiteJobs(int trashDays);
  ~SiteJobs();  // stops after the round under way
  SiteJobs(const SiteJobs&) = delete;
  SiteJobs& operator=(const SiteJobs&) = delete;

  // A story set for 09:00 goes out within this many seconds of its minute.
  static constexpr int kRoundSeconds = 10;
  // One round, on a connection borrowed from the pool (a failure is logged, and the next
  // round tries again).
  static void runRound(int trashDays);

private:
  const int trashDays_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};
