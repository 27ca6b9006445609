#include "server/SiteJobs.h"

#include <chrono>

#include "data/Pool.h"
#include "editor/StoryStates.h"
#include "web/Log.h"

SiteJobs::SiteJobs(int trashDays) : trashDays_(trashDays) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      runRound(trashDays_);
      lock.lock();
      // Rounds fall on whole multiples of the interval, so a story set for a minute goes out
      // early in that minute on every server alike.
      using namespace std::chrono;
      const auto second = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
      const system_clock::time_point next{seconds(second - second % kRoundSeconds + kRoundSeconds)};
      wake_.wait_until(lock, next, [this] { return stopping_; });
    }
  });
}

SiteJobs::~SiteJobs() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SiteJobs::runRound(int trashDays) {
  try {
    data::Connection db(data::Pool::shared());
    const int published = publishDueStories(db);
    if (published > 0) web::logLine("published " + std::to_string(published) + " scheduled stories");
    emptyTrash(db, trashDays);
  } catch (const std::exception& e) {
    web::logCounted("site jobs", "scheduled publishing and the trash wait: " + web::forLog(e.what()));
  }
}
