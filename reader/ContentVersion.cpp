/*
 * Keeps one process-wide copy of the content version behind a mutex and decides when the database
 * must be asked again. contentVersion answers from that copy while it is under a second old and
 * data::statementsRunSoFar has not moved since, else it rereads. contentVersionNow always rereads.
 * Both go through readInto, which records the time and statement count of every attempt, so a
 * failing database is asked at most once a second while the count stays still.
 */
#include "reader/ContentVersion.h"

#include <chrono>
#include <mutex>

#include "data/Pool.h"
#include "data/Query.h"
#include "web/Log.h"

namespace reader {

namespace {

// Shared by every caller; each field is read and written only with the mutex held.
struct Known {
  std::mutex mutex;
  std::uint64_t version = 0;
  std::uint64_t statementsAtCheck = 0;
  std::chrono::steady_clock::time_point checkedAt{};
  bool checked = false;
};

Known& known() {
  static Known state;
  return state;
}

// Reads the row into `state` (its mutex held); while it cannot be read, the last version stands.
std::uint64_t readInto(Known& state, const std::function<std::unique_ptr<data::Connection>()>& connect,
                       std::chrono::steady_clock::time_point now, std::uint64_t statements) {
  // Recorded before the read, so a failed read also starts the one-second wait instead of being
  // retried on every request.
  state.checked = true;
  state.checkedAt = now;
  state.statementsAtCheck = statements;
  try {
    std::unique_ptr<data::Connection> connection =
        connect ? connect() : std::make_unique<data::Connection>(data::Pool::shared());
    state.version = readContentVersion(*connection);
  } catch (const std::exception& e) {
    web::logLine("the content version cannot be read: " + web::forLog(e.what()));
  }
  return state.version;
}

}  // namespace

std::uint64_t readContentVersion(data::Connection& db) {
  data::Query q(db, "contentVersionQuery", {"select version from content_version where id = 1;"}, {"version"});
  q.open();
  // A missing row gives 0.
  std::uint64_t version = q.recordCount() > 0 ? static_cast<std::uint64_t>(q.fieldByName("version").asInteger()) : 0;
  q.close();
  return version;
}

std::uint64_t contentVersion(const std::function<std::unique_ptr<data::Connection>()>& connect) {
  Known& state = known();
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t statements = data::statementsRunSoFar();
  // One request asks; the others wait the moment it takes and use its answer.
  std::lock_guard lock(state.mutex);
  if (state.checked && statements == state.statementsAtCheck && now - state.checkedAt < std::chrono::seconds(1))
    return state.version;
  return readInto(state, connect, now, statements);
}

std::uint64_t contentVersionNow() {
  Known& state = known();
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t statements = data::statementsRunSoFar();
  std::lock_guard lock(state.mutex);
  return readInto(state, {}, now, statements);
}

}  // namespace reader
