#pragma once
// Open pages told when the content changes: one Server-Sent Events stream per browser
// (GET /api/live). After its header a stream holds only its socket, its two slots and the
// shared text waiting for it: every stream is written the same text per change, and one that
// reads slowly skips to the newest, since each text names the whole version.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <boost/asio.hpp>

#include "web/ClientLimits.h"

namespace web {

class LiveStream;

// The version a page says it shows: the stream's `Last-Event-ID` when the browser sends one
// (a reconnect), else `v` of the query. Anything that is not a number of at most 19 digits
// counts as 0, which any version is news to.
std::uint64_t shownVersionOf(std::string_view lastEventId, std::string_view query);

class LiveStreams {
public:
  using Executor = boost::asio::any_io_executor;
  using Socket = boost::asio::ip::tcp::socket;

  struct Settings {
    std::size_t perClient = 100;  // streams of one client address (0: no limit)
    std::size_t total = 10000;    // streams in all (0: no limit)
    // How often the version is looked at while streams are open, and how often a comment
    // goes out so that proxies keep a quiet stream open (and a stream whose reader has gone
    // is found and closed: it has not taken two in a row).
    std::chrono::milliseconds checkEvery{250};
    std::chrono::milliseconds heartbeat{20000};
    std::string route;  // the server's route, named in the answer's header as every answer does
  };

  // `version` reads the content version (it may wait on the database: it runs through
  // `inBackground`, never on an I/O thread).
  LiveStreams(boost::asio::io_context& ioc, Settings settings, std::function<std::uint64_t()> version,
              std::function<void(std::function<void()>)> inBackground);
  ~LiveStreams();

  // A place for one more stream of `clientKey`, or nothing when it or everybody holds all there are.
  std::optional<SlotCounter::Slot> admit(const std::string& clientKey);
  // Takes the connection over once its request has been read: answers the header and, when
  // the page shows an older version than the newest known, that version at once.
  void open(Socket socket, SlotCounter::Slot connection, SlotCounter::Slot stream, std::uint64_t shown);
  // Closes every stream and stops watching (the server is stopping); returns once they have
  // closed, while the I/O threads still run.
  void stop();

  std::size_t count() const;
  std::uint64_t knownVersion() const { return known_; }

private:
  friend class LiveStream;
  void watch();
  void check();
  void broadcast(std::shared_ptr<const std::string> text, bool heartbeat);
  void forget(const std::shared_ptr<LiveStream>& stream);

  Settings settings_;
  std::function<std::uint64_t()> version_;
  std::function<void(std::function<void()>)> inBackground_;
  SlotCounter slots_;
  const std::string header_;  // the answer's header, the same for every stream
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point nextHeartbeat_;
  bool checking_ = false;  // a read of the version is under way (on strand_)
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> known_{0};
  std::atomic<bool> everKnown_{false};

  mutable std::mutex mutex_;
  std::condition_variable allClosed_;
  std::unordered_set<std::shared_ptr<LiveStream>> streams_;
  std::shared_ptr<const std::string> newest_;  // the text of the version known, for catch-up
};

}  // namespace web
