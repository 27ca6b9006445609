#include "web/LiveStreams.h"

#include <array>
#include <charconv>
#include <vector>

#include "web/HttpText.h"

namespace web {

namespace net = boost::asio;

namespace {

std::string answerHeader(const std::string& route) {
  // No length and no chunks: the body runs until either side closes. Proxies are asked not to
  // hold the stream back (nginx reads X-Accel-Buffering) and nobody may keep it.
  std::string header =
      "HTTP/1.1 200 OK\r\n"
      "Server: Quorvel\r\n"
      "Content-Type: text/event-stream; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Accel-Buffering: no\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n";
  if (!route.empty()) header += "X-Quorvel-Instance: " + route + "\r\n";
  // A browser whose stream drops asks again after a second, with the last version it had.
  return header + "\r\nretry: 1000\n\n";
}

std::shared_ptr<const std::string> versionEvent(std::uint64_t version) {
  const std::string number = std::to_string(version);
  return std::make_shared<const std::string>("id: " + number + "\ndata: " + number + "\n\n");
}

std::uint64_t versionNumber(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 19) return 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::uint64_t shownVersionOf(std::string_view lastEventId, std::string_view query) {
  if (!lastEventId.empty()) return versionNumber(lastEventId);
  return versionNumber(queryValue(query, "v"));
}

// One open page. Everything it does runs on its socket's strand.
class LiveStream : public std::enable_shared_from_this<LiveStream> {
public:
  LiveStream(LiveStreams& owner, LiveStreams::Socket socket, SlotCounter::Slot connection, SlotCounter::Slot stream)
      : owner_(owner), socket_(std::move(socket)), connection_(std::move(connection)), stream_(std::move(stream)) {}

  void start(std::shared_ptr<const std::string> catchUp) {
    net::dispatch(socket_.get_executor(), [self = shared_from_this(), catchUp = std::move(catchUp)]() mutable {
      self->pending_ = std::move(catchUp);
      self->writeNext();
      self->watchForClose();
    });
  }

  // A heartbeat is written only when nothing else waits: any text keeps the stream open.
  void deliver(std::shared_ptr<const std::string> text, bool heartbeat) {
    net::post(socket_.get_executor(), [self = shared_from_this(), text = std::move(text), heartbeat]() mutable {
      if (self->closed_) return;
      if (heartbeat) {
        // A reader who has not taken what was written two heartbeats ago is gone or stuck.
        if (self->writing_ && ++self->stalled_ >= 2) return self->close();
        if (self->writing_ || self->pending_) return;
      }
      self->pending_ = std::move(text);
      self->writeNext();
    });
  }

  void close() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      boost::system::error_code ignored;
      self->socket_.shutdown(LiveStreams::Socket::shutdown_both, ignored);
      self->socket_.close(ignored);
      // Given back now: what is left of the stream may go only after the server has.
      self->connection_.release();
      self->stream_.release();
      self->owner_.forget(self);
    });
  }

private:
  void writeNext() {
    if (writing_ || closed_ || (!pending_ && headerSent_)) return;
    writing_ = std::move(pending_);
    std::array<net::const_buffer, 2> buffers{net::buffer(headerSent_ ? std::string_view() : owner_.header_),
                                             writing_ ? net::buffer(*writing_) : net::const_buffer()};
    headerSent_ = true;
    // An empty text keeps writing_ set while the header goes.
    if (!writing_) writing_ = std::make_shared<const std::string>();
    net::async_write(socket_, buffers, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->writing_.reset();
      self->stalled_ = 0;
      if (ec) return self->close();
      self->writeNext();
    });
  }

  // The browser sends nothing on a stream: anything readable is its end (or a client that
  // is no browser), so the stream closes and its slots come free at once.
  void watchForClose() {
    socket_.async_wait(LiveStreams::Socket::wait_read, [self = shared_from_this()](boost::system::error_code) {
      self->close();
    });
  }

  LiveStreams& owner_;
  LiveStreams::Socket socket_;
  SlotCounter::Slot connection_;
  SlotCounter::Slot stream_;
  std::shared_ptr<const std::string> pending_;
  std::shared_ptr<const std::string> writing_;
  bool headerSent_ = false;
  bool closed_ = false;
  unsigned char stalled_ = 0;
};

