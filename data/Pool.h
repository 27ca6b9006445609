#pragma once
// Connections to the database server shared by the sessions of a process. A session
// borrows one for a request and gives it back at the end, so an idle session holds none.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "data/Connection.h"

namespace data {

struct Link;

class Pool {
public:
  // At most `size` connections are open at once; a borrower waits up to `wait` for one to
  // come free and then gets an Error saying so.
  Pool(ConnectionSettings settings, std::size_t size, std::chrono::milliseconds wait);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The pool for the environment's database settings (QUORVEL_DB_*), sized by
  // QUORVEL_DB_POOL_SIZE and waiting QUORVEL_DB_POOL_WAIT_MS. Settings that change (tests
  // point sessions at databases of their own) get a pool of their own; one nobody uses any
  // more is closed.
  static std::shared_ptr<Pool> shared();

  const ConnectionSettings& settings() const { return settings_; }
  std::size_t size() const { return size_; }
  std::chrono::milliseconds wait() const { return wait_; }
  // Connections opened or being opened (borrowed or idle); at most size().
  std::size_t links() const;

  // Connections borrowed now.
  std::size_t inUse() const;
  // Whether the database answers: borrows a connection, waiting at most `wait` for one,
  // opens it if need be and pings the server.
  bool answers(std::chrono::milliseconds wait);

  // A connection of the pool, not necessarily connected yet (Connection connects it).
  // One the server closed while it lay idle is dropped here, to be opened afresh.
  std::unique_ptr<Link> borrow();
  std::unique_ptr<Link> borrow(std::chrono::milliseconds wait);
  // Takes a connection back, clearing what the borrower may have left in its session.
  void giveBack(std::unique_ptr<Link> link);

private:
  const ConnectionSettings settings_;
  const std::size_t size_;
  const std::chrono::milliseconds wait_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Link>> idle_;  // the most recently used last
  std::size_t links_ = 0;
};

}  // namespace data
