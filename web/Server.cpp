#include "web/Server.h"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/random.h>
#include <zlib.h>

#include "web/ClientAddress.h"
#include "web/ClientLimits.h"
#include "web/Html.h"
#include "web/Log.h"

namespace web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

std::string_view sv(beast::string_view text) { return {text.data(), text.size()}; }

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kEventBodyLimit = 1024 * 1024;
// A request must arrive within this time; an upload must keep making progress.
constexpr std::chrono::seconds kReadTimeout{30};
constexpr std::chrono::seconds kKeepAliveTimeout{60};

// What the runtime needs: its own scripts, which run page scripts through eval and inline
// script elements, inline styles, pictures from this site and drawn ones, and requests to
// this site only. Nobody may frame a page (the editor could be clicked through a frame).
constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
// Uploads and pictures are data, never a page: whatever a file holds runs nothing here.
constexpr const char* kDataPolicy = "default-src 'none'; sandbox";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isTextType(const std::string& type) {
  return type.starts_with("text/html") || type.starts_with("text/javascript") ||
         type.starts_with("text/css") || type.starts_with("application/json");
}

bool acceptsGzip(std::string_view header) {
  std::string value = lower(header);
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::string item = value.substr(start, end - start);
    std::size_t semi = item.find(';');
    std::string name = item.substr(0, semi);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    bool refused = semi != std::string::npos &&
                   item.find("q=0", semi) != std::string::npos &&
                   item.find_first_of("123456789", item.find("q=0", semi) + 3) == std::string::npos;
    if ((name == "gzip" || name == "*") && !refused) return true;
    start = end + 1;
  }
  return false;
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (getrandom(raw.data(), bytes, 0) != static_cast<ssize_t>(bytes))
    throw std::runtime_error("No source of random numbers");
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string folderOf(const std::string& startPath, const std::string& folder) {
  if (!folder.empty() && folder.front() == '/') return folder;
  return startPath + folder;
}

// A request the parser could not read, as opposed to a connection that closed or timed out:
// it deserves an answer saying so.
bool isMalformedRequest(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more && ec != http::error::need_buffer;
}

// Transfer-Encoding is accepted only as the one coding the server reads, "chunked", in one
// field: anything else may be read differently by a proxy in front (request smuggling).
bool transferEncodingAcceptable(const http::request_header<>& header) {
  auto [first, last] = header.equal_range(http::field::transfer_encoding);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  std::string value = lower(sv(first->value()));
  value.erase(0, value.find_first_not_of(" \t"));
  value.erase(value.find_last_not_of(" \t") + 1);
  return value == "chunked";
}

ForwardingHeaders forwardingHeaders(const http::request_header<>& header) {
  ForwardingHeaders headers;
  for (auto [it, end] = header.equal_range(http::field::forwarded); it != end; ++it)
    headers.forwarded.push_back(sv(it->value()));
  for (auto [it, end] = header.equal_range("X-Forwarded-For"); it != end; ++it)
    headers.forwardedFor.push_back(sv(it->value()));
  for (auto [it, end] = header.equal_range("X-Real-IP"); it != end; ++it)
    headers.realIp.push_back(sv(it->value()));
  return headers;
}

// A write to the disk that failed for want of room, as opposed to a socket error.
bool isStorageFull(const beast::error_code& ec) {
  return ec == boost::system::errc::no_space_on_device || ec == boost::system::errc::file_too_large ||
         ec == boost::system::error_code(EDQUOT, boost::system::system_category());
}

