/*
 * Keeps at most size_ server connections for a process. links_ counts the Links created and idle_
 * holds the ones given back, both guarded by mutex_. borrow waits on freed_ until an idle Link
 * exists or another may be created, and giveBack wakes one waiter. shared() holds one pool per
 * environment setting and replaces it when those settings change.
 */
#include "data/Pool.h"

#include <tuple>

#include <mysql.h>

#include "data/Link.h"
#include "settings/Settings.h"

namespace data {

namespace {

bool sameServer(const ConnectionSettings& a, const ConnectionSettings& b) {
  // connectTimeoutSeconds is not compared, so a change to it alone keeps the current pool.
  return std::tie(a.host, a.port, a.database, a.user, a.password, a.compress) ==
         std::tie(b.host, b.port, b.database, b.user, b.password, b.compress);
}

std::string waitText(std::chrono::milliseconds wait) {
  // 5000 ms prints as "5 s", 1500 as "1500 ms".
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

Pool::Pool(ConnectionSettings settings, std::size_t size, std::chrono::milliseconds wait)
    : settings_(std::move(settings)), size_(size == 0 ? 1 : size), wait_(wait) {}

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::shared() {
  static std::mutex mutex;
  static std::shared_ptr<Pool> current;
  ConnectionSettings wanted = ConnectionSettings::fromEnvironment();
  std::lock_guard lock(mutex);
  if (!current || !sameServer(current->settings(), wanted)) {
    const auto size = settings::number("QUORVEL_DB_POOL_SIZE", 16, 1, 10000);
    const auto wait = settings::number("QUORVEL_DB_POOL_WAIT_MS", 5000, 0, 600000);
    current = std::make_shared<Pool>(std::move(wanted), size, std::chrono::milliseconds(wait));
  }
  return current;
}

std::size_t Pool::links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

std::size_t Pool::inUse() const {
  std::lock_guard lock(mutex_);
  return links_ - idle_.size();
}

bool Pool::answers(std::chrono::milliseconds wait) {
  std::unique_ptr<Link> link;
  bool answered = false;
  try {
    link = borrow(wait);
    link->open(settings_);
    answered = mysql_ping(link->mysql) == 0;
  } catch (const Error&) {
    answered = false;
  }
  // link is null when borrow threw, and giveBack ignores null. A Link that did not answer is
  // dropped, so the next borrower reconnects it.
  if (link && !answered) link->drop();
  giveBack(std::move(link));
  return answered;
}

std::unique_ptr<Link> Pool::borrow() { return borrow(wait_); }

std::unique_ptr<Link> Pool::borrow(std::chrono::milliseconds wait) {
  std::unique_ptr<Link> link;
  {
    std::unique_lock lock(mutex_);
    const bool free = freed_.wait_for(lock, wait, [&] { return !idle_.empty() || links_ < size_; });
    if (!free)
      throw Error("The database is busy: all " + std::to_string(size_) +
                  " of its connections are in use and none came free within " + waitText(wait) +
                  ". Please try again in a moment.");
    if (!idle_.empty()) {
      link = std::move(idle_.back());
      idle_.pop_back();
    } else {
      // The slot is counted under the lock, but the Link is made unconnected; Connection connects
      // it outside the lock.
      ++links_;
      return std::make_unique<Link>();
    }
  }
  if (link->closedByServer()) link->drop();
  return link;
}

void Pool::giveBack(std::unique_ptr<Link> link) {
  if (!link) return;
  // Clearing may take a round trip, so it runs before the lock. A Link that could not be reset
  // comes back dropped and is reopened on its next use.
  link->clearSessionState();
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(link));
  }
  freed_.notify_one();
}

}  // namespace data
