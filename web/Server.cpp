#include "web/Server.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <sys/resource.h>

#include "web/HttpText.h"
#include "web/LoaderPage.h"
#include "web/Log.h"
#include "web/ServerImpl.h"
#include "web/SharedText.h"

namespace web {

namespace {

ForwardedHeader forwardedHeaderOf(const TWebServerModule& module) {
  if (auto header = forwardedHeaderNamed(module.ForwardedHeader)) return *header;
  throw std::invalid_argument("the forwarded header must be x-forwarded-for, forwarded or x-real-ip");
}

std::vector<std::string> allowedHostsOf(const TWebServerModule& module) {
  if (module.AllowedHosts.empty()) return machineHostNames();
  std::vector<std::string> names;
  for (const std::string& name : module.AllowedHosts) names.push_back(name == "*" ? name : normalisedHost(name));
  return names;
}

// A few addresses must not fill the total: one holds an eighth of it at most.
std::size_t connectionsPerClientOf(const TWebServerModule& module);

// Connections the file limit leaves room for: each also costs the session behind it a
// database connection and its files some descriptors.
std::size_t connectionLimitOf(const TWebServerModule& module) {
  if (module.MaxConnections) return module.MaxConnections;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 10000;
  return std::clamp<std::size_t>(files.rlim_cur / 2, 8, 10000);
}

std::size_t connectionsPerClientOf(const TWebServerModule& module) {
  if (module.ConnectionsPerClient == 0) return 0;
  return std::min(module.ConnectionsPerClient, std::max<std::size_t>(1, connectionLimitOf(module) / 8));
}

// Streams in all: by default three quarters of the connections, so that the pages' own
// requests always find room.
std::size_t liveStreamLimitOf(const TWebServerModule& module) {
  if (module.MaxLiveStreams) return module.MaxLiveStreams;
  return std::max<std::size_t>(1, connectionLimitOf(module) * 3 / 4);
}

}  // namespace

Server::Impl::Impl(TWebServerModule& m, Engine& e, std::size_t threads)
    : module(m), engine(e), pool(threads),
      trustedProxies(AddressRanges::parse(m.TrustedProxies)),
      forwardedHeader(forwardedHeaderOf(m)),
      metricsFrom(AddressRanges::parse(m.MetricsFrom)),
      sessionsGauge(Metrics::process().gauge("quorvel_sessions_live", "Sessions open now",
                                             [&e] { return static_cast<double>(e.sessionCount()); })),
      allowedHosts(allowedHostsOf(m)),
      connections(connectionsPerClientOf(m), connectionLimitOf(m)),
      uploadsByClient(m.UploadsPerClient, 0),
      uploadsBySession(1, 0),
      starts(m.StartsPerMinute),
      pageBuilds(m.PageBuildsPerMinute) {
  LiveStreams::Settings settings;
  settings.perClient = m.LiveStreamsPerClient;
  settings.total = liveStreamLimitOf(m);
  settings.route = m.Route;
  live = std::make_unique<LiveStreams>(ioc, settings, m.LiveVersion ? m.LiveVersion : m.ContentVersion,
                                       [this](std::function<void()> work) { runHandler(std::move(work)); });
  liveGauge = Metrics::process().gauge("quorvel_live_streams", "Open pages waiting for changes",
                                       [this] { return static_cast<double>(live->count()); });
}

Response Server::Impl::refusedLiveStream(const Reply& reply) {
  Response res = respond(reply, http::status::too_many_requests, "text/plain; charset=utf-8",
                         "Too many open pages are waiting for news from your address; this page will not change "
                         "by itself until it is loaded again.\n");
  res.set(http::field::retry_after, "60");
  return res;
}


Response Server::Impl::respond(const Reply& reply, http::status status, const std::string& type, std::string body) {
  Response res{status, reply.version};
  res.set(http::field::server, "Quorvel");
  if (!module.Route.empty()) res.set("X-Quorvel-Instance", module.Route);
  res.set(http::field::content_type, type);
  protect(res, type.starts_with("text/html") ? kPagePolicy : nullptr);
  if (isTextType(type)) {
    res.set(http::field::vary, "Accept-Encoding");
    if (reply.gzipOk && body.size() > module.CompressionMinTextSize) {
      body = gzipCompress(body, kDynamicCompressionLevel);
      res.set(http::field::content_encoding, "gzip");
    }
  }
  if (type.starts_with("application/json") || type.starts_with("text/html"))
    res.set(http::field::cache_control, "no-store");
  else
    res.set(http::field::cache_control, "no-cache");
  res.body() = std::move(body);
  res.keep_alive(reply.keepAlive);
  res.prepare_payload();
  return res;
}

Response Server::Impl::handle(const Request& request, const Caller& caller) {
  std::string_view target = sv(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  RequestTimer timer(RequestKind::Page);
  if (path == "/api/start") timer.kind = RequestKind::Start;
  else if (request.method() == http::verb::post) timer.kind = RequestKind::Event;
  else if (path == "/healthz" || path == "/metrics") timer.kind = RequestKind::Monitor;
  else if (std::any_of(folders.begin(), folders.end(), [&](const StaticFolder& f) { return path.starts_with(f.prefix); }))
    timer.kind = RequestKind::Static;
  Response res = route(request, caller);
  timer.status = res.result_int();
  return res;
}

Response Server::Impl::route(const Request& request, const Caller& caller) {
  std::string_view target = sv(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  const std::string notFound = "Not found";
  const Reply reply = Reply::to(request);
  if (stopping) return respond(reply, http::status::service_unavailable, "text/plain; charset=utf-8", "Stopping");
  if (request.method() == http::verb::post) return api(reply, request, path, caller);
  // HEAD is answered as GET; the connection leaves the body out.
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    Response res = respond(reply, http::status::method_not_allowed, "text/plain; charset=utf-8", "Method not allowed");
    res.set(http::field::allow, "GET, HEAD, POST");
    return res;
  }
  if (path == "/healthz" || path == "/metrics") return monitor(reply, path, caller);
  if (path.starts_with(kSharedTextPath)) return sharedText(reply, request, path.substr(kSharedTextPath.size()));
  if (path == "/api/start")
    return readerStart(reply, request, target.size() > path.size() ? target.substr(path.size() + 1) : "", caller);
  // The connection answers the files of the static folders itself (fileAnswer()): here only
  // paths that name none.
  if (staticFolderFor(path)) return respond(reply, http::status::not_found, "text/plain; charset=utf-8", notFound);
  if (module.sitePage)
    if (std::optional<Response> page = sitePage(reply, request, path, caller)) return std::move(*page);
  if (path == "/") return loaderPage(reply, request);
  return respond(reply, http::status::not_found, "text/plain; charset=utf-8", notFound);
}

// GET /healthz for proxies and monitors: 200 while the site can serve (its database answers),
// else 503. GET /metrics, the numbers, only for the operator's machines: loopback, the trusted
// proxies themselves and the addresses of MetricsFrom; anybody else, even through a trusted
// proxy, gets 404 as for any path that is not there.
Response Server::Impl::monitor(const Reply& reply, std::string_view path, const Caller& caller) {
  const std::string text = "text/plain; charset=utf-8";
  if (path == "/healthz") {
    const bool up = health.healthy(module.Healthy);
    return respond(reply, up ? http::status::ok : http::status::service_unavailable, text,
                   up ? "ok\n" : "The database does not answer\n");
  }
  // A trusted proxy that names nobody is asking for itself; any other unvouched request came
  // through a proxy we know nothing about, for a client we do not know.
  boost::system::error_code ec;
  const auto client = net::ip::make_address(caller.client, ec);
  const bool trusted = !ec && trustedProxies.contains(client);
  const bool operatorMachine =
      !ec && (caller.unvouched ? trusted : isLoopback(client) || trusted || metricsFrom.contains(client));
  if (!operatorMachine) return respond(reply, http::status::not_found, text, "Not found");
  return respond(reply, http::status::ok, "text/plain; version=0.0.4; charset=utf-8", Metrics::process().text());
}

bool Server::Impl::asksForFile(const http::request_header<>& request) const {
  if (stopping || (request.method() != http::verb::get && request.method() != http::verb::head)) return false;
  std::string_view target = sv(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with(kSharedTextPath)) return true;
  return staticFolderFor(path) != nullptr;
}

Response Server::Impl::api(const Reply& reply, const Request& request, std::string_view path, const Caller& caller) {
  const std::string json = "application/json; charset=utf-8";
  if (path == "/api/start") return startSession(reply, request, caller);
  if (path == "/api/event") {
    // The runtime names the session in the address too, for proxies that route by it.
    std::string_view target = sv(request.target());
    std::string addressed = target.size() > path.size() ? queryValue(target.substr(path.size() + 1), "session") : "";
    Answer answer = addressed.empty() ? engine.eventAnswer(request.body()) : engine.event(request.body(), addressed);
    return withCookies(respond(reply, static_cast<http::status>(answer.status), json, std::move(answer.body)),
                       answer.cookies);
  }
  return respond(reply, http::status::not_found, "text/plain; charset=utf-8", "Not found");
}

Response Server::Impl::startSession(const Reply& reply, const Request& request, const Caller& caller) {
  return startSession(reply, request, caller, request.body());
}

Response Server::Impl::startSession(const Reply& reply, const Request& request, const Caller& caller,
                                    const std::string& body) {
  if (!starts.allow(limitKeyOf(caller.client)))
    return refusedStart(reply, "Too many new sessions from your address.",
                        starts.retryAfter(limitKeyOf(caller.client)));
  try {
    SessionOrigin origin{caller.client, caller.unvouched, cookiesOf(sv(request[http::field::cookie]))};
    // Read before the page is built, so the page shows at least this version: a change after
    // it reaches the page through its live stream (GET /api/live?v=...).
    const std::uint64_t version = module.ContentVersion ? module.ContentVersion() : 0;
    Answer answer = engine.startAnswer(body, origin);
    if (module.ContentVersion && answer.body.size() > 2 && answer.body.front() == '{')
      answer.body.insert(1, "\"version\":" + std::to_string(version) + ",");
    return withCookies(respond(reply, http::status::ok, "application/json; charset=utf-8", std::move(answer.body)),
                       answer.cookies);
  } catch (const Refused& refused) {
    return refusedStart(reply, refused.what(), refused.retryAfterSeconds);
  }
}

Response Server::Impl::withCookies(Response res, const std::vector<std::string>& cookies) {
  for (const std::string& cookie : cookies) res.insert(http::field::set_cookie, cookie);
  return res;
}

// A start turned away: the runtime shows the page in place of the application, as it shows
// any page the server sends instead of one.
// The page and Retry-After say the same wait.
Response Server::Impl::refusedStart(const Reply& reply, const std::string& message, long long retryAfter) {
  retryAfter = std::max(1LL, retryAfter);
  const std::string wait = retryAfter % 60 == 0 && retryAfter >= 120 ? std::to_string(retryAfter / 60) + " minutes"
                           : retryAfter == 60                         ? "a minute"
                           : retryAfter == 1                          ? "a second"
                                                                      : std::to_string(retryAfter) + " seconds";
  Json answer = {{"exception", module.pageFromTemplate(module.ServerMessages.invalidSessionTemplate,
                                                       message + " Please try again in " + wait + ".", "/")}};
  Response res = respond(reply, http::status::too_many_requests, "application/json; charset=utf-8",
                         answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  res.set(http::field::retry_after, std::to_string(retryAfter));
  return res;
}

// Named by its content, so a browser keeps it without asking again; nosniff and the type keep
// it from running as a script of its own.
Response Server::Impl::sharedText(const Reply& reply, const Request& request, std::string_view name) {
  SharedText text = findSharedText(name);
  if (!text) return respond(reply, http::status::not_found, "text/plain; charset=utf-8", "Not found");
  Response res{http::status::ok, reply.version};
  res.set(http::field::server, "Quorvel");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  protect(res, nullptr);
  res.set(http::field::cache_control, "public, max-age=31536000, immutable");
  const std::string etag = "\"" + text->name + "\"";
  res.set(http::field::etag, etag);
  res.set(http::field::vary, "Accept-Encoding");
  res.keep_alive(reply.keepAlive);
  auto asked = request.find(http::field::if_none_match);
  if (asked != request.end() && sv(asked->value()).find(etag) != std::string_view::npos) {
    res.result(http::status::not_modified);
  } else if (reply.gzipOk && text->text.size() > module.CompressionMinTextSize) {
    res.body().share(std::shared_ptr<const std::string>(text, &text->gzipped(module.CompressionLevel)));
    res.set(http::field::content_encoding, "gzip");
  } else {
    res.body().share(std::shared_ptr<const std::string>(text, &text->text));
  }
  res.prepare_payload();
  return res;
}

// ---- listening, janitor, stopping ---------------------------------------------------------------

void Server::Impl::listen() {
  const std::string& start = module.StartPath;
  // The runtime, jQuery and the page files change only with a new version of the site: the
  // browser may keep them for a minute before asking again. Uploads and pictures are asked
  // for every time, which costs little with the validators.
  const char* shortly = "max-age=60, must-revalidate";
  const char* always = "no-cache";
  folders.push_back({"/client/", start + "client/", {}, shortly, false});
  folders.push_back({"/jquery/", "/usr/share/javascript/jquery/", {}, shortly, false});
  folders.push_back({"/files/", folderOf(start, module.FilesFolder), {}, shortly, false});
  folders.push_back({"/temp/", folderOf(start, module.TempFolder), {}, always, true});
  for (const auto& [prefix, folder] : module.StaticFolders) {
    std::string webPath = prefix;
    if (!webPath.ends_with("/")) webPath += "/";
    folders.push_back({webPath, folderOf(start, folder), {}, always, true});
  }
  clearLeftoverUploads();
  for (StaticFolder& f : folders) {
    std::error_code ec;
    f.base = std::filesystem::canonical(f.folder, ec);
    if (ec) f.base.clear();
  }

  auto port = static_cast<unsigned short>(module.Port);
  tcp::endpoint endpoint;
  if (!module.BindAddress.empty()) {
    endpoint = tcp::endpoint(net::ip::make_address(module.BindAddress), port);
    acceptor.open(endpoint.protocol());
  } else {
    beast::error_code ec;
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(net::ip::v6_only(false), ec);
    if (ec) {
      if (acceptor.is_open()) acceptor.close();
      endpoint = tcp::endpoint(tcp::v4(), port);
      acceptor.open(tcp::v4());
    } else {
      endpoint = tcp::endpoint(tcp::v6(), port);
    }
  }
  acceptor.set_option(net::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(net::socket_base::max_listen_connections);
  this->port = acceptor.local_endpoint().port();
  accept();
  scheduleJanitor();
}

// Uploads are written to "upload-<random>.part" ("upload-<route>-<random>.part" by a server
// with a route) and removed when their request ends; one found at the start was left by a
// process that died. Servers that share the temp folder each clear only their own names.
std::string Server::Impl::uploadFilePrefix() const {
  return module.Route.empty() ? "upload-" : "upload-" + module.Route + "-";
}

void Server::Impl::clearLeftoverUploads() {
  const std::string prefix = uploadFilePrefix(), suffix = ".part";
  auto ours = [&](const std::string& name) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    std::string_view random(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
    return !random.empty() && random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(module.StartPath, module.TempFolder), ec)) {
    std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (name.size() >= prefix.size() + suffix.size() && ours(name) && entry.is_regular_file(ignored))
      std::filesystem::remove(entry.path(), ignored);
  }
}

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, ConnectionSocket socket) {
    if (!acceptor.is_open()) return;
    if (ec) return pauseAccepting(ec);
    acceptBackoff = std::chrono::milliseconds(0);
    admit(std::move(socket));
    accept();
  });
}