LiveStreams::LiveStreams(net::io_context& ioc, Settings settings, std::function<std::uint64_t()> version,
                         std::function<void(std::function<void()>)> inBackground)
    : settings_(std::move(settings)),
      version_(std::move(version)),
      inBackground_(std::move(inBackground)),
      slots_(settings_.perClient, settings_.total),
      header_(answerHeader(settings_.route)),
      strand_(net::make_strand(ioc)),
      timer_(strand_),
      nextHeartbeat_(std::chrono::steady_clock::now() + settings_.heartbeat) {
  net::dispatch(strand_, [this] { watch(); });
}

// The server stops the streams (stop()) before it goes; nothing is left to do here.
LiveStreams::~LiveStreams() = default;

std::optional<SlotCounter::Slot> LiveStreams::admit(const std::string& clientKey) {
  if (stopped_) return std::nullopt;
  return slots_.take(clientKey);
}

void LiveStreams::open(Socket socket, SlotCounter::Slot connection, SlotCounter::Slot stream, std::uint64_t shown) {
  auto live = std::make_shared<LiveStream>(*this, std::move(socket), std::move(connection), std::move(stream));
  std::shared_ptr<const std::string> catchUp;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    streams_.insert(live);
    if (everKnown_ && shown < known_) catchUp = newest_;
  }
  live->start(std::move(catchUp));
}

void LiveStreams::stop() {
  if (stopped_.exchange(true)) return;
  net::post(strand_, [this] { timer_.cancel(); });
  std::vector<std::shared_ptr<LiveStream>> all;
  {
    std::lock_guard lock(mutex_);
    all.assign(streams_.begin(), streams_.end());
  }
  for (auto& stream : all) stream->close();
  // The streams close on the I/O threads, which still run.
  std::unique_lock lock(mutex_);
  allClosed_.wait_for(lock, std::chrono::seconds(5), [this] { return streams_.empty(); });
}

std::size_t LiveStreams::count() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void LiveStreams::watch() {
  if (stopped_) return;
  timer_.expires_after(settings_.checkEvery);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopped_) return;
    if (count() > 0) {
      check();
      if (std::chrono::steady_clock::now() >= nextHeartbeat_) {
        nextHeartbeat_ = std::chrono::steady_clock::now() + settings_.heartbeat;
        static const auto comment = std::make_shared<const std::string>(":\n\n");
        broadcast(comment, true);
      }
    }
    watch();
  });
}

// The version is read off the I/O threads; what it finds comes back to the strand.
void LiveStreams::check() {
  if (checking_ || !version_) return;
  checking_ = true;
  inBackground_([this] {
    std::uint64_t version = 0;
    bool read = true;
    try {
      version = version_();
    } catch (...) {
      read = false;
    }
    net::post(strand_, [this, version, read] {
      checking_ = false;
      if (!read || stopped_ || (everKnown_ && version == known_)) return;
      auto text = versionEvent(version);
      {
        std::lock_guard lock(mutex_);
        newest_ = text;
        known_ = version;
        everKnown_ = true;
      }
      broadcast(std::move(text), false);
    });
  });
}

void LiveStreams::broadcast(std::shared_ptr<const std::string> text, bool heartbeat) {
  std::vector<std::shared_ptr<LiveStream>> all;
  {
    std::lock_guard lock(mutex_);
    all.assign(streams_.begin(), streams_.end());
  }
  for (auto& stream : all) stream->deliver(text, heartbeat);
}

void LiveStreams::forget(const std::shared_ptr<LiveStream>& stream) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream);
  if (streams_.empty()) allClosed_.notify_all();
}

}  // namespace web
