#pragma once
// Inside the HTTP server: the state its connections share (settings, limits, the handler
// pool, the static folders) and the answers it builds. Only web/Server.cpp and
// web/HttpConnection.cpp include this.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "web/AnswerBody.h"
#include "web/ClientAddress.h"
#include "web/ClientLimits.h"
#include "web/HttpText.h"
#include "web/LiveStreams.h"
#include "web/Metrics.h"
#include "web/PageCache.h"
#include "web/Server.h"
#include "web/StaticFiles.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
// Answers share what a cache keeps instead of copying it (web/AnswerBody.h).
using Response = http::response<AnswerBody>;
// A file too large to keep read, sent from the disk a piece at a time as the client takes it.
using FileResponse = http::response<http::file_body>;

// What the runtime needs: its own scripts, which run page scripts through eval and inline
// script elements, inline styles, pictures from this site and drawn ones, and requests to
// this site only. Nobody may frame a page (the editor could be clicked through a frame).
inline constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// Uploads and pictures are data, never a page: whatever a file holds runs nothing here.
inline constexpr const char* kDataPolicy = "default-src 'none'; sandbox";

inline std::string_view sv(beast::string_view text) { return {text.data(), text.size()}; }

// A folder setting: absolute as it is, else below the start folder.
inline std::string folderOf(const std::string& startPath, const std::string& folder) {
  if (!folder.empty() && folder.front() == '/') return folder;
  return startPath + folder;
}

// What an answer takes from its request, worked out once: the HTTP version, whether the
// connection stays open, and whether the client takes gzip.
struct Reply {
  unsigned version = 11;
  bool keepAlive = false;
  bool gzipOk = false;
  template <class Body> static Reply to(const http::request<Body>& request) {
    auto accept = request.find(http::field::accept_encoding);
    return {request.version(), request.keep_alive(), accept != request.end() && acceptsGzip(sv(accept->value()))};
  }
};

// Who sent a request, as far as the server can tell.
struct Caller {
  std::string client;      // the client's address
  bool unvouched = false;  // it came through a proxy that is not trusted
};

struct Server::Impl {
  Impl(TWebServerModule& m, Engine& e, std::size_t threads);

  TWebServerModule& module;
  Engine& engine;
  net::io_context ioc;
  // The acceptor, the timers and the signals take turns on one strand; each connection has
  // a strand of its own, so that the I/O threads serve connections side by side.
  net::strand<net::io_context::executor_type> control{net::make_strand(ioc)};
  tcp::acceptor acceptor{control};
  net::steady_timer janitor{control};
  // After a failed accept (out of descriptors, say) the next waits, so that the loop does
  // not spin on a connection it cannot take.
  net::steady_timer acceptPause{control};
  std::chrono::milliseconds acceptBackoff{0};
  net::signal_set signals{control};
  net::thread_pool pool;
  std::vector<std::thread> ioThreads;
  std::atomic<bool> stopping{false};
  unsigned short port = 0;

  AddressRanges trustedProxies;
  ForwardedHeader forwardedHeader;
  AddressRanges metricsFrom;  // besides loopback and the trusted proxies
  HealthCheck health;
  std::unique_ptr<Metrics::Registration> sessionsGauge;
  std::vector<std::string> allowedHosts;
  // Open connections by peer (trusted proxies count only toward the total), uploads in
  // progress by client and by session, new sessions by client.
  SlotCounter connections;
  SlotCounter uploadsByClient;
  SlotCounter uploadsBySession;
  RateLimiter starts;
  RateLimiter pageBuilds;
  // The site's pages per content version (module.ContentVersion).
  PageCache pages{64u << 20, 4096};
  // Open pages told when the content version moves (GET /api/live).
  std::unique_ptr<LiveStreams> live;
  std::unique_ptr<Metrics::Registration> liveGauge;

  std::mutex busyMutex;
  std::condition_variable busyChanged;
  int busy = 0;
  // Answers handed to a connection and not yet written out; stop() waits for them too, so
  // a request that ran is answered rather than cut off.
  int writing = 0;