void Server::Impl::pauseAccepting(const beast::error_code& ec) {
  if (acceptBackoff.count() == 0) logLine("cannot accept connections (" + forLog(ec.message()) + "); waiting");
  acceptBackoff = std::clamp(acceptBackoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  acceptPause.expires_after(acceptBackoff);
  acceptPause.async_wait([this](beast::error_code waitError) {
    if (!waitError && acceptor.is_open()) accept();
  });
}

// A connection beyond the limits is closed at once: a client holding many open does not
// keep others out, and the process keeps descriptors for its sessions and files.
void Server::Impl::admit(ConnectionSocket socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return;
  net::ip::address peer = plainAddress(endpoint.address());
  // Behind a trusted proxy every visitor shares its address: it counts toward the total only.
  auto slot = connections.take(trustedProxies.contains(peer) ? std::string() : limitKeyOf(peer.to_string()));
  if (!slot) {
    socket.close(ec);
    return;
  }
  serveConnection(std::move(socket), *this, peer, std::move(*slot));
}

std::chrono::milliseconds Server::Impl::janitorInterval() const {
  auto quarter = module.SessionTimeout / 4;
  return std::clamp<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(quarter), std::chrono::milliseconds(250),
      std::chrono::milliseconds(5000));
}

void Server::Impl::scheduleJanitor() {
  janitor.expires_after(janitorInterval());
  janitor.async_wait([this](beast::error_code ec) {
    if (ec || stopping) return;
    runHandler([this] { engine.endIdleSessions(engine.now()); });
    flushCountedLines();
    scheduleJanitor();
  });
}

