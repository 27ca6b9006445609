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
// Each connection's strand, named by its own type: an executor of erased type costs an
// allocation each time an operation takes a copy of it, which is several times a request.
using ConnectionExecutor = net::strand<net::io_context::executor_type>;
using ConnectionSocket = tcp::socket::rebind_executor<ConnectionExecutor>::other;
using Request = http::request<http::string_body>;
// Answers share what a cache keeps instead of copying it (web/AnswerBody.h).
using Response = http::response<AnswerBody>;

// What the runtime needs: its own scripts, which run page scripts through eval and inline
// script elements, inline styles, pictures from this site and drawn ones, and requests to
// this site only. Nobody may frame a page (the editor could be clicked through a frame).
inline constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// Uploads and pictures are data, never a page: whatever a file holds runs nothing here.
inline constexpr const char* kDataPolicy = "default-src 'none'; sandbox";

// Files and pages kept for many readers are compressed once, as tightly as gzip goes
// (module.CompressionLevel); an answer made for one request (a start, an event) is compressed
// at the lowest level, which takes half the time of the highest for a few per cent more bytes.
inline constexpr int kDynamicCompressionLevel = 1;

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

// An answer from a static folder, ready to write as it stands: the status line, the header
// fields made once per file and encoding, and the body, all of it pointing at what the cache
// keeps rather than copied; or, for a file too large to keep, the open file to send from the
// disk behind the header.
struct FileAnswer {
  StaticFileCache::Entry file;  // holds the kept bytes below for as long as they are written
  std::string_view statusLine;
  const std::string* keptFields = nullptr;  // within *file
  std::string ownFields;                    // made for this answer when none kept describes it
  std::string_view ending;                  // the Connection field, if any, and the empty line
  std::string_view body;
  OpenFile opened;            // a large file's GET: its body is sent from here
  std::uint64_t length = 0;   // bytes to send from `opened`
  std::uint64_t sent = 0;
  bool keepAlive = false;
  const std::string& fields() const { return keptFields ? *keptFields : ownFields; }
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
  // The I/O threads run until stop() ends them, also while nothing waits on a socket: once
  // the acceptor has closed, a request still on the handler pool must find them there to
  // write its answer.
  net::executor_work_guard<net::io_context::executor_type> ioWork{ioc.get_executor()};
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
  // Readers' start answers per content version, size and path.
  PageCache readerStarts{32u << 20, 4096};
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
  void admit(ConnectionSocket socket);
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
  bool asksForFile(const http::request_header<>& request) const;
  Response api(const Reply& reply, const Request& request, std::string_view path, const Caller& caller);
  Response startSession(const Reply& reply, const Request& request, const Caller& caller);
  // A start with the request's cookies and this body: a new session, or 429.
  Response startSession(const Reply& reply, const Request& request, const Caller& caller, const std::string& body);
  // GET /api/start: a reader's start answer, the same for every reader at one size and path
  // while the content stays the same; a new session for a browser that needs one at once.
  Response readerStart(const Reply& reply, const Request& request, std::string_view query, const Caller& caller);
  Response refusedStart(const Reply& reply, const std::string& message, long long retryAfter);
  // The bare loader page, for a site that has no page of its own at "/": made and gzipped
  // once per content version, answered with its validators.
  Response loaderPage(const Reply& reply, const Request& request);
  // The site's page for `path` (nothing: none), from the cache while the content is the same.
  std::optional<Response> sitePage(const Reply& reply, const Request& request, std::string_view path,
                                   const Caller& caller);
  PageCache::Page buildPage(const SiteRequest& request, std::uint64_t version);
  Response keptPageAnswer(const Reply& reply, const Request& request, const KeptPage& page);
  // A shared text (web/SharedText.h) by its name: the same bytes for good.
  Response sharedText(const Reply& reply, const Request& request, std::string_view name);
  // The static folder whose web prefix `path` starts with; null: none.
  const StaticFolder* staticFolderFor(std::string_view path) const;
  // The file that `rest` (the path after the folder's prefix) names, as it is now; null: none.
  StaticFileCache::Entry findStaticFile(const StaticFolder& folder, std::string_view rest);
  // The answer to a GET or HEAD of a file in a static folder, ready to write; nothing when
  // the path names no file there (handle() then answers as for any other path) or the server
  // is stopping. Counted and timed as a static request.
  std::optional<FileAnswer> fileAnswer(const http::request_header<>& request);
  // The header fields every answer about a file carries, whatever its status and encoding.
  std::string fileFields(const StaticFolder& folder, const std::string& type, bool text, const std::string& etag,
                         const std::string& lastModified) const;
  // The fields that keep a browser from reading an answer as what it is not; `add(name, value)`
  // puts each on the answer.
  template <class Add> static void securityFields(const char* policy, Add add) {
    add("X-Content-Type-Options", "nosniff");
    add("Referrer-Policy", "same-origin");
    if (policy) add("Content-Security-Policy", policy);
    if (policy == kPagePolicy) add("X-Frame-Options", "DENY");
  }
  template <class Message> void protect(Message& res, const char* policy) const {
    securityFields(policy, [&](const char* name, const char* value) { res.set(name, value); });
  }
  Response respond(const Reply& reply, http::status status, const std::string& type, std::string body);
  // The answer with a Set-Cookie field for each cookie the site set.
  static Response withCookies(Response res, const std::vector<std::string>& cookies);
};

// Serves one accepted connection until it closes; `slot` is its place among the connections.
void serveConnection(ConnectionSocket socket, Server::Impl& server, net::ip::address peer, SlotCounter::Slot slot);

}  // namespace web