  void beginWrite() {
    std::lock_guard lock(busyMutex);
    ++writing;
  }
  void endWrite() {
    std::lock_guard lock(busyMutex);
    --writing;
    busyChanged.notify_all();
  }

  std::mutex stopMutex;
  std::condition_variable stopChanged;
  bool stopped = false;

  struct StaticFolder {
    std::string prefix;             // the web path, ending with "/"
    std::string folder;             // on the disk
    std::filesystem::path base;     // its canonical path, when it existed at the start
    const char* cacheControl;
    bool data;                      // uploads and pictures, never pages
  };
  std::vector<StaticFolder> folders;

  CompressedFiles compressed;
  StaticFileCache staticFiles;

  void listen();
  void clearLeftoverUploads();
  std::string uploadFilePrefix() const;
  void accept();
  void pauseAccepting(const beast::error_code& ec);
  void admit(tcp::socket socket);
  void scheduleJanitor();
  std::chrono::milliseconds janitorInterval() const;

  // Runs `work` on the handler pool unless the server is stopping.
  template <class F> void runHandler(F work) {
    {
      std::lock_guard lock(busyMutex);
      ++busy;
    }
    net::post(pool, [this, work = std::move(work)]() mutable {
      work();
      std::lock_guard lock(busyMutex);
      --busy;
      busyChanged.notify_all();
    });
  }

  // Answers a GET /api/live that is past its limits.
  Response refusedLiveStream(const Reply& reply);
  // Answers a whole request (timed and counted); route() finds the answer.
  Response handle(const Request& request, const Caller& caller);
  Response route(const Request& request, const Caller& caller);
  Response monitor(const Reply& reply, std::string_view path, const Caller& caller);
  // Whether the request asks for a file (a static folder's or a shared text), which the
  // I/O thread answers itself: it needs no session and never waits on the database.
  bool asksForFile(const Request& request) const;
  Response api(const Reply& reply, const Request& request, std::string_view path, const Caller& caller);
  Response startSession(const Reply& reply, const Request& request, const Caller& caller);
  Response refusedStart(const Reply& reply, const std::string& message, long long retryAfter);
  Response loaderPage(const Reply& reply);
  // The site's page for `path` (nothing: none), from the cache while the content is the same.
  std::optional<Response> sitePage(const Reply& reply, const Request& request, std::string_view path,
                                   const Caller& caller);
  PageCache::Page buildPage(const SiteRequest& request, std::uint64_t version);
  Response keptPageAnswer(const Reply& reply, const Request& request, const KeptPage& page);
  // A shared text (web/SharedText.h) by its name: the same bytes for good.
  Response sharedText(const Reply& reply, const Request& request, std::string_view name);
  Response staticFile(const Reply& reply, const Request& request, const StaticFolder& folder, std::string_view rest);
  // The static folder whose web prefix `path` starts with; null: none.
  const StaticFolder* staticFolderFor(std::string_view path) const;
  // The file that `rest` (the path after the folder's prefix) names, as it is now; null: none.
  StaticFileCache::Entry findStaticFile(const StaticFolder& folder, std::string_view rest);
  // A GET of a file too large to keep read, answered from the disk: its answer, which the
  // connection writes a piece at a time. Nothing for any other request (answered by handle()).
  std::optional<FileResponse> streamedFile(const Request& request);
  template <class Message> void protect(Message& res, const char* policy) const {
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "same-origin");
    if (policy) res.set("Content-Security-Policy", policy);
    if (policy == kPagePolicy) res.set("X-Frame-Options", "DENY");
  }
  Response respond(const Reply& reply, http::status status, const std::string& type, std::string body);
  // The answer with a Set-Cookie field for each cookie the site set.
  static Response withCookies(Response res, const std::vector<std::string>& cookies);
};

// Serves one accepted connection until it closes; `slot` is its place among the connections.
void serveConnection(tcp::socket socket, Server::Impl& server, net::ip::address peer, SlotCounter::Slot slot);

}  // namespace web