Server::Server(TWebServerModule& module, Engine& engine, std::size_t handlerThreads)
    : impl_(std::make_unique<Impl>(module, engine, handlerThreads)) {
  impl_->listen();
  // Parsing, writing and files are the I/O threads' work: one per core, up to four.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned i = 0; i < threads; ++i) impl_->ioThreads.emplace_back([this] { impl_->ioc.run(); });
}

Server::~Server() { stop(); }

unsigned short Server::port() const { return impl_->port; }

void Server::run() {
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGTERM);
  impl_->signals.async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    std::thread([this] { stop(); }).detach();
  });
  std::unique_lock lock(impl_->stopMutex);
  impl_->stopChanged.wait(lock, [this] { return impl_->stopped; });
}

void Server::stop() {
  Impl& s = *impl_;
  if (s.stopping.exchange(true)) {
    std::unique_lock lock(s.stopMutex);
    s.stopChanged.wait(lock, [&] { return s.stopped; });
    return;
  }
  s.live->stop();
  net::post(s.control, [&s] {
    beast::error_code ec;
    s.acceptor.close(ec);
    s.acceptPause.cancel();
    s.janitor.cancel();
    s.signals.cancel(ec);
  });
  {
    std::unique_lock lock(s.busyMutex);
    s.busyChanged.wait(lock, [&] { return s.busy == 0; });
    // A browser that stopped reading cannot hold the shutdown for longer than this.
    s.busyChanged.wait_for(lock, std::chrono::seconds(10), [&] { return s.writing == 0; });
  }
  s.ioWork.reset();
  s.ioc.stop();
  for (std::thread& thread : s.ioThreads)
    if (thread.joinable()) thread.join();
  s.pool.stop();
  s.pool.join();
  s.engine.endAllSessions();
  // Notified under the lock: run() may return and the server go as soon as it is released.
  std::lock_guard lock(s.stopMutex);
  s.stopped = true;
  s.stopChanged.notify_all();
}

}  // namespace web