std::string queryValue(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view item = query.substr(start, end - start);
    std::size_t eq = item.find('=');
    if (percentDecode(item.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? "" : percentDecode(item.substr(eq + 1), true);
    start = end + 1;
  }
  return "";
}

// ---- static files: one read of the known size, and the validators the browser checks ------

struct StaticBody {
  bool found = false;
  std::string body;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::string etag;
};

StaticBody readStaticFile(const std::filesystem::path& file) {
  StaticBody out;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return out;
  }
  out.size = static_cast<std::uint64_t>(info.st_size);
  out.modifiedSeconds = info.st_mtim.tv_sec;
  out.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  out.body.resize(out.size);
  std::size_t got = 0;
  while (got < out.body.size()) {
    ssize_t n = ::read(fd, out.body.data() + got, out.body.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that shrank while it was read is served as far as it went.
  out.body.resize(got);
  char tag[64];
  std::snprintf(tag, sizeof tag, "W/\"%llx-%llx\"", static_cast<unsigned long long>(out.size),
                static_cast<unsigned long long>(out.modifiedNanoseconds));
  out.etag = tag;
  out.found = true;
  return out;
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process's locale.
std::string httpDate(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The seconds of an HTTP date in its usual form, or nothing for any other text.
std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  char day[4] = {}, month[4] = {};
  std::tm tm{};
  std::string copy(text);
  int consumed = 0;
  if (std::sscanf(copy.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT%n", day, &tm.tm_mday, month, &tm.tm_year,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 7 || consumed == 0)
    return std::nullopt;
  int m = 0;
  while (m < 12 && std::string_view(kMonths[m]) != month) ++m;
  if (m == 12) return std::nullopt;
  tm.tm_mon = m;
  tm.tm_year -= 1900;
  return static_cast<std::int64_t>(timegm(&tm));
}

// Whether the browser's copy is still the file's: by its entity tag when it sends one, else
// by the modification time.
bool notModified(const Request& request, const StaticBody& file) {
  if (auto match = request.find(http::field::if_none_match); match != request.end()) {
    std::string_view list = sv(match->value());
    std::string_view ours = std::string_view(file.etag).substr(2);  // without W/
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string_view::npos) end = list.size();
      std::string_view item = list.substr(start, end - start);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item.starts_with("W/")) item.remove_prefix(2);
      if (item == "*" || item == ours) return true;
      start = end + 1;
    }
    return false;
  }
  if (auto since = request.find(http::field::if_modified_since); since != request.end()) {
    auto seconds = parseHttpDate(sv(since->value()));
    return seconds && file.modifiedSeconds <= *seconds;
  }
  return false;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

std::string percentDecode(std::string_view text, bool plusIsSpace, bool* ok) {
  std::string out;
  if (ok) *ok = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%') {
      auto hexValue = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        if (ok) *ok = false;
        out += c;
        continue;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// resolveStaticPath with the folder already resolved to its canonical path.
std::optional<std::filesystem::path> resolveBelow(const std::filesystem::path& base,
                                                  std::string_view encoded) {
  namespace fs = std::filesystem;
  bool ok = true;
  std::string path = percentDecode(encoded, false, &ok);
  if (!ok || path.empty()) return std::nullopt;
  // An encoded separator would hide a segment from the checks below.
  std::string lowered = lower(encoded);
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos)
    return std::nullopt;
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::error_code ec;
  fs::path file = fs::canonical(base / path, ec);
  if (ec) return std::nullopt;
  std::string baseText = base.string() + "/";
  if (file.string().compare(0, baseText.size(), baseText) != 0) return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

}  // namespace

std::optional<std::filesystem::path> resolveStaticPath(const std::filesystem::path& folder,
                                                       std::string_view encoded) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  return resolveBelow(base, encoded);
}

std::string contentTypeFor(const std::filesystem::path& file) {
  std::string ext = lower(file.extension().string());
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json; charset=utf-8";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

std::string gzipCompress(std::string_view data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Cannot start compression");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("Compression failed");
  out.resize(z.total_out);
  return out;
}

// ---- the server -----------------------------------------------------------------------------------

namespace {

// Who sent a request, as far as the server can tell.
struct Caller {
  std::string client;      // the client's address
  bool unvouched = false;  // it came through a proxy that is not trusted
};

std::vector<std::string> allowedHostsOf(const TWebServerModule& module) {
  if (module.AllowedHosts.empty()) return machineHostNames();
  std::vector<std::string> names;
  for (const std::string& name : module.AllowedHosts) names.push_back(name == "*" ? name : normalisedHost(name));
  return names;
}

// Connections the file limit leaves room for: each also costs the session behind it a
// database connection and its files some descriptors.
std::size_t connectionLimitOf(const TWebServerModule& module) {
  if (module.MaxConnections) return module.MaxConnections;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 10000;
  return std::clamp<std::size_t>(files.rlim_cur / 2, 8, 10000);
}

}  // namespace

struct Server::Impl {
  Impl(TWebServerModule& m, Engine& e, std::size_t threads)
      : module(m), engine(e), pool(threads),
        trustedProxies(AddressRanges::parse(m.TrustedProxies)),
        allowedHosts(allowedHostsOf(m)),
        connections(m.ConnectionsPerClient, connectionLimitOf(m)),
        uploadsByClient(m.UploadsPerClient, 0),
        uploadsBySession(1, 0),
        starts(m.StartsPerMinute) {}

  TWebServerModule& module;
  Engine& engine;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::steady_timer janitor{ioc};
  // After a failed accept (out of descriptors, say) the next waits, so that the loop does
  // not spin on a connection it cannot take.
  net::steady_timer acceptPause{ioc};
  std::chrono::milliseconds acceptBackoff{0};
  net::signal_set signals{ioc};
  net::thread_pool pool;
  std::thread ioThread;
  std::atomic<bool> stopping{false};
  unsigned short port = 0;

  AddressRanges trustedProxies;
  std::vector<std::string> allowedHosts;
  // Open connections by peer (trusted proxies count only toward the total), uploads in
  // progress by client and by session, new sessions by client.
  SlotCounter connections;
  SlotCounter uploadsByClient;
  SlotCounter uploadsBySession;
  RateLimiter starts;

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

  // The compressed bytes of text files, by canonical path, for as long as the file keeps its
  // size and modification time: compressing at the highest level costs far more than
  // reading the file.
  struct Compressed {
    std::uint64_t size;
    std::int64_t modified;  // nanoseconds
    std::shared_ptr<const std::string> bytes;
  };
  std::mutex compressedMutex;
  std::unordered_map<std::string, Compressed> compressed;
  std::size_t compressedBytes = 0;
  std::shared_ptr<const std::string> compressedFile(const std::string& path, std::uint64_t size,
                                                    std::int64_t modified, const std::string& body);

  void listen();
  void clearLeftoverUploads();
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

  Response handle(const Request& request, const Caller& caller);
  Response api(const Request& request, std::string_view path, const Caller& caller);
  Response startSession(const Request& request, const Caller& caller);
  Response refusedStart(const Request& request, const std::string& message, long long retryAfter);
  Response loaderPage(const Request& request);
  Response staticFile(const Request& request, const StaticFolder& folder, std::string_view rest);
  void protect(Response& res, const char* policy) const;
  Response respond(const Request& request, http::status status, const std::string& type,
                   std::string body);
  Response respond(unsigned version, bool keepAlive, bool gzipOk, http::status status,
                   const std::string& type, std::string body);
};

Response Server::Impl::respond(unsigned version, bool keepAlive, bool gzipOk, http::status status,
                               const std::string& type, std::string body) {
  Response res{status, version};
  res.set(http::field::server, "Quorvel");
  res.set(http::field::content_type, type);
  protect(res, type.starts_with("text/html") ? kPagePolicy : nullptr);
  if (isTextType(type)) {
    res.set(http::field::vary, "Accept-Encoding");
    if (gzipOk && body.size() > module.CompressionMinTextSize) {
      body = gzipCompress(body, module.CompressionLevel);
      res.set(http::field::content_encoding, "gzip");
    }
  }
  if (type.starts_with("application/json") || type.starts_with("text/html"))
    res.set(http::field::cache_control, "no-store");
  else
    res.set(http::field::cache_control, "no-cache");
  res.body() = std::move(body);
  res.keep_alive(keepAlive);
  res.prepare_payload();
  return res;
}

void Server::Impl::protect(Response& res, const char* policy) const {
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "same-origin");
  if (policy) res.set("Content-Security-Policy", policy);
  if (policy == kPagePolicy) res.set("X-Frame-Options", "DENY");
}

Response Server::Impl::respond(const Request& request, http::status status, const std::string& type,
                               std::string body) {
  auto accept = request.find(http::field::accept_encoding);
  bool gzipOk = accept != request.end() && acceptsGzip(sv(accept->value()));
  return respond(request.version(), request.keep_alive(), gzipOk, status, type, std::move(body));
}

Response Server::Impl::handle(const Request& request, const Caller& caller) {
  std::string_view target = sv(request.target());
  std::string_view path = target.substr(0, target.find('?'));
  const std::string notFound = "Not found";
  if (stopping) return respond(request, http::status::service_unavailable, "text/plain; charset=utf-8", "Stopping");
  if (request.method() == http::verb::post) return api(request, path, caller);
  // HEAD is answered as GET; the connection leaves the body out.
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    Response res = respond(request, http::status::method_not_allowed, "text/plain; charset=utf-8", "Method not allowed");
    res.set(http::field::allow, "GET, HEAD, POST");
    return res;
  }
  if (path == "/") return loaderPage(request);
  for (const StaticFolder& folder : folders)
    if (path.starts_with(folder.prefix)) return staticFile(request, folder, path.substr(folder.prefix.size()));
  return respond(request, http::status::not_found, "text/plain; charset=utf-8", notFound);
}

Response Server::Impl::api(const Request& request, std::string_view path, const Caller& caller) {
  const std::string json = "application/json; charset=utf-8";
  if (path == "/api/start") return startSession(request, caller);
  if (path == "/api/event") return respond(request, http::status::ok, json, engine.event(request.body()));
  return respond(request, http::status::not_found, "text/plain; charset=utf-8", "Not found");
}

Response Server::Impl::startSession(const Request& request, const Caller& caller) {
  if (!starts.allow(caller.client))
    return refusedStart(request, "Too many new sessions from your address. Please try again in a minute.",
                        starts.retryAfter(caller.client));
  try {
    SessionOrigin origin{caller.client, caller.unvouched};
    return respond(request, http::status::ok, "application/json; charset=utf-8", engine.start(request.body(), origin));
  } catch (const Refused& refused) {
    return refusedStart(request, refused.what(), refused.retryAfterSeconds);
  }
}

// A start turned away: the runtime shows the page in place of the application, as it shows
// any page the server sends instead of one.
Response Server::Impl::refusedStart(const Request& request, const std::string& message, long long retryAfter) {
  Json answer = {{"exception", module.pageFromTemplate(module.ServerMessages.invalidSessionTemplate, message, "/")}};
  Response res = respond(request, http::status::too_many_requests, "application/json; charset=utf-8",
                         answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  res.set(http::field::retry_after, std::to_string(std::max(1LL, retryAfter)));
  return res;
}

Response Server::Impl::loaderPage(const Request& request) {
  Json config = {{"unavailable", module.UnavailableErrMsg},
                 {"connectionError", module.ConnectionErrorMessage},
                 {"retry", module.RetryMessage},
                 {"loading", module.LoadingMessage}};
  std::string configText = config.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Keep the block's text from ending the script element early.
  for (std::size_t at = configText.find("</"); at != std::string::npos; at = configText.find("</", at))
    configText.replace(at, 2, "<\\/");
  std::string background = colorToCss(module.BGColor);
  std::string page =
      "<!DOCTYPE html>\n"
      "<html>\n<head>\n"
      "<meta charset=\"" + htmlEscape(module.CharSet) + "\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" + htmlEscape(module.Title) + "</title>\n"
      "<style>html,body{margin:0;padding:0;height:100%;background:" + background + ";}"
      "#quorvel-loading{font:14px system-ui,sans-serif;color:#ffffff;padding:16px;}</style>\n"
      "<link rel=\"stylesheet\" href=\"/client/runtime.css\">\n"
      "<script id=\"quorvel-config\" type=\"application/json\">" + configText + "</script>\n"
      "<script src=\"/jquery/jquery.min.js\"></script>\n"
      "<script src=\"/client/runtime.js\"></script>\n"
      "</head>\n"
      "<body style=\"background:" + background + "\">\n"
      "<div id=\"quorvel-loading\">" + htmlEscape(module.LoadingMessage) + "</div>\n"
      "</body>\n</html>\n";
  return respond(request, http::status::ok, "text/html; charset=utf-8", std::move(page));
}

std::shared_ptr<const std::string> Server::Impl::compressedFile(const std::string& path,
                                                                std::uint64_t size, std::int64_t modified,
                                                                const std::string& body) {
  {
    std::lock_guard lock(compressedMutex);
    auto it = compressed.find(path);
    if (it != compressed.end() && it->second.size == size && it->second.modified == modified)
      return it->second.bytes;
  }
  auto bytes = std::make_shared<const std::string>(gzipCompress(body, module.CompressionLevel));
  // Bounded: past the limit the cache starts again, which only costs compressing anew.
  constexpr std::size_t limit = 64u << 20;
  std::lock_guard lock(compressedMutex);
  if (auto it = compressed.find(path); it != compressed.end()) {
    compressedBytes -= it->second.bytes->size();
    compressed.erase(it);
  }
  if (compressedBytes + bytes->size() > limit) {
    compressed.clear();
    compressedBytes = 0;
  }
  compressed[path] = {size, modified, bytes};
  compressedBytes += bytes->size();
  return bytes;
}

Response Server::Impl::staticFile(const Request& request, const StaticFolder& folder,
                                  std::string_view rest) {
  auto notFound = [&] { return respond(request, http::status::not_found, "text/plain; charset=utf-8", "Not found"); };
  auto file = folder.base.empty() ? resolveStaticPath(folder.folder, rest) : resolveBelow(folder.base, rest);
  if (!file) return notFound();
  StaticBody content = readStaticFile(*file);
  if (!content.found) return notFound();

  Response res{http::status::ok, request.version()};
  res.set(http::field::server, "Quorvel");
  std::string type = contentTypeFor(*file);
  res.set(http::field::content_type, type);
  protect(res, folder.data ? kDataPolicy : type.starts_with("text/html") ? kPagePolicy : nullptr);
  res.set(http::field::cache_control, folder.cacheControl);
  res.set(http::field::etag, content.etag);
  res.set(http::field::last_modified, httpDate(content.modifiedSeconds));
  bool text = isTextType(type);
  if (text) res.set(http::field::vary, "Accept-Encoding");
  res.keep_alive(request.keep_alive());
  if (notModified(request, content)) {
    res.result(http::status::not_modified);
    res.prepare_payload();
    return res;
  }
  auto accept = request.find(http::field::accept_encoding);
  bool gzipOk = accept != request.end() && acceptsGzip(sv(accept->value()));
  if (text && gzipOk && content.body.size() > module.CompressionMinTextSize) {
    res.body() = *compressedFile(file->string(), content.size, content.modifiedNanoseconds, content.body);
    res.set(http::field::content_encoding, "gzip");
  } else {
    res.body() = std::move(content.body);
  }
  res.prepare_payload();
  return res;
}

// ---- one connection -------------------------------------------------------------------------------

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
  HttpConnection(tcp::socket socket, Server::Impl& server, net::ip::address peer, SlotCounter::Slot slot)
      : stream_(std::move(socket)), server_(server), peer_(peer), connectionSlot_(std::move(slot)) {}

  ~HttpConnection() {
    std::error_code ignored;
    if (!uploadPath_.empty()) std::filesystem::remove(uploadPath_, ignored);
  }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(false); });
  }

