// One connection: reads requests with their limits and deadlines, hands the work to the
// handler pool, writes the answers, and streams uploads to the temp folder once admitted.

#include "web/ServerImpl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include <cerrno>
#include <sys/sendfile.h>

#include "web/HttpText.h"

namespace web {

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kEventBodyLimit = 1024 * 1024;
// A request must arrive within this time; an upload must keep making progress, and so must a
// client taking a large file.
constexpr std::chrono::seconds kReadTimeout{30};
// The most of a large file sent in one turn before the connection lets the others have theirs.
constexpr std::uint64_t kFileTurn = 1u << 20;
constexpr std::chrono::seconds kKeepAliveTimeout{60};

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
  // HTTP/1.0 has no chunked coding: a proxy would take the body by its length, or to the end.
  if (std::next(first) != last || header.version() < 11) return false;
  return lowerAscii(trimSpace(sv(first->value()))) == "chunked";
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

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
  HttpConnection(ConnectionSocket socket, Server::Impl& server, net::ip::address peer, SlotCounter::Slot slot)
      : stream_(std::move(socket)), pieceTimer_(stream_.get_executor()), server_(server), peer_(peer),
        connectionSlot_(std::move(slot)) {}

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
    headerTaken_ = 0;
    stream_.expires_after(keepingAlive ? kKeepAliveTimeout : kReadTimeout);
    parseHeader();
  }

  // The header is parsed from the bytes as they come, so the raw lines can be looked at
  // first. The parser takes the request line and whole fields as it goes, so the header's size
  // is counted here: its own limit holds only for bytes it is given at once.
  void parseHeader() {
    if (hasFoldedLine(buffer_, headerTaken_ == 0)) return fail(http::status::bad_request, "Bad request");
    beast::error_code ec;
    const std::size_t taken = header_->put(buffer_.data(), ec);
    buffer_.consume(taken);
    headerTaken_ += taken;
    if (ec != http::error::need_more) return onHeader(ec);
    if (headerTaken_ + buffer_.size() > kHeaderLimit) return onHeader(http::error::header_limit);
    stream_.async_read_some(buffer_.prepare(kHeaderLimit + 1 - headerTaken_ - buffer_.size()),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec == net::error::eof)
                                ec = self->headerTaken_ + self->buffer_.size() > 0 ? http::error::partial_message
                                                                                  : http::error::end_of_stream;
                              if (ec) return self->onHeader(ec);
                              self->parseHeader();
                            });
  }

  // A header line continued on the next (obs-fold): readers in front may join it or not, and
  // so read another request than this server. `fromStart`: the bytes begin with the request
  // line; else with a header line (the lines before it already taken).
  static bool hasFoldedLine(const beast::flat_buffer& buffer, bool fromStart) {
    std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
    bytes = bytes.substr(0, bytes.find("\r\n\r\n"));
    std::size_t at;
    if (fromStart) {
      // Empty lines before the request line are skipped by the parser.
      at = bytes.find_first_not_of("\r\n");
      at = at == std::string_view::npos ? at : bytes.find('\n', at);
    } else {
      if (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t')) return true;
      at = bytes.find('\n');
    }
    while (at != std::string_view::npos && at + 1 < bytes.size()) {
      if (bytes[at + 1] == ' ' || bytes[at + 1] == '\t') return true;
      at = bytes.find('\n', at + 1);
    }
    return false;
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
    } else if (!hostHeaderWellFormed(sv(host->value()))) {
      return fail(http::status::bad_request, "Bad request");
    } else if (header.count(http::field::host) > 1 || !hostAllowed(sv(host->value()), server_.allowedHosts)) {
      return fail(http::status::misdirected_request, "Misdirected request");
    }
    // A file, the most frequent request, is answered from the header alone, on this thread,
    // from what the cache keeps; it needs nobody's address.
    if (header_->is_done() && (header.method() == http::verb::get || header.method() == http::verb::head))
      if (std::optional<FileAnswer> file = server_.fileAnswer(header)) return sendFileAnswer(std::move(*file));

    ClientAddress client = resolveClient(peer_, forwardingHeaders(header), server_.trustedProxies, server_.forwardedHeader);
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
    if (asksForLiveStream(*request)) return openLiveStream(*request);
    // Files are answered here at once; everything else runs on the handler pool.
    if (server_.asksForFile(*request)) {
      if (std::optional<FileAnswer> file = server_.fileAnswer(*request)) return sendFileAnswer(std::move(*file));
      return answer(*request);
    }
    server_.runHandler([self = shared_from_this(), request] { self->answer(*request); });
  }

  static bool asksForLiveStream(const Request& request) {
    std::string_view target = sv(request.target());
    return request.method() == http::verb::get && target.substr(0, target.find('?')) == "/api/live";
  }

  // The stream takes the socket and this connection's slot; the connection itself goes.
  void openLiveStream(const Request& request) {
    std::optional<SlotCounter::Slot> slot;
    if (!server_.stopping) slot = server_.live->admit(limitKeyOf(caller_.client));
    if (!slot) {
      Metrics::process().request(RequestKind::Refused, 429, 0);
      return send(server_.refusedLiveStream(Reply{request.version()}));
    }
    std::string_view target = sv(request.target());
    std::string_view query = target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?') + 1);
    auto lastId = request.find("Last-Event-ID");
    const std::uint64_t shown = shownVersionOf(lastId == request.end() ? "" : sv(lastId->value()), query);
    server_.live->open(stream_.release_socket(), std::move(connectionSlot_), std::move(*slot), shown);
  }

  void answer(const Request& request) {
    Response response;
    try {
      response = server_.handle(request, caller_);
    } catch (const std::exception& e) {
      response = server_.respond(Reply::to(request), http::status::internal_server_error,
                                 "text/plain; charset=utf-8", e.what());
    }
    // A large file's HEAD answer already has its length and no body.
    if (request.method() == http::verb::head && !response.body().empty()) {
      auto size = response.body().size();
      response.body().clear();
      response.content_length(size);
    }
    send(std::move(response));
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
    uploadSlots_.first = server_.uploadsByClient.take(limitKeyOf(caller_.client));
    if (uploadSlots_.first) uploadSlots_.second = server_.uploadsBySession.take(upload_.session);
    if (!uploadSlots_.first || !uploadSlots_.second)
      return refuseUpload(http::status::too_many_requests, "Too many uploads at once; please wait for the others to finish");
    // The check takes the session's lock, which a running handler may hold: not on the I/O thread.
    server_.runHandler([self = shared_from_this()] {
      std::optional<Answer> answer;
      try {
        answer = self->server_.engine.admitUpload(self->upload_.session, self->upload_.seq, self->upload_.control);
      } catch (const std::exception& e) {
        answer = Answer{400, Json{{"uploadError", e.what()}}.dump(-1, ' ', false, Json::error_handler_t::replace)};
      }
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer)] {
        if (!answer) return self->readUpload();
        self->answerUnread(static_cast<http::status>(answer->status), answer->body);
      });
    });
  }

  void readUpload() {
    std::string folder = folderOf(server_.module.StartPath, server_.module.TempFolder);
    std::error_code fsError;
    std::filesystem::create_directories(folder, fsError);
    uploadPath_ = folder + (folder.ends_with("/") ? "" : "/") + server_.uploadFilePrefix() + randomHex(16) + ".part";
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
    const Reply reply = Reply::to(uploadParser_->get());
    std::string path = uploadPath_;
    uploadPath_.clear();
    server_.runHandler([self = shared_from_this(), reply, path] {
      RequestTimer timer(RequestKind::Upload);
      auto& server = self->server_;
      const UploadRequest& upload = self->upload_;
      const std::string json = "application/json; charset=utf-8";
      Response response;
      try {
        if (server.stopping) throw std::runtime_error("Stopping");
        Answer answer = server.engine.upload(upload.session, upload.seq, upload.control, upload.name, path);
        response = server.respond(reply, static_cast<http::status>(answer.status), json, std::move(answer.body));
      } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        Json error = {{"uploadError", e.what()}};
        response = server.respond(Reply{reply.version}, http::status::internal_server_error, json, error.dump());
      }
      timer.status = response.result_int();
      self->send(std::move(response));
    });
  }

  // Answers an upload whose body was not read: the connection closes after the answer.
  void refuseUpload(http::status status, const std::string& text) {
    answerUnread(status, Json{{"uploadError", text}}.dump());
  }

  void answerUnread(http::status status, std::string body) {
    send(server_.respond(Reply{header_->get().version()}, status, "application/json; charset=utf-8", std::move(body)));
  }

  void failUpload(http::status status, const std::string& text) {
    removeUpload();
    Json error = {{"uploadError", text}};
    send(server_.respond(Reply{uploadParser_->get().version()}, status, "application/json; charset=utf-8", error.dump()));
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
    Metrics::process().request(RequestKind::Refused, static_cast<int>(status), 0);
    send(server_.respond(Reply{}, status, "text/plain; charset=utf-8", text));
  }

  void send(Response response) {
    auto res = std::make_shared<Response>(std::move(response));
    server_.beginWrite();
    net::post(stream_.get_executor(), [self = shared_from_this(), res] {
      // The upload is over once its answer is ready: its slots are free before the client can
      // read the answer and send the next one.
      self->uploadSlots_ = {};
      self->stream_.expires_after(kReadTimeout);
      http::async_write(self->stream_, *res, [self, res](beast::error_code ec, std::size_t) {
        self->server_.endWrite();
        if (ec) return self->close();
        if (!res->keep_alive()) return self->drainAndClose();
        self->body_.reset();
        self->uploadParser_.reset();
        self->readHeader(true);
      });
    });
  }

  // The header and the kept body in one write, from where the cache keeps them; a large
  // file's body then follows from the disk.
  void sendFileAnswer(FileAnswer answer) {
    file_.emplace(std::move(answer));
    server_.beginWrite();
    stream_.expires_after(kReadTimeout);
    const std::array<net::const_buffer, 4> buffers{net::buffer(file_->statusLine), net::buffer(file_->fields()),
                                                   net::buffer(file_->ending), net::buffer(file_->body)};
    net::async_write(stream_, buffers, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec && self->file_->opened) return self->sendFromDisk();
      self->fileSent(ec);
    });
  }

  // As much as the socket takes now, up to a turn's worth; then again once it takes more,
  // each time within the time-out, so a client that reads slowly keeps its download however
  // long it takes while one that stops reading is closed. The bytes go from the page cache
  // to the socket: the connection holds none of them.
  void sendFromDisk() {
    FileAnswer& file = *file_;
    beast::error_code ec;
    stream_.socket().native_non_blocking(true, ec);
    if (ec) return fileSent(ec);
    std::uint64_t turn = 0;
    while (file.sent < file.length && turn < kFileTurn) {
      off_t offset = static_cast<off_t>(file.sent);
      ssize_t n = ::sendfile(stream_.socket().native_handle(), file.opened.get(), &offset,
                             static_cast<std::size_t>(std::min(file.length - file.sent, kFileTurn - turn)));
      if (n > 0) {
        file.sent += static_cast<std::uint64_t>(n);
        turn += static_cast<std::uint64_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        // The file shrank under the answer, or the client is gone: the promised length
        // cannot be kept, so the connection ends.
        return fileSent(n == 0 ? beast::error_code(net::error::eof)
                               : beast::error_code(errno, boost::system::system_category()));
      }
    }
    if (file.sent == file.length) return fileSent({});
    pieceTimer_.expires_after(kReadTimeout);
    pieceTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      beast::error_code ignored;
      if (!ec) self->stream_.socket().cancel(ignored);
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      self->pieceTimer_.cancel();
      if (ec) return self->fileSent(ec);
      self->sendFromDisk();
    });
  }

  void fileSent(beast::error_code ec) {
    server_.endWrite();
    const bool keepAlive = file_->keepAlive;
    file_.reset();
    if (ec) return close();
    if (!keepAlive) return drainAndClose();
    body_.reset();
    readHeader(true);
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

  beast::basic_stream<tcp, ConnectionExecutor> stream_;
  net::steady_timer::rebind_executor<ConnectionExecutor>::other pieceTimer_;  // bounds each wait of a large file's client
  beast::flat_buffer buffer_;
  Server::Impl& server_;
  net::ip::address peer_;
  SlotCounter::Slot connectionSlot_;
  Caller caller_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::size_t headerTaken_ = 0;  // bytes of the header the parser has taken so far
  std::optional<http::request_parser<http::string_body>> body_;
  std::optional<FileAnswer> file_;  // the file answer being written
  std::optional<http::request_parser<http::file_body>> uploadParser_;
  UploadRequest upload_;
  std::pair<std::optional<SlotCounter::Slot>, std::optional<SlotCounter::Slot>> uploadSlots_;
  std::chrono::steady_clock::time_point uploadDeadline_;
  std::string uploadPath_;
  std::vector<char> drain_;
  std::size_t drained_ = 0;
  static constexpr std::size_t kDrainLimit = 64u << 20;
};

}  // namespace

void serveConnection(ConnectionSocket socket, Server::Impl& server, net::ip::address peer, SlotCounter::Slot slot) {
  std::make_shared<HttpConnection>(std::move(socket), server, peer, std::move(slot))->start();
}

}  // namespace web