private:
  void readHeader(bool keepingAlive) {
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    // The body's limit depends on the call; it is checked once the header is known.
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(keepingAlive ? kKeepAliveTimeout : kReadTimeout);
    http::async_read_header(stream_, buffer_, *header_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return fail(http::status::request_header_fields_too_large, "Header too large");
    if (isMalformedRequest(ec)) return fail(http::status::bad_request, "Bad request");
    if (ec) return close();
    stream_.expires_after(kReadTimeout);
    auto& header = header_->get();
    if (!transferEncodingAcceptable(header)) return fail(http::status::bad_request, "Bad request");
    if (auto host = header.find(http::field::host); host == header.end()) {
      if (header.version() >= 11) return fail(http::status::bad_request, "Bad request");
    } else if (header.count(http::field::host) > 1 || !hostAllowed(sv(host->value()), server_.allowedHosts)) {
      return fail(http::status::misdirected_request, "Misdirected request");
    }
    ClientAddress client = resolveClient(peer_, forwardingHeaders(header), server_.trustedProxies);
    caller_ = {client.address.to_string(), client.unvouched};

    std::string_view target = sv(header.target());
    auto length = header_->content_length();
    if (header.method() == http::verb::post && target.substr(0, target.find('?')) == "/api/upload") {
      if (length && *length > server_.module.UploadLimit)
        return refuseUpload(http::status::payload_too_large, "The file is larger than the upload limit");
      return admitUpload(target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1));
    }
    if (length && *length > kEventBodyLimit) return fail(http::status::payload_too_large, "Request too large");
    body_.emplace(std::move(*header_));
    body_->body_limit(kEventBodyLimit);
    http::async_read(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->onBody(ec);
    });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return fail(http::status::payload_too_large, "Request too large");
    if (isMalformedRequest(ec)) return fail(http::status::bad_request, "Bad request");
    if (ec) return close();
    auto request = std::make_shared<Request>(body_->release());
    server_.runHandler([self = shared_from_this(), request] {
      Response response;
      try {
        response = self->server_.handle(*request, self->caller_);
      } catch (const std::exception& e) {
        response = self->server_.respond(*request, http::status::internal_server_error,
                                         "text/plain; charset=utf-8", e.what());
      }
      if (request->method() == http::verb::head) {
        auto size = response.body().size();
        response.body().clear();
        response.content_length(size);
      }
      self->send(std::move(response));
    });
  }

  // ---- uploads ------------------------------------------------------------------------------
  // Nothing is stored before the query names a live session, a request it has not made yet
  // and an upload control it may use now, and before the client and the session are within
  // their uploads at a time. Then the body goes to a file in the temp folder, a piece at a
  // time, within an overall deadline.
  void admitUpload(std::string_view query) {
    upload_ = UploadRequest{queryValue(query, "session"), 0, queryValue(query, "control"), queryValue(query, "name")};
    // A seq that is no count of requests would be taken as some other one (atoll makes
    // garbage 0 and saturates what is too large), which could replay or end the session.
    std::string seqText = queryValue(query, "seq");
    auto [end, error] = std::from_chars(seqText.data(), seqText.data() + seqText.size(), upload_.seq);
    if (error != std::errc() || end != seqText.data() + seqText.size() || upload_.seq < 1 ||
        upload_.session.size() > 64 || upload_.control.size() > kMaxControlIdLength)
      return refuseUpload(http::status::bad_request, "Bad request");
    uploadSlots_.first = server_.uploadsByClient.take(caller_.client);
    if (uploadSlots_.first) uploadSlots_.second = server_.uploadsBySession.take(upload_.session);
    if (!uploadSlots_.first || !uploadSlots_.second)
      return refuseUpload(http::status::too_many_requests, "Too many uploads at once; please wait for the others to finish");
    // The check takes the session's lock, which a running handler may hold: not on the I/O thread.
    server_.runHandler([self = shared_from_this()] {
      std::optional<std::string> answer;
      try {
        answer = self->server_.engine.admitUpload(self->upload_.session, self->upload_.seq, self->upload_.control);
      } catch (const std::exception& e) {
        answer = Json{{"uploadError", e.what()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
      }
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer)] {
        if (!answer) return self->readUpload();
        bool refused = answer->starts_with("{\"uploadError\"");
        self->refuseUpload(refused ? http::status::bad_request : http::status::ok, *answer, true);
      });
    });
  }

  void readUpload() {
    std::string folder = folderOf(server_.module.StartPath, server_.module.TempFolder);
    std::error_code fsError;
    std::filesystem::create_directories(folder, fsError);
    uploadPath_ = folder + (folder.ends_with("/") ? "" : "/") + "upload-" + randomHex(16) + ".part";
    uploadParser_.emplace(std::move(*header_));
    uploadParser_->body_limit(server_.module.UploadLimit);
    beast::error_code ec;
    uploadParser_->get().body().open(uploadPath_.c_str(), beast::file_mode::write_new, ec);
    if (ec) return failUpload(http::status::internal_server_error, "Cannot store the upload: " + ec.message());
    uploadDeadline_ = std::chrono::steady_clock::now() + server_.module.UploadDeadline;
    readUploadPiece();
  }

  void readUploadPiece() {
    // Each piece must come within the read time-out, and the whole within the deadline.
    stream_.expires_at(std::min(std::chrono::steady_clock::now() + kReadTimeout, uploadDeadline_));
    http::async_read_some(stream_, buffer_, *uploadParser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->onUploadPiece(ec);
                          });
  }

  void onUploadPiece(beast::error_code ec) {
    if (ec == http::error::body_limit)
      return failUpload(http::status::payload_too_large, "The file is larger than the upload limit");
    if (isStorageFull(ec))
      return failUpload(http::status::insufficient_storage, "Cannot store the upload: " + ec.message());
    if (isMalformedRequest(ec)) return failUpload(http::status::bad_request, "Bad request");
    if (ec) {
      removeUpload();
      return close();
    }
    if (!uploadParser_->is_done()) return readUploadPiece();
    uploadParser_->get().body().close();
    auto& request = uploadParser_->get();
    unsigned version = request.version();
    bool keepAlive = request.keep_alive();
    auto accept = request.find(http::field::accept_encoding);
    bool gzipOk = accept != request.end() && acceptsGzip(sv(accept->value()));
    std::string path = uploadPath_;
    uploadPath_.clear();
    server_.runHandler([self = shared_from_this(), version, keepAlive, gzipOk, path] {
      auto& server = self->server_;
      const UploadRequest& upload = self->upload_;
      const std::string json = "application/json; charset=utf-8";
      Response response;
      try {
        if (server.stopping) throw std::runtime_error("Stopping");
        std::string answer = server.engine.upload(upload.session, upload.seq, upload.control, upload.name, path);
        bool refused = answer.starts_with("{\"uploadError\"");
        response = server.respond(version, keepAlive, gzipOk,
                                  refused ? http::status::bad_request : http::status::ok, json, answer);
      } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        Json error = {{"uploadError", e.what()}};
        response = server.respond(version, false, false, http::status::internal_server_error, json, error.dump());
      }
      self->send(std::move(response));
    });
  }

  // Answers an upload whose body was not read: the connection closes after the answer.
  void refuseUpload(http::status status, const std::string& text, bool isAnswer = false) {
    std::string body = isAnswer ? text : Json{{"uploadError", text}}.dump();
    send(server_.respond(header_->get().version(), false, false, status, "application/json; charset=utf-8", body));
  }

  void failUpload(http::status status, const std::string& text) {
    removeUpload();
    Json error = {{"uploadError", text}};
    auto& request = uploadParser_->get();
    send(server_.respond(request.version(), false, false, status, "application/json; charset=utf-8", error.dump()));
  }

  void removeUpload() {
    if (uploadParser_) {
      beast::error_code ignored;
      uploadParser_->get().body().close();
    }
    std::error_code ignored;
    if (!uploadPath_.empty()) std::filesystem::remove(uploadPath_, ignored);
    uploadPath_.clear();
  }

  // ---- answers -----------------------------------------------------------------------------
  void fail(http::status status, const std::string& text) {
    send(server_.respond(11, false, false, status, "text/plain; charset=utf-8", text));
  }

  void send(Response response) {
    auto res = std::make_shared<Response>(std::move(response));
    server_.beginWrite();
    net::post(stream_.get_executor(), [self = shared_from_this(), res] {
      self->stream_.expires_after(kReadTimeout);
      http::async_write(self->stream_, *res, [self, res](beast::error_code ec, std::size_t) {
        self->server_.endWrite();
        self->uploadSlots_ = {};
        if (ec) return self->close();
        if (!res->keep_alive()) return self->drainAndClose();
        self->body_.reset();
        self->uploadParser_.reset();
        self->readHeader(true);
      });
    });
  }

  // A browser still sending a refused body would see the connection reset before it reads
  // the answer; so the rest is read and dropped for a little while before closing.
  void drainAndClose() {
    removeUpload();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(5));
    drain_.resize(64 * 1024);
    drainNext();
  }

  void drainNext() {
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->close();
      self->drainNext();
    });
  }

  void close() {
    removeUpload();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  struct UploadRequest {
    std::string session;
    long long seq = 0;
    std::string control;
    std::string name;
  };

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Server::Impl& server_;
  net::ip::address peer_;
  SlotCounter::Slot connectionSlot_;
  Caller caller_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  std::optional<http::request_parser<http::file_body>> uploadParser_;
  UploadRequest upload_;
  std::pair<std::optional<SlotCounter::Slot>, std::optional<SlotCounter::Slot>> uploadSlots_;
  std::chrono::steady_clock::time_point uploadDeadline_;
  std::string uploadPath_;
  std::vector<char> drain_;
  std::size_t drained_ = 0;
  static constexpr std::size_t kDrainLimit = 64u << 20;
};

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

// Uploads are written to "upload-<random>.part" and removed when their request ends; one
// found at the start was left by a process that died.
void Server::Impl::clearLeftoverUploads() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folderOf(module.StartPath, module.TempFolder), ec)) {
    std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (name.starts_with("upload-") && name.ends_with(".part") && entry.is_regular_file(ignored))
      std::filesystem::remove(entry.path(), ignored);
  }
}

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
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
void Server::Impl::admit(tcp::socket socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return;
  net::ip::address peer = plainAddress(endpoint.address());
  // Behind a trusted proxy every visitor shares its address: it counts toward the total only.
  auto slot = connections.take(trustedProxies.contains(peer) ? std::string() : peer.to_string());
  if (!slot) {
    socket.close(ec);
    return;
  }
  std::make_shared<HttpConnection>(std::move(socket), *this, peer, std::move(*slot))->start();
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
    scheduleJanitor();
  });
}

Server::Server(TWebServerModule& module, Engine& engine, std::size_t handlerThreads)
    : impl_(std::make_unique<Impl>(module, engine, handlerThreads)) {
  impl_->listen();
  impl_->ioThread = std::thread([this] { impl_->ioc.run(); });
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
  net::post(s.ioc, [&s] {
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
  s.ioc.stop();
  if (s.ioThread.joinable()) s.ioThread.join();
  s.pool.stop();
  s.pool.join();
  s.engine.endAllSessions();
  // Notified under the lock: run() may return and the server go as soon as it is released.
  std::lock_guard lock(s.stopMutex);
  s.stopped = true;
  s.stopChanged.notify_all();
}

}  // namespace web
